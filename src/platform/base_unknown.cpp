/*
 * Keeps the module's count of live objects, gives a CUnknown its own reference count and IUnknown
 * identity, and supplies wide-string helpers. Without an outer object, delegated calls pass
 * through m_inner to the non-delegating methods here; with one, they go to that object. The
 * reference count starts at zero, so a creator adds a reference before releasing any.
 */
#include "platform/base_unknown.h"

#include <cstring>

std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(LPCTSTR pName) : m_pName(pName) { ++m_cObjects; }

CBaseObject::~CBaseObject() { --m_cObjects; }

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CBaseObject(pName), m_pUnknown(pUnk != nullptr ? pUnk : &m_inner) {}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Gives m_inner rather than the delegating IUnknown, so an outer object's reference lands on
  // this object's own count.
  if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  const LONG count = --m_cRef;
  if (count == 0) {
    // A destructor that passes the object around (and so adds and releases references) must
    // not reach zero a second time.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count > 1 ? count : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
  CheckPointer(ppszReturn, E_POINTER);
  *ppszReturn = nullptr;
  static const WCHAR kEmpty[1] = {0};
  if (psz == nullptr) psz = kEmpty;
  // The terminator is copied too: with a two-byte WCHAR, "ab" takes (2 + 1) * 2 = 6 bytes, and a
  // null psz yields just a terminator.
  const size_t bytes = (vexa::WideLength(psz) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, psz, bytes);
  *ppszReturn = copy;
  return S_OK;
}

namespace vexa {

size_t WideLength(const WCHAR* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void CopyWide(WCHAR* destination, size_t capacity, const WCHAR* source) {
  if (capacity == 0) return;
  size_t n = 0;
  if (source != nullptr) {
    // Stops one short to leave room for the terminator: capacity 4 and "abcdef" copy "abc", then
    // destination[3] is zeroed.
    for (; n + 1 < capacity && source[n] != 0; ++n) destination[n] = source[n];
  }
  destination[n] = 0;
}

std::basic_string<WCHAR> WideString(const WCHAR* text) {
  return text == nullptr ? std::basic_string<WCHAR>() : std::basic_string<WCHAR>(text, WideLength(text));
}

}  // namespace vexa
