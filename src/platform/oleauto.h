// OLE Automation strings and variants. On Windows the system's; elsewhere ours
// (platform/linux) with the same layouts.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <oleauto.h>
#include <windows.h>
#else
#include "platform/linux/oleauto.h"
#endif
