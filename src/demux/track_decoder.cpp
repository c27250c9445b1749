/*
 * Settles a track's CodecPrivate once, in the constructor, and afterwards turns stored frames into
 * the bytes its decoder takes. Reads split on Inflates(): plain frames go from the source straight
 * to the caller's memory, while encoded ones are first read into storedFrame and decoded from
 * there by DecodeInto. Encoded reads share that one buffer, so they must not overlap.
 */
#include "demux/track_decoder.h"

#include <algorithm>
#include <cstring>

TrackDecoder::TrackDecoder(const TrackEntry& track) {
  const TrackCoding coding = TrackCodingOf(track);
  frames = coding.frames;
  frameSteps = coding.frameSteps;
  if (const std::vector<uint8_t>* settings = StrippedHeaderOf(track)) strippedHeader = *settings;
  if (coding.privateSteps.empty()) {
    // A view into the track record, not a copy, which is why the record has to outlive the
    // decoder.
    codecPrivate = track.CodecPrivate.value;
    return;
  }
  decodedCodecPrivate = track.CodecPrivate.value;
  if (DecodeSteps(coding.privateSteps, decodedCodecPrivate, kMaxDecodedCodecPrivateSize) !=
      InflateResult::kOk)
    std::vector<uint8_t>().swap(decodedCodecPrivate);
  // Kept for the decoder's life: hold no more than the decoded bytes.
  decodedCodecPrivate.shrink_to_fit();
  // Taken last: the swap and shrink_to_fit above can move or free the storage this span points to.
  codecPrivate = decodedCodecPrivate;
}

bool TrackDecoder::DecodeInPlace(std::vector<uint8_t>& frame) const {
  if (!Inflates()) return true;
  return DecodeSteps(frameSteps, frame, kMaxInflatedFrameSize) == InflateResult::kOk;
}

// Needs at least one step: with none, size() - 1 would wrap and back() would be undefined. Both
// callers check Inflates() first.
TrackDecoder::Result TrackDecoder::DecodeInto(IFrameSource& source, const FrameEntry& frame,
                                              const ClusterBytes* held, uint8_t* buffer, size_t room,
                                              size_t* length) {
  *length = 0;
  // A stored frame larger than anything may inflate to is not read at all.
  if (frame.frameSize > kMaxInflatedFrameSize) return Result::kFailed;
  if (!source.ReadFrameBytes(frame, storedFrame, held)) return Result::kFailed;
  // Every step but the last into storedFrame, the last straight into the buffer.
  const std::span<const DecodeStep> leading(frameSteps.data(), frameSteps.size() - 1);
  if (!leading.empty() && DecodeSteps(leading, storedFrame, kMaxInflatedFrameSize) != InflateResult::kOk)
    return Result::kFailed;
  // With room for 1000 bytes and a larger bound, capacity is 1000 and an overrun gives kNoRoom;
  // with room at or above the bound, an overrun gives kFailed, since a bigger buffer would not
  // help.
  const size_t capacity = std::min<size_t>(room, kMaxInflatedFrameSize);
  switch (DecodeLastStepInto(frameSteps.back(), storedFrame.data(), storedFrame.size(), buffer, capacity,
                             length)) {
    case InflateResult::kOk:
      return Result::kOk;
    case InflateResult::kTooLarge:
      // Past the room but within the bound: the buffer is too small, as for a stored frame.
      return capacity < kMaxInflatedFrameSize ? Result::kNoRoom : Result::kFailed;
    case InflateResult::kMalformed:
      break;
  }
  return Result::kFailed;
}

TrackDecoder::Result TrackDecoder::ReadInto(IFrameSource& source, const FrameEntry& frame,
                                            const ClusterBytes* held, uint8_t* buffer, size_t room,
                                            size_t* length) {
  *length = 0;
  const size_t prefix = strippedHeader.size();
  if (room < prefix) return Result::kNoRoom;
  if (prefix != 0) std::memcpy(buffer, strippedHeader.data(), prefix);
  buffer += prefix;
  room -= prefix;
  size_t read = 0;
  if (Inflates()) {
    const Result result = DecodeInto(source, frame, held, buffer, room, &read);
    if (result != Result::kOk) return result;
  } else {
    // Checked before the read because ReadFrame is not told how much room there is.
    if (frame.frameSize > room) return Result::kNoRoom;
    read = source.ReadFrame(frame, buffer, held);
    if (read == 0) return Result::kFailed;
  }
  *length = prefix + read;
  return Result::kOk;
}

TrackDecoder::Result TrackDecoder::ReadWhole(IFrameSource& source, const FrameEntry& frame,
                                             const ClusterBytes* held, std::vector<uint8_t>& bytes,
                                             size_t limit) {
  if (!Inflates()) {
    const size_t prefix = strippedHeader.size();
    // The prefix is compared first so that limit - prefix cannot wrap. With limit 10 and a prefix
    // of 4, a frame of 6 bytes passes and one of 7 does not.
    if (prefix > limit || frame.frameSize > limit - prefix) return Result::kNoRoom;
    if (!source.ReadFrameBytes(frame, bytes, held)) return Result::kFailed;
    bytes.insert(bytes.begin(), strippedHeader.begin(), strippedHeader.end());
    return Result::kOk;
  }
  bytes.resize(std::min(limit, kMaxInflatedFrameSize));
  size_t produced = 0;
  const Result result = DecodeInto(source, frame, held, bytes.data(), bytes.size(), &produced);
  // Cuts the buffer, sized for the largest result allowed, to what was produced; after a failure
  // it is left empty.
  bytes.resize(result == Result::kOk ? produced : 0);
  return result;
}
