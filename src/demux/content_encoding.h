// How a track's frames are stored (its ContentEncodings): as they are, behind a stripped
// header, zlib-compressed, compressed by another algorithm, or encrypted; and the zlib
// inflation of compressed frames and CodecPrivate, with a bound on what one frame may become.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "schema/tracks.h"

enum class FrameCoding {
  kStored,
  kHeaderStripping,         // ContentCompAlgo 3 alone: ContentCompSettings go back in front of each frame
  kZlib,                    // ContentCompAlgo 0 alone
  kChained,                 // several encodings, undone one after the other (frameSteps)
  kUnsupportedCompression,  // bzlib, LZO or an algorithm of the future
  kEncrypted,               // ContentEncryption, or ContentEncodingType 1
  kUnsupportedEncoding,     // a scope, type or number of encodings the splitter does not undo
};

// One encoding to undo.
struct DecodeStep {
  enum class Kind { kHeaderStripping, kZlib };
  Kind kind = Kind::kZlib;
  std::vector<uint8_t> prefix;  // header stripping: the bytes that go back in front

  bool operator==(const DecodeStep&) const = default;
};

struct TrackCoding {
  FrameCoding frames = FrameCoding::kStored;
  uint64_t compressionAlgorithm = 0;  // ContentCompAlgo of an algorithm the splitter refuses
  // What undoes the encodings of the frames and of the CodecPrivate (scope bits 1 and 2), in
  // decoding order: the highest ContentEncodingOrder first (between equal orders the later
  // element first).
  std::vector<DecodeStep> frameSteps;
  std::vector<DecodeStep> privateSteps;
  bool codecPrivateZlib = false;  // some step of privateSteps inflates
};
TrackCoding TrackCodingOf(const TrackEntry& track);

// Why a track gets no output pin whatever its CodecID: its frames are encrypted, compressed
// in a way the splitter cannot undo, or encoded in a way it does not apply. Null when nothing
// in its coding stands in the way.
const char* CodingRefusal(const TrackEntry& track);

// The ContentCompSettings a header-stripping track puts back in front of each frame (the
// track's own bytes), when its frames are coded as FrameCoding::kHeaderStripping; else null.
const std::vector<uint8_t>* StrippedHeaderOf(const TrackEntry& track);

// A decoded CodecPrivate larger than this is taken as malformed: real ones are a few KiB.
inline constexpr size_t kMaxDecodedCodecPrivateSize = 1024 * 1024;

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

// Undoes the steps in order on bytes, no result ever larger than limit. On failure bytes is
// left empty.
InflateResult DecodeSteps(std::span<const DecodeStep> steps, std::vector<uint8_t>& bytes, size_t limit);
// The last step written straight into out[0, capacity) from in, as InflateInto does (a header
// stripping step copies its prefix and then the bytes).
InflateResult DecodeLastStepInto(const DecodeStep& step, const uint8_t* in, size_t inSize, uint8_t* out,
                                 size_t capacity, size_t* produced);
