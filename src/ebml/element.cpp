/*
 * Decodes the stored ID and size bytes of a header on demand, taking each length from the table
 * checked below, and copies stored value bytes out as a double or GUID.
 */
#include "ebml/element.h"

#include <cstring>

static_assert(vintLength[0x00] == 9 && vintLength[0x01] == 8 && vintLength[0x0F] == 5 &&
              vintLength[0x10] == 4 && vintLength[0x7F] == 2 && vintLength[0x80] == 1 &&
              vintLength[0xFF] == 1);

ElementHeader ElementHeader::ForId(uint32_t id) {
  ElementHeader header;
  // Leading zero bytes are dropped: 0xA3 becomes the single byte A3, while 0x1A45DFA3 keeps all
  // four.
  int length = 4;
  while (length > 1 && (id >> (8 * (length - 1))) == 0) --length;
  for (int i = 0; i < length; ++i) header.idBytes[i] = static_cast<uint8_t>(id >> (8 * (length - 1 - i)));
  return header;
}

uint32_t ElementHeader::IdNumber() const {
  const uint32_t length = IdLength();
  if (length > 4) return 0;
  uint32_t number = 0;
  for (uint32_t i = 0; i < length; ++i) number = (number << 8) | idBytes[i];
  return number;
}

uint64_t ElementHeader::DataSize() const {
  const uint32_t length = SizeLength();
  if (length > 8) return 0;
  // The mask strips the length prefix: for bytes 40 02 the length is 2, 0x40 & 0x3F leaves 0, and
  // the size is 2.
  uint64_t size = sizeBytes[0] & (0xFFu >> length);
  for (uint32_t i = 1; i < length; ++i) size = (size << 8) | sizeBytes[i];
  return size;
}

bool ElementHeader::IsUnknownSize() const {
  const uint32_t length = SizeLength();
  if (length > 8) return false;
  // At length 2 the first byte must be 0x7F, the marker plus six set value bits.
  if (sizeBytes[0] != (0xFFu >> (length - 1))) return false;
  for (uint32_t i = 1; i < length; ++i)
    if (sizeBytes[i] != 0xFF) return false;
  return true;
}

double FloatElement::AsDouble() const {
  if (header.DataSize() == 4) {
    float single;
    std::memcpy(&single, value, sizeof single);
    return single;
  }
  double wide;
  std::memcpy(&wide, value, sizeof wide);
  return wide;
}

GUID UidElement::AsGuid() const {
  GUID guid;
  std::memcpy(&guid, value, sizeof guid);
  return guid;
}
