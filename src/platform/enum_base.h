// What the pin and media-type enumerators share: their COM identity (a reference count of their
// own, the one interface besides IUnknown), the argument checks their Next starts with, and
// Clone, with the position and the owner's version the enumerator started from. Derived gives
// CurrentVersion() (its owner's now) and Copy(), a new enumerator at the same place.
#pragma once

#include <atomic>
#include <new>

#include "platform/base_unknown.h"
#include "platform/dshow.h"
#include "platform/trace.h"

template <class Interface, class Derived>
class CEnumBase : public Interface {
 public:
  explicit CEnumBase(const IID& iid) : m_iid(iid) {}
  virtual ~CEnumBase() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid))
      return GetInterface(static_cast<Interface*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_cRef); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = --m_cRef;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  HRESULT STDMETHODCALLTYPE Clone(Interface** ppEnum) override {
    VEXA_TRACE_CALL(this, "Clone", "%p", static_cast<void*>(ppEnum));
    return vexa::Traced(this, "Clone", [&]() -> HRESULT {
      CheckPointer(ppEnum, E_POINTER);
      Derived* self = static_cast<Derived*>(this);
      if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
      }
      *ppEnum = self->Copy();
      return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
    });
  }

 protected:
  // Next's checks: an array to fill, and without a count to report at most one item asked for.
  // S_OK when Next may go on, with *pcFetched cleared.
  static HRESULT CheckNext(const void* items, ULONG count, ULONG* pcFetched) {
    CheckPointer(items, E_POINTER);
    if (pcFetched != nullptr) {
      *pcFetched = 0;
    } else if (count > 1) {
      return E_INVALIDARG;
    }
    return S_OK;
  }

  BOOL AreWeOutOfSync() { return static_cast<Derived*>(this)->CurrentVersion() != m_Version; }

  int m_Position = 0;
  LONG m_Version = 0;

 private:
  const IID& m_iid;
  std::atomic<LONG> m_cRef{1};
};
