// The rows of the codec table, for the factory and for tests and tools that list what the
// splitter serves.
#pragma once

#include <span>

#include "platform/win32.h"
#include "schema/tracks.h"

class splitter;
class CSplitterOutputPin;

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
