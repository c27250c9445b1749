// Track records and format-block readers for the codec tests: a TrackEntry set up field by
// field the way the schema loader would leave it, and little-endian reads of a media type's
// format block at an offset, so that a test states the bytes it expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/format_input.h"
#include "platform/media_type.h"
#include "schema/tracks.h"

namespace vexa::test {

// Marks an element as present in the file and, for a float, stores it with the given width.
void SetFloat(FloatElement& element, double value, int width = 8);
void SetUInt(UIntElement& element, uint64_t value);

TrackEntry MakeVideoTrack(const std::string& codecId, uint64_t width, uint64_t height,
                          const std::vector<uint8_t>& codecPrivate = {});
// rate 0 leaves SamplingFrequency absent; channels or bits 0 leave them absent.
TrackEntry MakeAudioTrack(const std::string& codecId, double rate, uint64_t channels, uint64_t bits,
                          const std::vector<uint8_t>& codecPrivate = {});
// Header stripping (ContentCompAlgo 3) with these bytes.
void SetStrippedHeader(TrackEntry& track, const std::vector<uint8_t>& bytes);

// Set-up bytes of the newer codecs, as muxers store them in CodecPrivate: an
// HEVCDecoderConfigurationRecord (profile 1, level 93, 4-byte lengths) with one 2-byte VPS, SPS
// and PPS (40 01, 42 01, 44 01); an OpusHead of the given channel count (mapping family 0 up to
// 2 channels, else 1 with a mapping table); an ALAC magic cookie.
std::vector<uint8_t> HevcRecordFixture();
std::vector<uint8_t> OpusHeadFixture(uint8_t channels);
std::vector<uint8_t> AlacCookieFixture();

// A FormatInput over the track whose first frame is the given bytes (no first frame when
// absent is true).
FormatInput InputWithFirstFrame(const TrackEntry& track, std::vector<uint8_t> frame, int* reads = nullptr);

// Where the fields of the video format blocks are, for the reads below.
namespace format_offsets {
inline constexpr size_t kRect = offsetof(VIDEOINFOHEADER2, rcSource);
inline constexpr size_t kAvgTime = offsetof(VIDEOINFOHEADER2, AvgTimePerFrame);
inline constexpr size_t kInterlace = offsetof(VIDEOINFOHEADER2, dwInterlaceFlags);
inline constexpr size_t kAspectX = offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX);
inline constexpr size_t kAspectY = offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY);
inline constexpr size_t kBmi = offsetof(VIDEOINFOHEADER2, bmiHeader);
inline constexpr size_t kCbSequence = offsetof(MPEG2VIDEOINFO, cbSequenceHeader);
inline constexpr size_t kProfile = offsetof(MPEG2VIDEOINFO, dwProfile);
inline constexpr size_t kLevel = offsetof(MPEG2VIDEOINFO, dwLevel);
inline constexpr size_t kFlags = offsetof(MPEG2VIDEOINFO, dwFlags);
inline constexpr size_t kSequence = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
}  // namespace format_offsets

// Little-endian fields of the format block; the reads fail the test (and give 0) past its end.
uint32_t FormatU8(const CMediaType& mt, size_t offset);
uint32_t FormatU16(const CMediaType& mt, size_t offset);
uint32_t FormatU32(const CMediaType& mt, size_t offset);
int64_t FormatI64(const CMediaType& mt, size_t offset);
std::vector<uint8_t> FormatBytes(const CMediaType& mt, size_t offset, size_t count);

}  // namespace vexa::test

namespace vexa::test {

class EbmlWriter;

// One track of a hand-built file for the codec tests. codecId is written byte for byte (NULs
// included); zero values leave their elements out.
struct FixtureTrack {
  uint64_t number = 1;
  uint64_t type = 1;  // 1 video, 2 audio, 17 subtitle
  std::string codecId;
  std::vector<uint8_t> codecPrivate;
  uint64_t width = 0, height = 0;
  double rate = 0;
  uint64_t channels = 0, bits = 0;
  uint64_t defaultDuration = 0;         // ns
  bool disabled = false;                // FlagEnabled 0
  std::optional<uint64_t> flagDefault;  // FlagDefault, absent when none
  bool forced = false;                  // FlagForced 1
  std::string language;                 // Language, absent when empty
  std::string name;                     // Name, absent when empty
  std::vector<uint8_t> strippedHeader;  // header stripping with these bytes
  // When not empty, the children of the track's one ContentEncoding, as written (compression,
  // encryption, scope); strippedHeader is then not used.
  std::vector<uint8_t> contentEncoding;
  // When not empty, the children of the track's ContentEncodings element (one or more whole
  // ContentEncoding elements); contentEncoding and strippedHeader are then not used.
  std::vector<uint8_t> contentEncodings;
  uint64_t seekPreRoll = 0;  // ns
  std::optional<double> trackTimecodeScale;
};
// The track as one TrackEntry.
void WriteTrackEntry(EbmlWriter& w, const FixtureTrack& track);
struct FixtureFrame {
  FixtureFrame(uint64_t trackNumber, std::vector<uint8_t> frame, bool key = true)
      : track(trackNumber), bytes(std::move(frame)), keyframe(key) {}
  static FixtureFrame Laced(uint64_t trackNumber, std::vector<std::vector<uint8_t>> frames, bool key = true) {
    FixtureFrame f(trackNumber, {}, key);
    f.laced = std::move(frames);
    return f;
  }
  uint64_t track;
  std::vector<uint8_t> bytes;
  bool keyframe = true;
  std::vector<std::vector<uint8_t>> laced;  // when given, one Xiph-laced block of these instead
};
// EBML header, Segment, Info (TimecodeScale 1 ms), Tracks, and one Cluster at 0 with one
// SimpleBlock per frame; each track's frames 40 ms apart.
std::vector<uint8_t> MakeTrackFile(const std::vector<FixtureTrack>& tracks,
                                   const std::vector<FixtureFrame>& frames);

}  // namespace vexa::test
