// The codec table: the CodecIDs the splitter serves, each with the output pin class built for
// it, and the factory that turns the file's tracks into output pins when the input connects.
#pragma once

#include "platform/win32.h"

class splitter;

// The most output pins a filter builds. No real file has this many playable tracks; a file that
// lists thousands would otherwise cost a pin, a delivery thread and an allocator each. The
// tracks after the one that takes the last pin get none.
inline constexpr int kMaxOutputPins = 64;

// Destroys the filter's output pins, then creates one pin per track of the first Tracks record
// whose CodecID is in the table, in track order and up to kMaxOutputPins, each named by its
// CodecID. S_OK, the failure of a pin's constructor (pins made before it stay), or
// VFW_E_CANNOT_CONNECT when no track got a pin. Called under the filter's state lock after the file is open.
HRESULT CreateOutputPins(splitter* filter);
// Destroys every output pin of the filter, one at a time from the back of its pin array. S_OK.
HRESULT RemoveOutputPins(splitter* filter);
