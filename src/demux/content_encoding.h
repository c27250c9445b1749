// How a track's frames are stored (its ContentEncodings): as they are, behind a stripped
// header, zlib-compressed, compressed by another algorithm, or encrypted; and the zlib
// inflation of compressed frames and CodecPrivate, with a bound on what one frame may become.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "schema/tracks.h"

enum class FrameCoding {
  kStored,
  kHeaderStripping,         // ContentCompAlgo 3: ContentCompSettings go back in front of each frame
  kZlib,                    // ContentCompAlgo 0
  kUnsupportedCompression,  // bzlib, LZO or an algorithm of the future
  kEncrypted,               // ContentEncryption, or ContentEncodingType 1
};

struct TrackCoding {
  FrameCoding frames = FrameCoding::kStored;
  uint64_t compressionAlgorithm = 0;  // ContentCompAlgo when the frames are compressed
  bool codecPrivateZlib = false;      // the CodecPrivate itself is zlib-compressed (scope bit 2)
};
TrackCoding TrackCodingOf(const TrackEntry& track);

// Why a track gets no output pin whatever its CodecID: its frames are encrypted, or compressed
// in a way the splitter cannot undo. Null when nothing in its coding stands in the way.
const char* CodingRefusal(const TrackEntry& track);

// No frame inflates to more than this: a frame that would is taken as malformed (a zlib bomb)
// and dropped before anything of that size is allocated.
inline constexpr size_t kMaxInflatedFrameSize = 64 * 1024 * 1024;

enum class InflateResult {
  kOk,
  kTooLarge,   // the data inflates past the room given
  kMalformed,  // not a zlib stream, corrupt, or truncated before its end
};

// Inflates one zlib stream into out[0, capacity); produced receives the inflated size. Bytes
// after the end of the stream are ignored.
InflateResult InflateInto(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* produced);
// The same into a vector that grows as needed, never past limit bytes. On failure the vector is
// left empty with its memory released.
InflateResult InflateToVector(const uint8_t* in, size_t inSize, size_t limit, std::vector<uint8_t>& out);
