// Registration of COM servers and filters: the COM class keys under HKEY_CLASSES_ROOT\CLSID and
// the filter's entry through the filter mapper. Ours on both systems.
#pragma once

#include "platform/base_filter.h"
#include "platform/dshow.h"

// HKCR\CLSID\{clsid} with the description as default value, and its server subkey with the
// module path as default value and "ThreadingModel".
STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel = OLESTR("Both"),
                                 LPCWSTR szServerType = OLESTR("InprocServer32"));
// Deletes HKCR\CLSID\{clsid} with everything below it; a missing key counts as success.
STDAPI AMovieSetupUnregisterServer(CLSID clsServer);

// Removes the filter's registration in the DirectShow filter category and, when registering,
// adds it again from the setup data. A registration that was not there counts as removed.
// S_FALSE without setup data.
STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister);
// The same through the older mapper interface (filter, pins and pin types one by one).
STDAPI AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper* pIFM, BOOL bRegister);

namespace vexa {

// Creates the filter mapper (IFilterMapper2, else IFilterMapper) and registers or removes the
// filter with it.
HRESULT RegisterFilterWithMapper(const AMOVIESETUP_FILTER* psetupdata, BOOL bRegister);

}  // namespace vexa
