// The DLL's entry point: the C runtime calls DllMain, which hands the module handle to the base
// classes (registration needs it for GetModuleFileNameW) before any export runs.
#include "platform/class_factory.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD ulReason, LPVOID pv) {
  return DllEntryPoint(hInstance, ulReason, pv);
}
