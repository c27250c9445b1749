// EBML variable-length integers, element headers and the value records that hold elements.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace ebml_detail {
constexpr std::array<uint8_t, 256> MakeVintLengths() {
  std::array<uint8_t, 256> lengths{};
  for (unsigned first = 0; first < 256; ++first) {
    uint8_t length = 1;
    for (unsigned mask = 0x80; mask != 0 && (first & mask) == 0; mask >>= 1) ++length;
    lengths[first] = length;
  }
  return lengths;
}
}  // namespace ebml_detail

// Encoded length of a variable-length integer from its first byte: leading zero bits plus one.
// 0x00 gives 9, which no reader accepts.
inline constexpr std::array<uint8_t, 256> vintLength = ebml_detail::MakeVintLengths();

// An element's ID and size bytes exactly as stored, and where its first byte lies. Everything
// else is derived on demand.
struct ElementHeader {
  uint8_t idBytes[8] = {};
  uint8_t sizeBytes[8] = {};
  uint64_t position = 0;

  // A header holding only the ID bytes of id (its significant bytes, marker bit included).
  static ElementHeader ForId(uint32_t id);

  void Clear() { *this = ElementHeader(); }

  uint32_t IdLength() const { return vintLength[idBytes[0]]; }
  uint32_t SizeLength() const { return vintLength[sizeBytes[0]]; }
  // Big-endian value of the ID bytes with the marker bit kept; 0 when the ID length is not 1-4.
  uint32_t IdNumber() const;
  // The size with its marker bit cleared; 0 when the size length is not 1-8.
  uint64_t DataSize() const;
  uint64_t TotalSize() const { return IdLength() + SizeLength() + DataSize(); }
  // All value bits of the size set, for any size length from 1 to 8.
  bool IsUnknownSize() const;
  uint64_t DataStart() const { return position + IdLength() + SizeLength(); }

  bool operator==(const ElementHeader&) const = default;
};

// Value records. Each begins with its header and its ID number (ElementBase); the constructor
// sets both from the ID, with sizeBytes and position zero until the element is loaded. A position
// still zero after loading means the element was absent.
struct ElementBase {
  ElementHeader header;
  uint32_t id;
  explicit ElementBase(uint32_t elementId) : header(ElementHeader::ForId(elementId)), id(elementId) {}
};

struct UIntElement : ElementBase {
  uint64_t value;
  explicit UIntElement(uint32_t elementId, uint64_t defaultValue = 0)
      : ElementBase(elementId), value(defaultValue) {}
};

struct SIntElement : ElementBase {
  int64_t value;
  explicit SIntElement(uint32_t elementId, int64_t defaultValue = 0)
      : ElementBase(elementId), value(defaultValue) {}
};

// value holds a little-endian float in its first 4 bytes or a double in all 8, as stored.
struct FloatElement : ElementBase {
  uint8_t value[8] = {};
  explicit FloatElement(uint32_t elementId) : ElementBase(elementId) {}
  // The 8 bytes as a double when the element was stored in 8 bytes, else the first 4 as a float
  // (an absent element reads 0.0).
  double AsDouble() const;
};

// Every data byte of the element, zero bytes included; consumers compare as C strings.
struct StringElement : ElementBase {
  std::string value;
  explicit StringElement(uint32_t elementId, std::string defaultValue = {})
      : ElementBase(elementId), value(std::move(defaultValue)) {}
};

struct BinaryElement : ElementBase {
  std::vector<uint8_t> value;
  explicit BinaryElement(uint32_t elementId) : ElementBase(elementId) {}
};

// 16 bytes in GUID layout: the file's bytes 0-3 reversed, 4-5 and 6-7 swapped, 8-15 as stored,
// so that the GUID's text form shows the bytes in file order.
struct UidElement : ElementBase {
  uint8_t value[16] = {};
  explicit UidElement(uint32_t elementId) : ElementBase(elementId) {}
  GUID AsGuid() const;
};

// An element whose data is never read (Void, CRC-32): header and ID only.
struct VoidElement : ElementBase {
  explicit VoidElement(uint32_t elementId) : ElementBase(elementId) {}
};
