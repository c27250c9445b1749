// DirectShow result codes and filter-graph event codes, with the SDK's names and values.
// Included through platform/dshow.h.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <dshow.h>
#include <dvdevcod.h>
#else
#include "platform/linux/dshow_codes.h"
#endif
