// Fuzz target: every media-type builder on a track record made straight from the bytes, without
// a file around it: the CodecID (one of the table's or any text), the video and audio values
// with their presence, up to three ContentEncodings of any kind, the CodecPrivate and a first
// frame of any length; then again with both decoded as a pin decodes them.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "demux/content_encoding.h"
#include "filter/codec_table.h"
#include "fuzz_targets.h"
#include "media_type_builders.h"

namespace {

// Takes values off the front of the bytes; past the end everything reads 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data(data), size(size) {}
  uint8_t Byte() { return position < size ? data[position++] : 0; }
  uint64_t UInt(size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | Byte();
    return value;
  }
  std::vector<BYTE> Run(size_t most) {
    const size_t n = std::min<size_t>(UInt(2), std::min(most, size - position));
    std::vector<BYTE> run(data + position, data + position + n);
    position += n;
    return run;
  }
  std::vector<BYTE> Rest() { return std::vector<BYTE>(data + position, data + size); }

 private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

// A value element present in the file with the given data size.
void SetUInt(UIntElement& element, Bytes& in) {
  const uint8_t width = in.Byte() % 9;
  if (width == 0) return;  // absent
  element.header.position = 1;
  element.header.sizeBytes[0] = static_cast<uint8_t>(0x80 | width);
  element.value = in.UInt(width);
}

void SetFloat(FloatElement& element, Bytes& in) {
  const uint8_t kind = in.Byte() % 3;
  if (kind == 0) return;
  const uint8_t width = kind == 1 ? 4 : 8;
  element.header.position = 1;
  element.header.sizeBytes[0] = static_cast<uint8_t>(0x80 | width);
  for (uint8_t i = 0; i < width; ++i) element.value[i] = in.Byte();
}

}  // namespace

int FuzzMediaTypes(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  TrackEntry track;
  const std::span<const CodecRow> table = CodecTable();
  const uint8_t codec = in.Byte();
  if (codec < table.size()) {
    track.CodecID.value = table[codec].codecId;
  } else {
    const std::vector<BYTE> text = in.Run(32);
    track.CodecID.value.assign(text.begin(), text.end());
  }
  SetUInt(track.TrackNumber, in);
  SetUInt(track.TrackType, in);
  SetUInt(track.DefaultDuration, in);
  SetUInt(track.video.PixelWidth, in);
  SetUInt(track.video.PixelHeight, in);
  SetUInt(track.video.DisplayWidth, in);
  SetUInt(track.video.DisplayHeight, in);
  SetUInt(track.video.FlagInterlaced, in);
  SetFloat(track.audio.SamplingFrequency, in);
  SetFloat(track.audio.OutputSamplingFrequency, in);
  SetUInt(track.audio.Channels, in);
  SetUInt(track.audio.BitDepth, in);
  // Up to three ContentEncodings of any algorithm, scope, order and type (zlib and header
  // stripping among them, in either order), some encrypted.
  const uint8_t encodings = in.Byte() % 4;
  for (uint8_t i = 0; i < encodings; ++i) {
    ContentEncoding& encoding = track.contentEncodings.encodings.emplace_back();
    const uint8_t shape = in.Byte();
    if (shape & 1) {
      ContentCompression& compression = encoding.contentCompression;
      compression.header.position = 1;
      SetUInt(compression.ContentCompAlgo, in);
      compression.ContentCompSettings.value = in.Run(64);
    }
    SetUInt(encoding.ContentEncodingOrder, in);
    SetUInt(encoding.ContentEncodingScope, in);
    SetUInt(encoding.ContentEncodingType, in);
    if (shape & 2) encoding.ContentEncryption.header.position = 1;
  }
  track.CodecPrivate.value = in.Run(size);
  if (!track.CodecPrivate.value.empty()) track.CodecPrivate.header.position = 1;
  const std::vector<BYTE> firstFrame = in.Rest();
  BuildEveryMediaType(track, firstFrame);

  // As a pin would see the track: its CodecPrivate and first frame decoded through its coding.
  if (CodingRefusal(track) != nullptr) return 0;
  const TrackCoding coding = TrackCodingOf(track);
  FormatInput decoded = FormatInput::FromTrack(track);
  std::vector<BYTE> codecPrivate = track.CodecPrivate.value;
  if (!coding.privateSteps.empty()) {
    if (DecodeSteps(coding.privateSteps, codecPrivate, kMaxDecodedCodecPrivateSize) != InflateResult::kOk)
      codecPrivate.clear();
    decoded.codecPrivate = codecPrivate.empty() ? nullptr : codecPrivate.data();
    decoded.codecPrivateSize = static_cast<ULONG>(codecPrivate.size());
  }
  decoded.readFirstFrame = [&](std::vector<BYTE>& frame) {
    frame = firstFrame;
    if (coding.frames == FrameCoding::kZlib || coding.frames == FrameCoding::kChained)
      return DecodeSteps(coding.frameSteps, frame, kMaxDecodedCodecPrivateSize) == InflateResult::kOk &&
             !frame.empty();
    return !frame.empty();
  };
  BuildEveryMediaType(decoded);
  return 0;
}

VEXA_FUZZ_ENTRY(FuzzMediaTypes)
