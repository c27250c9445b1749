// Include before headers whose DEFINE_GUID lines should define their GUIDs in this translation
// unit. The SDK's DEFINE_GUID only declares unless <initguid.h> came first; ours always defines
// (as inline data), so there is nothing to switch here.
#pragma once

#ifdef _WIN32
#include <initguid.h>
#endif
