// The filter mapper for Linux, over the in-memory registry.
#include "platform/linux/filter_mapper.h"

#include <new>
#include <string>

#include "platform/com.h"
#include "platform/registry.h"

namespace {

using WideText = std::basic_string<WCHAR>;

// Widens one char at a time without decoding, which is right for the ASCII literals used here but
// not for UTF-8 text.
WideText Ascii(const char* text) {
  WideText out;
  for (const char* c = text; *c != 0; ++c) out.push_back(static_cast<WCHAR>(*c));
  return out;
}

// The braced form has 38 characters, so 39 leaves exactly the room for the terminating null.
WideText GuidText(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return WideText(text);
}

WideText Wide(LPCWSTR text) { return vexa::WideString(text); }

// Brings registry status codes into the form COM callers expect; status 2, file not found, becomes
// 0x80070002.
HRESULT FromStatus(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// Creates (or opens) HKCR\path for writing.
LONG CreateKey(const WideText& path, HKEY* key) {
  // On success the caller owns the handle and must close it. Missing parent keys are created along
  // the way, so callers need not build a path step by step.
  return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, key, nullptr);
}

// A null name addresses the key's default value. The size is in bytes and counts the terminating
// null, as REG_SZ data requires: three characters are stored as four WCHARs.
LONG SetText(HKEY key, const char* name, const WideText& text) {
  const WideText wideName = name != nullptr ? Ascii(name) : WideText();
  return RegSetValueExW(key, name != nullptr ? wideName.c_str() : nullptr, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  const WideText wideName = Ascii(name);
  return RegSetValueExW(key, wideName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value);
}

// Yields CLSID\{category}\Instance\name. A null category falls back to the legacy filter category
// and a null instance to the filter's own GUID, so registering and unregistering with the same
// arguments meet at the same key.
WideText InstanceKey(const CLSID* category, LPCOLESTR instance, REFCLSID filter) {
  const WideText name = instance != nullptr ? Wide(instance) : GuidText(filter);
  return Ascii("CLSID\\") + GuidText(category != nullptr ? *category : CLSID_LegacyAmFilterCategory) +
         Ascii("\\Instance\\") + name;
}

WideText PinKey(REFCLSID filter, LPCWSTR pin) {
  return Ascii("CLSID\\") + GuidText(filter) + Ascii("\\Pins\\") + Wide(pin);
}

}  // namespace

// The methods below keep their results in the registry and not in the object, so what one mapper
// registers another can remove. The two interfaces use separate places: IFilterMapper2 writes
// instance keys under a category, IFilterMapper writes Filter\{clsid} and the filter's own CLSID
// key.
CFilterMapper::CFilterMapper(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(OLESTR("Filter Mapper"), pUnk, phr) {}

CUnknown* CALLBACK CFilterMapper::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // With nothrow, a failed allocation gives null instead of an exception crossing the COM
  // boundary, and the error is reported through phr.
  auto* mapper = new (std::nothrow) CFilterMapper(pUnk, phr);
  if (mapper == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return mapper;
}

HRESULT STDMETHODCALLTYPE CFilterMapper::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // The casts matter because the object has a separate vtable pointer for each interface; handing
  // out this without one could give the caller the wrong method table.
  if (IsEqualIID(riid, IID_IFilterMapper2)) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
  if (IsEqualIID(riid, IID_IFilterMapper)) return GetInterface(static_cast<IFilterMapper*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- IFilterMapper2 ----

HRESULT STDMETHODCALLTYPE CFilterMapper::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                                        LPCWSTR Description) {
  HKEY key = nullptr;
  // A category is stored like a filter: as an instance, named by its own GUID, under the category
  // of categories.
  LONG status = CreateKey(InstanceKey(&CLSID_ActiveMovieCategories, nullptr, clsidCategory), &key);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  status = SetText(key, "FriendlyName", Wide(Description));
  if (status == ERROR_SUCCESS) status = SetText(key, "CLSID", GuidText(clsidCategory));
  if (status == ERROR_SUCCESS) status = SetDword(key, "Merit", dwCategoryMerit);
  // Reached whether or not the writes succeeded. The first failure skips the later values and is
  // what the caller gets; values already written stay.
  RegCloseKey(key);
  return FromStatus(status);
}

HRESULT STDMETHODCALLTYPE CFilterMapper::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                                          REFCLSID Filter) {
  // Removes just this one instance; the same filter registered under another category or instance
  // name is unaffected.
  return FromStatus(
      RegDeleteTreeW(HKEY_CLASSES_ROOT, InstanceKey(pclsidCategory, szInstance, Filter).c_str()));
}

HRESULT STDMETHODCALLTYPE CFilterMapper::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name,
                                                        IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                                        LPCOLESTR szInstance, const REGFILTER2* prf2) {
  CheckPointer(prf2, E_POINTER);
  // A caller asking for a moniker is turned away before anything is written, so the failure leaves
  // no half-made registration.
  if (ppMoniker != nullptr) {
    *ppMoniker = nullptr;
    return E_NOTIMPL;
  }
  // The description is encoded before the key is created, so one that cannot be encoded leaves the
  // registry untouched. The catch turns a failed allocation during encoding into an HRESULT.
  std::vector<BYTE> data;
  HRESULT hr;
  try {
    hr = vexa::EncodeFilterData(*prf2, &data);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  HKEY key = nullptr;
  LONG status = CreateKey(InstanceKey(pclsidCategory, szInstance, clsidFilter), &key);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  status = SetText(key, "FriendlyName", Wide(Name));
  if (status == ERROR_SUCCESS) status = SetText(key, "CLSID", GuidText(clsidFilter));
  if (status == ERROR_SUCCESS) {
    // Merit and pins go into this one binary value, whereas the older RegisterFilter writes Merit
    // as a value of its own.
    status = RegSetValueExW(key, Ascii("FilterData").c_str(), 0, REG_BINARY, data.data(),
                            static_cast<DWORD>(data.size()));
  }
  RegCloseKey(key);
  return FromStatus(status);
}

HRESULT STDMETHODCALLTYPE CFilterMapper::EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL,
                                                             DWORD, const GUID*, const REGPINMEDIUM*,
                                                             const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                                             const REGPINMEDIUM*, const CLSID*) {
  // Clears the output even though enumeration is not supported, so a caller that ignores the
  // result does not use a stale pointer.
  if (ppEnum != nullptr) *ppEnum = nullptr;
  return E_NOTIMPL;
}

