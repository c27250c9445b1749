// DirectShow GUIDs: interface identifiers, class identifiers, media types, subtypes, format
// types and time formats, with the SDK's names and values, each defined once. Included through
// platform/dshow.h.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#else
#include "platform/linux/dshow_uuids.h"
#endif
