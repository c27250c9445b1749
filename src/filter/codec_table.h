// The codec table: the CodecIDs the splitter serves, each with the output pin class built for
// it, and the factory that turns the file's tracks into output pins when the input connects.
// Tests and tools list the rows to show what the splitter serves.
#pragma once

#include <span>

#include "platform/win32.h"
#include "schema/tracks.h"

class splitter;
class CSplitterOutputPin;

// The most output pins a filter builds. No real file has this many playable tracks; a file that
// lists thousands would otherwise cost a pin, a delivery thread and an allocator each. The
// tracks after the one that takes the last pin get none.
inline constexpr int kMaxOutputPins = 64;

// Constructs the row's pin class with (hr, filter, name, track); null when memory runs out.
using PinFactory = CSplitterOutputPin* (*)(HRESULT* phr, splitter* filter, LPCWSTR name,
                                           const TrackEntry& track);

struct CodecTableRow {
  const char* codecId;  // exactly as it must appear in the file
  PinFactory create;
};

// All rows in lookup order.
std::span<const CodecTableRow> CodecTable();
// The first row whose CodecID equals codecId as a NUL-terminated, case-sensitive string.
const CodecTableRow* FindCodec(const char* codecId);

// Destroys the filter's output pins, then creates one pin per track of the first Tracks record
// whose CodecID is in the table, in track order and up to kMaxOutputPins, each named by its
// CodecID. S_OK, the failure of a pin's constructor (pins made before it stay), or
// VFW_E_CANNOT_CONNECT when no track got a pin. Called under the filter's state lock after the
// file is open.
HRESULT CreateOutputPins(splitter* filter);
// Destroys every output pin of the filter, one at a time from the back of its pin array. S_OK.
HRESULT RemoveOutputPins(splitter* filter);
