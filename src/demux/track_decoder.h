// What undoes a track's ContentEncodings, built once from its TrackEntry: the CodecPrivate as
// the codecs are to see it, and each frame's bytes as the decoder is to see them (the stripped
// header put back in front, zlib inflated, several encodings undone in their order). Frames
// come from an IFrameSource; the decoder keeps the stored bytes of the frame in hand between
// calls, so one decoder serves one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "demux/content_encoding.h"
#include "demux/frame_source.h"
#include "schema/tracks.h"

class TrackDecoder {
 public:
  enum class Result {
    kOk,
    kNoRoom,  // the frame does not fit the room given
    kFailed,  // it cannot be read, or does not decode (one that would pass kMaxInflatedFrameSize)
  };

  // The track record must outlive the decoder.
  explicit TrackDecoder(const TrackEntry& track);

  // The CodecPrivate to describe the stream with: the stored one, or, when the track encodes
  // it, the decoded one; empty when there is none, or it does not decode, or it decodes to more
  // than kMaxDecodedCodecPrivateSize (as good as none).
  std::span<const uint8_t> CodecPrivate() const { return codecPrivate; }
  // Whether the frames are inflated (zlib alone, or several encodings).
  bool Inflates() const { return frames == FrameCoding::kZlib || frames == FrameCoding::kChained; }

  // A frame, its stripped header first, into buffer[0, room); length receives the count.
  Result ReadInto(IFrameSource& source, const FrameEntry& frame, const ClusterBytes* held, uint8_t* buffer,
                  size_t room, size_t* length);
  // A frame's bytes, its stripped header first, into bytes, sized to them; kNoRoom when they
  // would be more than limit bytes. A frame that would inflate past the limit fails before
  // anything of a bomb's size is held.
  Result ReadWhole(IFrameSource& source, const FrameEntry& frame, const ClusterBytes* held,
                   std::vector<uint8_t>& bytes, size_t limit);
  // Decodes a frame read as stored (without a stripped header) in place; false when it does
  // not decode.
  bool DecodeInPlace(std::vector<uint8_t>& frame) const;

 private:
  // The stored frame decoded into buffer[0, room).
  Result DecodeInto(IFrameSource& source, const FrameEntry& frame, const ClusterBytes* held, uint8_t* buffer,
                    size_t room, size_t* length);

  FrameCoding frames = FrameCoding::kStored;
  std::vector<DecodeStep> frameSteps;  // in decoding order
  std::span<const uint8_t> codecPrivate;
  std::vector<uint8_t> decodedCodecPrivate;
  std::span<const uint8_t> strippedHeader;
  // The stored bytes of the encoded frame in hand (reused from frame to frame).
  std::vector<uint8_t> storedFrame;
};