// ---- IFilterMapper ----

HRESULT STDMETHODCALLTYPE CFilterMapper::RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) {
  HKEY key = nullptr;
  // Two keys are involved: Filter\{clsid} holds the name as its default value, CLSID\{clsid} the
  // merit. The handle is closed before the variable is reused. If the second step fails, the first
  // key remains.
  LONG status = CreateKey(Ascii("Filter\\") + GuidText(clsid), &key);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  status = SetText(key, nullptr, Wide(Name));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  status = CreateKey(Ascii("CLSID\\") + GuidText(clsid), &key);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  status = SetDword(key, "Merit", dwMerit);
  RegCloseKey(key);
  return FromStatus(status);
}

HRESULT STDMETHODCALLTYPE CFilterMapper::RegisterFilterInstance(CLSID, LPCWSTR, CLSID* MRId) {
  if (MRId != nullptr) *MRId = GUID_NULL;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CFilterMapper::RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput,
                                                     BOOL bZero, BOOL bMany, CLSID ConnectsToFilter,
                                                     LPCWSTR ConnectsToPin) {
  CheckPointer(Name, E_POINTER);
  HKEY key = nullptr;
  LONG status = CreateKey(PinKey(Filter, Name), &key);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  // The BOOLs are reduced to 0 or 1 before storing, since a caller may pass any nonzero number for
  // true.
  status = SetDword(key, "Direction", bOutput ? PINDIR_OUTPUT : PINDIR_INPUT);
  if (status == ERROR_SUCCESS) status = SetDword(key, "IsRendered", bRendered ? 1 : 0);
  if (status == ERROR_SUCCESS) status = SetDword(key, "AllowedZero", bZero ? 1 : 0);
  if (status == ERROR_SUCCESS) status = SetDword(key, "AllowedMany", bMany ? 1 : 0);
  if (status == ERROR_SUCCESS) status = SetText(key, "ConnectsToFilter", GuidText(ConnectsToFilter));
  if (status == ERROR_SUCCESS) status = SetText(key, "ConnectsToPin", Wide(ConnectsToPin));
  RegCloseKey(key);
  return FromStatus(status);
}

HRESULT STDMETHODCALLTYPE CFilterMapper::RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                                                         CLSID clsSubType) {
  CheckPointer(strName, E_POINTER);
  HKEY key = nullptr;
  // The key path itself is the record, ending in Types\{major}\{subtype}, and no values are
  // written. Registering the same pair twice merely opens the existing key.
  const WideText path = PinKey(clsFilter, strName) + Ascii("\\Types\\") + GuidText(clsMajorType) +
                        Ascii("\\") + GuidText(clsSubType);
  const LONG status = CreateKey(path, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return FromStatus(status);
}

HRESULT STDMETHODCALLTYPE CFilterMapper::UnregisterFilter(CLSID Filter) {
  // This status alone is returned. The clean-up below ignores its own results, because a filter
  // without registered pins or merit has nothing to remove there.
  const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, (Ascii("Filter\\") + GuidText(Filter)).c_str());
  const WideText classKey = Ascii("CLSID\\") + GuidText(Filter);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (classKey + Ascii("\\Pins")).c_str());
  HKEY key = nullptr;
  // Opens rather than creates, so unregistering does not leave a new empty key. Only the merit is
  // deleted and not the whole CLSID key, which may hold other registration data of the class.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, Ascii("Merit").c_str());
    RegCloseKey(key);
  }
  return FromStatus(status);
}

HRESULT STDMETHODCALLTYPE CFilterMapper::UnregisterFilterInstance(CLSID) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CFilterMapper::UnregisterPin(CLSID Filter, LPCWSTR Name) {
  CheckPointer(Name, E_POINTER);
  // Deletes the whole subtree, so the media types added by RegisterPinType go along with the pin.
  return FromStatus(RegDeleteTreeW(HKEY_CLASSES_ROOT, PinKey(Filter, Name).c_str()));
}

HRESULT STDMETHODCALLTYPE CFilterMapper::EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD, BOOL, CLSID,
                                                             CLSID, BOOL, BOOL, CLSID, CLSID) {
  if (ppEnum != nullptr) *ppEnum = nullptr;
  return E_NOTIMPL;
}
