// How a module finds its own file: GetModuleFileNameW. On Windows the system's; elsewhere ours
// (platform/linux).
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/linux/module_path.h"
#endif
