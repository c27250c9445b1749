/*
 * Loads a shared library as a COM server and creates objects through its class factories. Load
 * looks up the entry points once, and later calls go through the stored pointers. Requests for a
 * factory or an object set used, which the destructor falls back on when deciding whether to unmap
 * the library.
 */
#include "host/com_module.h"

#include <dlfcn.h>

namespace {

// The Win32 codes a COM host gives for a module that will not load or lacks an export.
constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;

}  // namespace

HRESULT CreateInstanceFromClassObject(LPFNGETCLASSOBJECT getClassObject, REFCLSID clsid, REFIID iid,
                                      void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (getClassObject == nullptr) return E_POINTER;
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // Catches a module that reports success without giving a factory.
  if (factory == nullptr) return E_UNEXPECTED;
  hr = factory->CreateInstance(nullptr, iid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT ComModule::Load(const char* path, std::shared_ptr<ComModule>* module, std::string* error) {
  if (module == nullptr) return E_POINTER;
  module->reset();
  if (path == nullptr) return E_POINTER;
  // Clears any older error, so that the message read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here and not at a first call; RTLD_LOCAL keeps the
  // module's symbols from serving libraries loaded later.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* message = dlerror();
      *error = message != nullptr ? message : "cannot load module";
    }
    return HRESULT_FROM_WIN32(kErrorModNotFound);
  }
  // The handle now belongs to loaded, so the return for a missing export goes through the
  // destructor.
  std::shared_ptr<ComModule> loaded(new ComModule(handle, path));
  loaded->getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  loaded->canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
  if (loaded->getClassObject == nullptr) {
    if (error != nullptr) *error = std::string(path) + " exports no DllGetClassObject";
    return HRESULT_FROM_WIN32(kErrorProcNotFound);
  }
  *module = std::move(loaded);
  return S_OK;
}

ComModule::ComModule(void* handle, std::string path) : handle(handle), path(std::move(path)) {}

ComModule::~ComModule() {
  const bool idle = canUnloadNow != nullptr ? canUnloadNow() == S_OK : !used;
  if (idle) dlclose(handle);
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // Set before the call and kept even if it fails, so a module without DllCanUnloadNow stays
  // mapped after its first request.
  used = true;
  return getClassObject(clsid, iid, ppv);
}

HRESULT ComModule::CreateInstance(REFCLSID clsid, REFIID iid, void** ppv) {
  used = true;
  return CreateInstanceFromClassObject(getClassObject, clsid, iid, ppv);
}

HRESULT ComModule::CanUnloadNow() { return canUnloadNow != nullptr ? canUnloadNow() : S_FALSE; }

void* ComModule::Export(const char* name) { return name != nullptr ? dlsym(handle, name) : nullptr; }
