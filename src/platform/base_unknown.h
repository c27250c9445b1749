// The COM object base of the DirectShow base classes: object counting, the non-delegating
// IUnknown with aggregation, and the small helpers every base class uses. Ours on both systems.
#pragma once

#include <atomic>
#include <string>

#include "platform/com.h"
#include "platform/dshow.h"
#include "platform/win32.h"

#ifndef CALLBACK
#define CALLBACK
#endif

#ifndef CheckPointer
#define CheckPointer(p, ret) \
  do {                       \
    if ((p) == nullptr) {    \
      return (ret);          \
    }                        \
  } while (0)
#endif

// Every live object of the module is counted, so that DllCanUnloadNow can tell when none is left.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR pName);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  static LONG ObjectsActive() { return m_cObjects.load(); }

 protected:
  LPCTSTR m_pName;  // for diagnostics only; not owned

 private:
  static std::atomic<LONG> m_cObjects;
};

// The IUnknown of an object that may be aggregated: these three answer for the object itself,
// while QueryInterface/AddRef/Release (DECLARE_IUNKNOWN) go to the owner, which is the outer
// object when aggregated and the object's own non-delegating unknown otherwise.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  ~CUnknown() override;

  // The IUnknown that QueryInterface, AddRef and Release delegate to.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // A real IUnknown whose calls are the non-delegating ones.
  struct Inner final : IUnknown {
    explicit Inner(CUnknown* owner) : owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return owner->NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner->NonDelegatingAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner->NonDelegatingRelease(); }
    CUnknown* owner;
  };

  Inner m_inner{this};
  IUnknown* const m_pUnknown;
};

// The IUnknown of a class derived from CUnknown and one or more interfaces.
#define DECLARE_IUNKNOWN                                                       \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { \
    return GetOwner()->QueryInterface(riid, ppv);                              \
  }                                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }   \
  ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }

// Hands out an interface with a reference added (the usual tail of NonDelegatingQueryInterface).
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// A copy of a wide string in task memory, for out-parameters such as QueryId.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);

namespace vexa {

// Length of a zero-terminated wide string.
size_t WideLength(const WCHAR* text);
// Copies at most capacity - 1 characters and always terminates (capacity > 0).
void CopyWide(WCHAR* destination, size_t capacity, const WCHAR* source);
std::basic_string<WCHAR> WideString(const WCHAR* text);

}  // namespace vexa
