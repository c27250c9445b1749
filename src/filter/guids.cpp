// The one definition of the splitter's own GUIDs. The platform's declarations come first, so
// that the system's GUIDs stay declarations (they come from strmiids); the order matters.
// clang-format off
#include "platform/dshow.h"
#include "platform/initguid.h"
#include "codecs/codec_guids.h"
#include "filter/metadata_interfaces.h"
#include "filter/splitter.h"
// clang-format on
