// The format block of a media type decoded field by field, by its format type: WAVEFORMATEX and
// the extensions its tag names (MPEG1WAVEFORMAT, MPEGLAYER3WAVEFORMAT, WAVEFORMATEXTENSIBLE),
// VIDEOINFOHEADER, VIDEOINFOHEADER2, MPEG1VIDEOINFO and MPEG2VIDEOINFO with their sequence
// headers, and the two Vorbis blocks. Field names are those of the structures. Nothing is read
// past the block's end, whatever its own size fields claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

class JsonWriter;

struct FormatField {
  enum class Kind { Unsigned, Signed, Float, Text, Group };

  std::string name;
  Kind kind = Kind::Unsigned;
  uint64_t unsignedValue = 0;
  int64_t signedValue = 0;
  double floatValue = 0.0;
  std::string text;                   // Text: hex bytes, a braced GUID, a note
  std::vector<FormatField> children;  // Group: a nested structure
};

// The fields of the block, empty when the format type has no layout here or the block is too
// short for it. Bytes the layout does not cover (extra format bytes, trailing bytes) come last
// as hex text.
std::vector<FormatField> DecodeFormat(const GUID& formatType, const BYTE* block, size_t size);

// Lower-case hex digits, two per byte, no separators.
std::string HexString(const BYTE* bytes, size_t size);

// One "name: value" line per field, groups indented below their name.
void PrintFields(const std::vector<FormatField>& fields, int indent);
// An object with one member per field, groups as nested objects.
void WriteFields(JsonWriter& json, const std::vector<FormatField>& fields);
