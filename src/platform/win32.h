// Core Win32 and COM types: on Windows the SDK's own, elsewhere ours with the same names,
// widths and values. This is the only header that tests for _WIN32 for these types.
#pragma once

#ifdef _WIN32
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>
#else
#include "platform/linux/win32.h"
#endif
