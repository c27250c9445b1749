// The header every SimpleBlock and Block starts with: the track number (an EBML varint), the
// timecode relative to the Cluster's (16 bits, signed, big-endian) and the flags byte, whose
// bits 1-2 name the lacing. Read the same way by the Cluster reader and by `vexa ebml`.
#pragma once

#include <cstdint>

// How a block's frames are laced (flags bits 1-2).
enum class Lacing : uint8_t {
  kNone = 0,
  kXiph = 1,   // each size a run of 255 bytes ended by one that is not 255
  kFixed = 2,  // equal shares of what follows the count
  kEbml = 3,   // a first size, then signed differences
};

// Flag bits. Keyframe and discardable exist in SimpleBlocks only.
inline constexpr uint8_t kBlockKeyframe = 0x80;
inline constexpr uint8_t kBlockInvisible = 0x08;
inline constexpr uint8_t kBlockDiscardable = 0x01;

constexpr Lacing LacingOf(uint8_t flags) { return static_cast<Lacing>((flags >> 1) & 3); }

struct BlockHeaderFields {
  uint64_t trackNumber = 0;
  uint32_t trackNumberLength = 0;  // bytes of the varint
  int16_t timecode = 0;
  uint8_t flags = 0;
  Lacing GetLacing() const { return LacingOf(flags); }
};

// Reads the fields at the cursor of input (an EbmlInput, or the hold of one). False when the
// track number is no varint; the three bytes after it are read without a bound, so the caller
// checks that they lie inside the block (the cursor is then 3 bytes past the varint).
template <class Input>
bool ReadBlockHeader(Input& input, BlockHeaderFields* fields) {
  if (!input.ReadVint(fields->trackNumber, &fields->trackNumberLength)) return false;
  const uint8_t high = input.NextByte();
  const uint8_t low = input.NextByte();
  fields->timecode = static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
  fields->flags = input.NextByte();
  return true;
}
