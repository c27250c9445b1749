// What every codec's media type is built from: the track record, its CodecPrivate, the frame
// duration and the header-stripping prefix, plus a way to read the track's first frame for the
// codecs that describe their stream from it. The pins fill one from their own fields; tests and
// tools fill one straight from a TrackEntry. Also the FOURCC helpers and the small integer rules
// that the format blocks share.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dshow.h"
#include "schema/tracks.h"

// A four-letter code in file byte order: the first letter in the low byte ("MJPG" is
// 0x47504A4D).
constexpr DWORD FourCC(const char (&code)[5]) {
  return static_cast<DWORD>(static_cast<uint8_t>(code[0])) |
         static_cast<DWORD>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<DWORD>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<DWORD>(static_cast<uint8_t>(code[3])) << 24;
}

// The subtype {x-0000-0010-8000-00AA00389B71} of a wave format tag or FOURCC x.
constexpr GUID FourCCSubtype(DWORD x) {
  return GUID{x, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Reads the track's first frame into the buffer; false when there is none or it cannot be read.
using FirstFrameReader = std::function<bool(std::vector<BYTE>& frame)>;

struct FormatInput {
  const TrackEntry* track = nullptr;
  const BYTE* codecPrivate = nullptr;  // null when the track has none
  ULONG codecPrivateSize = 0;
  REFERENCE_TIME avgTimePerFrame = 0;  // DefaultDuration in 100 ns, 0 when absent
  bool headerStripping = false;        // ContentCompAlgo 3
  const BYTE* strippedHeader = nullptr;
  ULONG strippedHeaderSize = 0;
  FirstFrameReader readFirstFrame;  // may be empty: then no first frame is available
  double segmentDurationNs = 0;     // the Segment's Info Duration in nanoseconds, 0 when absent

  // What the record alone gives: the stored CodecPrivate, the frame duration and a stripped
  // header. The output pin starts from this and adds the inflated CodecPrivate of a compressed
  // track, the first-frame reader and the Segment's duration.
  static FormatInput FromTrack(const TrackEntry& track);
};

// Low 32 bits of a record value.
inline DWORD Low32(uint64_t value) { return static_cast<DWORD>(value); }

// PixelWidth x PixelHeight x 12 / 8, the product wrapping at 32 bits.
DWORD Size420(const TrackEntry& track);
// |a x b x c| / 8 in signed 32-bit arithmetic: the product wraps, the absolute value is taken,
// the division truncates.
LONG AbsProductOver8(LONG a, LONG b, LONG c);
// A sampling rate as the wave formats store it: truncated toward zero through a 64-bit integer,
// low 32 bits kept. NaN and values beyond the 64-bit range give 0.
DWORD TruncatedRate(float rate);
// The track's SamplingFrequency narrowed to single precision.
float SingleRate(const TrackEntry& track);
// The track's Channels, low 16 bits; 1 when the element is absent, the format's default, which
// muxers rely on by leaving it out of mono tracks.
WORD TrackChannels(const TrackEntry& track);

// DisplayWidth and DisplayHeight, low 32 bits; each is the pixel size when absent (or 0), the
// format's default, which muxers rely on for square pixels.
DWORD DisplayWidth(const TrackEntry& track);
DWORD DisplayHeight(const TrackEntry& track);
// The interlace flags of a VIDEOINFOHEADER2 for FlagInterlaced: 1 (interlaced) is
// AMINTERLACE_IsInterlaced; 2 (progressive) and 0 (undetermined) set no flag.
DWORD InterlaceFlags(const TrackEntry& track);

// Whether a format block of fixed bytes plus extra bytes has a 32-bit size.
inline bool FitsBlock(uint64_t fixed, uint64_t extra) {
  return extra <= 0xFFFFFFFFu && fixed + extra <= 0xFFFFFFFFu;
}
