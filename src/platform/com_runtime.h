// Object creation: CoInitialize, CoCreateInstance and class-object registration. On Windows the
// system's; elsewhere ours (platform/linux), serving the classes this layer provides
// (the filter mappers and the memory allocator) and any class object registered at run time.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <objbase.h>
#else
#include "platform/linux/com_runtime.h"
#endif
