// Object creation for Linux: class objects registered at run time, then the built-in classes.
#include "platform/com_runtime.h"

#include <mutex>
#include <new>
#include <vector>

#include "platform/allocator.h"
#include "platform/class_factory.h"
#include "platform/linux/filter_mapper.h"

namespace {

// Finds the class object for a CLSID and has it create instances. CoCreateInstance goes through
// CoGetClassObject, which searches the shared table of registrations before the fixed list of
// built-ins, so a registration can replace a built-in class. The table is guarded by its own lock
// and owns one reference per entry, taken on registration and given back on revocation. The
// initialization count is kept per thread and is not consulted when objects are created.
thread_local int t_initCount = 0;

struct Registration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;  // counted
};

struct ClassTable {
  std::mutex lock;
  std::vector<Registration> entries;
  DWORD nextCookie = 1;
};

// A function-local static is built on first use, under the language's thread-safe initialization.
ClassTable& Classes() {
  static ClassTable table;
  return table;
}

const CFactoryTemplate kBuiltins[] = {
    {OLESTR("Filter Mapper 2"), &CLSID_FilterMapper2, CFilterMapper::CreateInstance, nullptr, nullptr},
    {OLESTR("Filter Mapper"), &CLSID_FilterMapper, CFilterMapper::CreateInstance, nullptr, nullptr},
    {OLESTR("Memory Allocator"), &CLSID_MemoryAllocator, CMemAllocator::CreateInstance, nullptr, nullptr},
};

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID /*pvReserved*/, DWORD /*dwCoInit*/) {
  // Nested calls return S_FALSE, which is still a success and is counted, so each needs its own
  // CoUninitialize.
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD /*dwClsContext*/, LPVOID /*pvReserved*/, REFIID riid,
                         LPVOID* ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  IUnknown* registered = nullptr;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.lock);
    // The latest registration of a class wins.
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
      if (IsEqualCLSID(it->clsid, rclsid)) {
        registered = it->object;
        // Taken under the lock, so that a revocation on another thread cannot destroy the object
        // before QueryInterface runs. That call is made after unlocking, since it may re-enter
        // this table and the mutex is not recursive.
        registered->AddRef();
        break;
      }
    }
  }
  if (registered != nullptr) {
    const HRESULT hr = registered->QueryInterface(riid, ppv);
    registered->Release();
    return hr;
  }
  for (const CFactoryTemplate& builtin : kBuiltins) {
    if (!builtin.IsClassID(rclsid)) continue;
    auto* factory = new (std::nothrow) CClassFactory(&builtin);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // Holds the factory during QueryInterface. The Release after it leaves only the reference
    // handed to the caller, or none if the interface was refused.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr =
      CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD /*dwClsContext*/, DWORD /*flags*/,
                              LPDWORD lpdwRegister) {
  CheckPointer(pUnk, E_INVALIDARG);
  CheckPointer(lpdwRegister, E_POINTER);
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.lock);
  pUnk->AddRef();
  const DWORD cookie = table.nextCookie++;
  table.entries.push_back({cookie, rclsid, pUnk});
  *lpdwRegister = cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* object = nullptr;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->cookie == dwRegister) {
        // The table's reference passes to this local and is released after unlocking, because the
        // last Release may run a destructor that calls back in here. Revoking the same cookie
        // again finds nothing and returns CO_E_OBJNOTREG.
        object = it->object;
        table.entries.erase(it);
        break;
      }
    }
  }
  if (object == nullptr) return CO_E_OBJNOTREG;
  object->Release();
  return S_OK;
}
