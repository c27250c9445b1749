// The class-factory template of a module and the module's exports: each creatable class is one
// CFactoryTemplate in the module's g_Templates array; DllGetClassObject serves them,
// DllCanUnloadNow counts live objects and server locks, AMovieDllRegisterServer2 registers the
// COM classes and their filters. Ours on both systems.
#pragma once

#include <atomic>

#include "platform/base_filter.h"
#include "platform/base_unknown.h"
#include "platform/dshow.h"

typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const {
    CheckPointer(phr, nullptr);
    return m_lpfnNew(pUnk, phr);
  }
};

// Defined by the module: its creatable classes.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module's instance handle: on Windows set by DllEntryPoint; elsewhere an address inside the
// module, which is how GetModuleFileNameW finds the module's file.
extern HINSTANCE g_hInst;

class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Aggregation is possible only when the outer object asks for IUnknown.
  HRESULT STDMETHODCALLTYPE CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

  static BOOL IsLocked() { return m_cLocked > 0; }

 private:
  const CFactoryTemplate* const m_pTemplate;
  std::atomic<ULONG> m_cRef{0};
  static std::atomic<LONG> m_cLocked;
};

#ifndef DLL_PROCESS_ATTACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif

// A class factory for a class of g_Templates (IClassFactory or IUnknown only).
STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
// S_OK when no object of the module is alive and no server lock is held.
STDAPI DllCanUnloadNow();
// Records the instance handle and runs the templates' init routines on attach and detach.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// Registering (TRUE): every class of g_Templates under HKCR\CLSID with the module's path and
// ThreadingModel "Both", then every filter through IFilterMapper2 (else IFilterMapper).
// Removing (FALSE): the filters first, then the class keys. The first failure is returned.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
