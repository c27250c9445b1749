/*
 * Builds track records directly in memory, without parsing a file, and reads numbers back out of a
 * media type's format block. The setters store a value and mark its header as present, and the
 * track makers and SetStrippedHeader are built on them. InputWithFirstFrame then turns a track
 * into the input for a codec's format code. On the reading side the Format functions go through a
 * bounds check that fails the test instead of reading past the block.
 */
#include "support/codec_track.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vexa::test {

namespace {

// A non-zero position stands for present. The size is coded as a one-byte EBML size, so 8 becomes
// 0x88 and 4 becomes 0x84; it has to stay below 127 to fit that form.
void MarkPresent(ElementHeader& header, uint64_t size) {
  header.position = 1;
  header.sizeBytes[0] = static_cast<uint8_t>(0x80 | size);
}

}  // namespace

void SetFloat(FloatElement& element, double value, int width) {
  // Clearing first keeps old bytes from staying behind a 4-byte value, which fills just the front
  // of the buffer.
  std::memset(element.value, 0, sizeof element.value);
  if (width == 4) {
    const auto single = static_cast<float>(value);
    std::memcpy(element.value, &single, sizeof single);
  } else {
    std::memcpy(element.value, &value, sizeof value);
  }
  MarkPresent(element.header, static_cast<uint64_t>(width));
}

// The recorded size is 8 bytes whatever the value, so even a 0 is marked as present.
void SetUInt(UIntElement& element, uint64_t value) {
  element.value = value;
  MarkPresent(element.header, 8);
}

TrackEntry MakeVideoTrack(const std::string& codecId, uint64_t width, uint64_t height,
                          const std::vector<uint8_t>& codecPrivate) {
  TrackEntry track;
  SetUInt(track.TrackNumber, 1);
  SetUInt(track.TrackType, 1);
  track.CodecID.value = codecId;
  track.CodecID.header.position = 1;
  track.CodecPrivate.value = codecPrivate;
  // An empty vector leaves CodecPrivate absent, not present with no bytes.
  if (!codecPrivate.empty()) track.CodecPrivate.header.position = 1;
  SetUInt(track.video.PixelWidth, width);
  SetUInt(track.video.PixelHeight, height);
  return track;
}

TrackEntry MakeAudioTrack(const std::string& codecId, double rate, uint64_t channels, uint64_t bits,
                          const std::vector<uint8_t>& codecPrivate) {
  TrackEntry track;
  // Number 2 keeps this track distinct from the video track, which uses 1, when a test needs both.
  SetUInt(track.TrackNumber, 2);
  SetUInt(track.TrackType, 2);
  track.CodecID.value = codecId;
  track.CodecID.header.position = 1;
  track.CodecPrivate.value = codecPrivate;
  if (!codecPrivate.empty()) track.CodecPrivate.header.position = 1;
  if (rate != 0) SetFloat(track.audio.SamplingFrequency, rate);
  if (channels != 0) SetUInt(track.audio.Channels, channels);
  if (bits != 0) SetUInt(track.audio.BitDepth, bits);
  return track;
}

void SetStrippedHeader(TrackEntry& track, const std::vector<uint8_t>& bytes) {
  // Appends a new encoding on each call, so calling this twice gives the track two.
  ContentCompression& compression = track.contentEncodings.encodings.emplace_back().contentCompression;
  SetUInt(compression.ContentCompAlgo, 3);
  compression.ContentCompSettings.value = bytes;
  compression.ContentCompSettings.header.position = 1;
}

FormatInput InputWithFirstFrame(const TrackEntry& track, std::vector<uint8_t> frame, int* reads) {
  FormatInput in = FormatInput::FromTrack(track);
  // The frame is moved into the callback and copied out on each call, so repeated reads give the
  // same bytes. A non-null reads counter must outlive the returned input, because the callback
  // writes through it.
  in.readFirstFrame = [frame = std::move(frame), reads](std::vector<BYTE>& out) {
    if (reads != nullptr) ++*reads;
    out = frame;
    return true;
  };
  return in;
}

namespace {

bool InBlock(const CMediaType& mt, size_t offset, size_t count) {
  if (mt.pbFormat == nullptr || offset + count > mt.cbFormat) {
    // ADD_FAILURE records the failure without leaving the function, so the caller can return a
    // harmless value and the test goes on.
    ADD_FAILURE() << "read of " << count << " bytes at " << offset << " past a format block of "
                  << mt.cbFormat;
    return false;
  }
  return true;
}

uint64_t ReadLE(const CMediaType& mt, size_t offset, size_t count) {
  if (!InBlock(mt, offset, count)) return 0;
  uint64_t value = 0;
  // The lowest byte comes first: bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234. With a count above 8
  // the shift would exceed the 64-bit value.
  for (size_t i = 0; i < count; ++i) value |= static_cast<uint64_t>(mt.pbFormat[offset + i]) << (8 * i);
  return value;
}

}  // namespace

uint32_t FormatU8(const CMediaType& mt, size_t offset) {
  return static_cast<uint32_t>(ReadLE(mt, offset, 1));
}
uint32_t FormatU16(const CMediaType& mt, size_t offset) {
  return static_cast<uint32_t>(ReadLE(mt, offset, 2));
}
uint32_t FormatU32(const CMediaType& mt, size_t offset) {
  return static_cast<uint32_t>(ReadLE(mt, offset, 4));
}
// All 8 bytes are read before the cast, so the sign is kept: eight FF bytes give -1.
int64_t FormatI64(const CMediaType& mt, size_t offset) { return static_cast<int64_t>(ReadLE(mt, offset, 8)); }

std::vector<uint8_t> FormatBytes(const CMediaType& mt, size_t offset, size_t count) {
  if (!InBlock(mt, offset, count)) return {};
  return std::vector<uint8_t>(mt.pbFormat + offset, mt.pbFormat + offset + count);
}

}  // namespace vexa::test

