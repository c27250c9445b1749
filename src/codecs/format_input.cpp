/*
 * Gathers from a track record the values that media types are built from, and holds the shared
 * rules for narrowing them to the 32-bit and 16-bit fields of format blocks. FromTrack fills a
 * FormatInput, while the other functions read the track or plain numbers directly and keep no
 * state.
 */
#include "codecs/format_input.h"

#include <cmath>
#include <limits>

#include "demux/content_encoding.h"

FormatInput FormatInput::FromTrack(const TrackEntry& track) {
  FormatInput in;
  // The result points into the track and its CodecPrivate instead of copying them, so the track
  // must outlive it unchanged.
  in.track = &track;
  const std::vector<uint8_t>& codecPrivate = track.CodecPrivate.value;
  if (!codecPrivate.empty()) {
    in.codecPrivate = codecPrivate.data();
    in.codecPrivateSize = static_cast<ULONG>(codecPrivate.size());
  }
  // Nanoseconds to 100 ns units, truncated: 41708333 becomes 417083.
  in.avgTimePerFrame = static_cast<REFERENCE_TIME>(track.DefaultDuration.value / 100);
  if (const std::vector<uint8_t>* settings = StrippedHeaderOf(track)) {
    in.headerStripping = true;
    if (!settings->empty()) {
      in.strippedHeader = settings->data();
      in.strippedHeaderSize = static_cast<ULONG>(settings->size());
    }
  }
  return in;
}

DWORD Size420(const TrackEntry& track) {
  // The multiplication by 12 comes before the division: 1920 x 1080 gives 24883200 / 8 = 3110400.
  return Low32(track.video.PixelWidth.value) * Low32(track.video.PixelHeight.value) * 12u / 8u;
}

LONG AbsProductOver8(LONG a, LONG b, LONG c) {
  // Wrap in unsigned arithmetic, then read the bits back as a signed 32-bit product.
  const DWORD product = static_cast<DWORD>(a) * static_cast<DWORD>(b) * static_cast<DWORD>(c);
  // For 1920, -1080 and 24 the top bit is set, the negation gives 49766400, and the result is
  // 6220800.
  const DWORD magnitude = (product & 0x80000000u) != 0 ? 0u - product : product;
  // 0x80000000 has no positive counterpart; its magnitude read unsigned is still exact.
  return static_cast<LONG>(magnitude / 8u);
}

DWORD TruncatedRate(float rate) {
  // The bounds lie just inside the signed 64-bit range, where the cast below is defined. NaN needs
  // its own test because it compares false with both.
  if (std::isnan(rate) || rate >= 9.2e18f || rate <= -9.2e18f) return 0;
  return static_cast<DWORD>(static_cast<int64_t>(rate));
}

namespace {

constexpr uint64_t kFlagInterlaced = 1;
constexpr DWORD kIsInterlaced = 0x1;  // AMINTERLACE_IsInterlaced

DWORD DisplaySize(const UIntElement& display, const UIntElement& pixels) {
  // The test on position keeps a value that was not read from the file from replacing the pixel
  // size.
  const bool given = display.header.position != 0 && display.value != 0;
  return Low32(given ? display.value : pixels.value);
}

}  // namespace

DWORD DisplayWidth(const TrackEntry& track) {
  return DisplaySize(track.video.DisplayWidth, track.video.PixelWidth);
}

DWORD DisplayHeight(const TrackEntry& track) {
  return DisplaySize(track.video.DisplayHeight, track.video.PixelHeight);
}

DWORD InterlaceFlags(const TrackEntry& track) {
  return track.video.FlagInterlaced.value == kFlagInterlaced ? kIsInterlaced : 0;
}

WORD TrackChannels(const TrackEntry& track) {
  return static_cast<WORD>(track.audio.ChannelsOrDefault());
}

float SingleRate(const TrackEntry& track) {
  const double rate = track.audio.SamplingFrequency.AsDouble();
  // Out of single range the narrowing is undefined; such a rate becomes an infinity, which
  // TruncatedRate then reads as 0.
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (rate > kLargest) return std::numeric_limits<float>::infinity();
  if (rate < -kLargest) return -std::numeric_limits<float>::infinity();
  // NaN fails both comparisons above and stays NaN here; TruncatedRate gives 0 for it too.
  return static_cast<float>(rate);
}
