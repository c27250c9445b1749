// The registry. On Windows the system's; elsewhere an in-memory tree (platform/linux)
// behind the Win32 names, with a small C++ API for tests and tools to inspect it, clear it and
// keep it in a text file.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/linux/registry.h"
#endif
