// The module's exports over g_Templates: class objects, unloading, the entry point and
// registration.
#include <new>

#include "platform/class_factory.h"
#include "platform/module_path.h"
#include "platform/setup.h"
#include "platform/trace.h"

// Stays null until DllEntryPoint handles the process attach; AMovieDllRegisterServer2 copes with
// either state.
HINSTANCE g_hInst = nullptr;

namespace {

// Any address inside this module names the module when no instance handle was recorded.
const char kModuleAnchor = 0;

// Counts the terminator, so the longest path accepted is 4095 characters.
constexpr DWORD kPathCapacity = 4096;

// Stops at the first failure; templates handled before it keep their new state.
HRESULT RegisterAllServers(LPCWSTR fileName, BOOL bRegister) {
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate& t = g_Templates[i];
    const HRESULT hr = bRegister ? AMovieSetupRegisterServer(*t.m_ClsID, t.m_Name, fileName, OLESTR("Both"),
                                                             OLESTR("InprocServer32"))
                                 : AMovieSetupUnregisterServer(*t.m_ClsID);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT RegisterAllFilters(BOOL bRegister) {
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate& t = g_Templates[i];
    // A template without setup data is a plain COM class: it gets its class key but no filter
    // mapper entry.
    if (t.m_pAMovieSetup_Filter == nullptr) continue;
    const HRESULT hr = vexa::RegisterFilterWithMapper(t.m_pAMovieSetup_Filter, bRegister);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  CheckPointer(pv, E_POINTER);
  VEXA_TRACE("DllGetClassObject %s", vexa::TraceGuid(rClsID).c_str());
  *pv = nullptr;
  // Refusing other interfaces here lets the IClassFactory pointer below serve both accepted ones,
  // as IClassFactory derives from IUnknown.
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* t = &g_Templates[i];
    if (!t->IsClassID(rClsID)) continue;
    auto* factory = new (std::nothrow) CClassFactory(t);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // This reference belongs to the caller, who gives it up with Release.
    factory->AddRef();
    *pv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Either a server lock or one live object is enough to keep the module loaded.
STDAPI DllCanUnloadNow() {
  return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0 ? S_FALSE : S_OK;
}

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID /*pv*/) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      // Recorded before the loop, so the templates' init routines can already read it.
      g_hInst = hInstance;
      for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      }
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      }
      break;
    default:
      break;
  }
  return TRUE;
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  VEXA_TRACE("%s", bRegister ? "DllRegisterServer" : "DllUnregisterServer");
  HMODULE module = g_hInst != nullptr ? static_cast<HMODULE>(g_hInst)
                                      : reinterpret_cast<HMODULE>(const_cast<char*>(&kModuleAnchor));
  WCHAR fileName[kPathCapacity];
  const DWORD length = GetModuleFileNameW(module, fileName, kPathCapacity);
  // A truncated path comes back with length equal to the capacity; it is refused, since
  // registering it would point COM at the wrong file.
  if (length == 0 || length >= kPathCapacity) return E_FAIL;

  HRESULT hr = S_OK;
  // Registering writes class keys before filter entries. Unregistering goes the other way round,
  // and keeps the class keys if removing a filter fails.
  if (bRegister) hr = RegisterAllServers(fileName, TRUE);
  if (SUCCEEDED(hr)) hr = RegisterAllFilters(bRegister);
  if (SUCCEEDED(hr) && !bRegister) hr = RegisterAllServers(fileName, FALSE);
  return hr;
}
