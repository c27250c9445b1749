/*
 * Writes and removes the two kinds of registration a filter needs: COM class keys, through direct
 * registry calls, and filter mapper entries, through IFilterMapper2 or the older IFilterMapper.
 * RegisterFilterWithMapper sets up COM, picks the mapper and passes it to the matching
 * AMovieSetupRegisterFilter function, which removes the old entry before adding a new one.
 * Registry status codes are turned into HRESULTs on the way out.
 */
#include "platform/setup.h"

#include <string>

#include "platform/com.h"
#include "platform/com_runtime.h"
#include "platform/registry.h"

namespace {

using WideText = std::basic_string<WCHAR>;

// The braced GUID text as StringFromGUID2 writes it; empty when it cannot.
WideText GuidText(REFGUID guid) {
  // A braced GUID has 38 characters; the 39th slot holds the terminator.
  OLECHAR text[39];
  if (StringFromGUID2(guid, text, 39) == 0) return {};
  return WideText(text);
}

WideText Concat(const char* ascii, const WideText& tail) {
  WideText out;
  // Widening by cast is right for ASCII only, which is all that the key prefixes here contain.
  for (const char* c = ascii; *c != 0; ++c) out.push_back(static_cast<WCHAR>(*c));
  return out + tail;
}

LONG SetText(HKEY key, LPCWSTR name, LPCWSTR text) {
  // REG_SZ sizes are in bytes and include the terminator: "Both" takes (4 + 1) * 2 = 10 bytes with
  // a two-byte WCHAR.
  const size_t bytes = (vexa::WideLength(text) + 1) * sizeof(WCHAR);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(bytes));
}

// The one acceptable failure of removing a filter: it was not registered.
HRESULT IgnoreNotRegistered(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr; }

// The older mapper takes these CLSIDs by reference, so an absent one has to become CLSID_NULL. The
// result refers to the setup data or to the constant, never to a temporary.
const CLSID& OrNull(const CLSID* clsid) { return clsid != nullptr ? *clsid : CLSID_NULL; }

}  // namespace

STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  const WideText clsid = GuidText(clsServer);
  if (clsid.empty()) return E_FAIL;
  const WideText path = Concat("CLSID\\", clsid);
  HKEY key = nullptr;
  // Opens the key if it exists already, so registering again overwrites the values in place.
  LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_WRITE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    // A null value name writes the key's default value.
    status = SetText(key, nullptr, szDescription);
    if (status == ERROR_SUCCESS) {
      HKEY server = nullptr;
      status = RegCreateKeyExW(key, szServerType, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                               &server, nullptr);
      if (status == ERROR_SUCCESS) {
        status = SetText(server, nullptr, szFileName);
        if (status == ERROR_SUCCESS) status = SetText(server, OLESTR("ThreadingModel"), szThreadingModel);
        RegCloseKey(server);
      }
    }
    RegCloseKey(key);
  }
  // ERROR_SUCCESS converts to S_OK, so one return serves both outcomes.
  return HRESULT_FROM_WIN32(status);
}

STDAPI AMovieSetupUnregisterServer(CLSID clsServer) {
  const WideText clsid = GuidText(clsServer);
  // Essential before a tree delete: with no GUID text the path would name the CLSID branch itself
  // instead of one class.
  if (clsid.empty()) return E_FAIL;
  const WideText path = Concat("CLSID\\", clsid);
  const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(status);
}

STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister) {
  if (psetupdata == nullptr) return S_FALSE;
  CheckPointer(pIFM2, E_POINTER);
  CheckPointer(psetupdata->clsID, E_POINTER);
  // Pins are stored with the filter's entry, so removing the filter removes them too.
  HRESULT hr = pIFM2->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *psetupdata->clsID);
  // When registering, the result of the removal is overwritten, so a filter that was never
  // registered does not stop the new entry.
  if (bRegister) {
    REGFILTER2 rf2{};
    // Version 1 tells the mapper to read the pins as the AMOVIESETUP_PIN array set below.
    rf2.dwVersion = 1;
    rf2.dwMerit = psetupdata->dwMerit;
    rf2.cPins = psetupdata->nPins;
    rf2.rgPins = psetupdata->lpPin;
    // Same category and null instance name as in the removal, so the new entry takes the old one's
    // place.
    hr = pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, nullptr,
                               &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
  }
  return IgnoreNotRegistered(hr);
}

STDAPI AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper* pIFM, BOOL bRegister) {
  if (psetupdata == nullptr) return S_FALSE;
  CheckPointer(pIFM, E_POINTER);
  CheckPointer(psetupdata->clsID, E_POINTER);
  const CLSID& filter = *psetupdata->clsID;
  HRESULT hr = pIFM->UnregisterFilter(filter);
  if (bRegister) {
    hr = pIFM->RegisterFilter(filter, psetupdata->strName, psetupdata->dwMerit);
    // Order matters: a pin needs its filter, and a pin type finds its pin by strName. The loop
    // conditions stop everything at the first failure.
    for (UINT p = 0; SUCCEEDED(hr) && p < psetupdata->nPins; ++p) {
      const AMOVIESETUP_PIN& pin = psetupdata->lpPin[p];
      hr = pIFM->RegisterPin(filter, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                             OrNull(pin.clsConnectsToFilter), pin.strConnectsToPin);
      for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
        const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
        hr = pIFM->RegisterPinType(filter, pin.strName, OrNull(type.clsMajorType), OrNull(type.clsMinorType));
      }
    }
  }
  return IgnoreNotRegistered(hr);
}

namespace vexa {

HRESULT RegisterFilterWithMapper(const AMOVIESETUP_FILTER* psetupdata, BOOL bRegister) {
  // Fails if the thread already runs COM in another mode. COM is still usable then, so the work
  // goes on, but only a successful call is balanced by CoUninitialize.
  const HRESULT hrInit = CoInitialize(nullptr);
  IFilterMapper2* mapper2 = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper2));
  if (SUCCEEDED(hr)) {
    hr = AMovieSetupRegisterFilter2(psetupdata, mapper2, bRegister);
    mapper2->Release();
  } else {
    // Reached only when the newer mapper cannot be created; a registration that fails through it
    // is not retried here.
    IFilterMapper* mapper = nullptr;
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr)) {
      hr = AMovieSetupRegisterFilter(psetupdata, mapper, bRegister);
      mapper->Release();
    }
  }
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return hr;
}

}  // namespace vexa
