// GetModuleFileNameW for Linux (body in module_path.cpp).
#pragma once

#include "platform/win32.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// The full path of the module (executable or shared object) that contains the address hModule,
// or of the executable when hModule is NULL. The path is truncated to nSize - 1 characters
// when the buffer is too small (the result is then nSize, with ERROR_INSUFFICIENT_BUFFER);
// otherwise the result is the length without the terminator. 0 on failure.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
