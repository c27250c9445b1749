// The codec table and the track-to-pin factory: one output pin per track whose CodecID the
// table knows, of the class the table assigns to it.
#pragma once

#include "platform/dshow.h"

class splitter;

// Destroys the filter's output pins, then builds one per usable track in track-table order.
// VFW_E_CANNOT_CONNECT when no track is usable; a pin constructor's failure as it is.
HRESULT CreateOutputPins(splitter* filter);
// Destroys every output pin of the filter. S_OK.
HRESULT RemoveOutputPins(splitter* filter);
