// Creating objects from an in-process COM server the way a COM host does: load the module,
// ask its DllGetClassObject for the class factory of a class, and have the factory create the
// object. On Linux the module is a shared library loaded with dlopen.
#pragma once

#include <memory>
#include <string>

#include "platform/com.h"
#include "platform/win32.h"

typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID rclsid, REFIID riid, void** ppv);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)();

// Asks getClassObject for the class's IClassFactory and creates an object with it (no outer
// object), giving the interface iid in *ppv. The factory's failures are returned as they are.
HRESULT CreateInstanceFromClassObject(LPFNGETCLASSOBJECT getClassObject, REFCLSID clsid, REFIID iid,
                                      void** ppv);

class ComModule {
 public:
  // Loads the module at path. HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when it cannot be loaded
  // and HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when it exports no DllGetClassObject; the
  // loader's message goes to *error when given.
  static HRESULT Load(const char* path, std::shared_ptr<ComModule>* module, std::string* error = nullptr);

  ComModule(const ComModule&) = delete;
  ComModule& operator=(const ComModule&) = delete;
  // Unloads the module only when its DllCanUnloadNow agrees (or it has none and nothing was
  // created from it): code of a module must stay mapped while its objects live.
  ~ComModule();

  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
  HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** ppv);
  // The module's DllCanUnloadNow, or S_FALSE when it has none.
  HRESULT CanUnloadNow();
  // Another export of the module (DllRegisterServer, for instance), or NULL.
  void* Export(const char* name);
  const std::string& Path() const { return path; }

 private:
  ComModule(void* handle, std::string path);

  void* handle;
  std::string path;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  bool used = false;
};
