// Matroska times as the splitter hands them on. A frame's time is (Cluster Timecode + the
// block's relative timecode) ticks, one tick being TimecodeScale ns and, for a track with a
// TrackTimecodeScale, that much again; reference time counts 100 ns. The conversions keep the
// nanoseconds exact and round once, to the nearest 100-ns unit, at the end: TimecodeScale need
// not be a multiple of 100 (mkvmerge picks a sample-precise one for audio-only files, 22,674 ns
// at 44.1 kHz). Every product and sum saturates: values from the file are unchecked, and a
// wrap-around would turn a huge time into a small or negative one.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "demux/saturating.h"

namespace media_time {

inline constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// a + b and a - b, held within the signed 64-bit range.
int64_t Add(int64_t a, int64_t b);
int64_t Sub(int64_t a, int64_t b);
// a × n, the same.
int64_t Mul(int64_t a, int64_t n);

// Cluster Timecode + relative timecode in ticks.
int64_t FrameTicks(uint64_t clusterTimecode, int64_t relativeTimecode);

// ticks × TimecodeScale × trackScale in ns. A TimecodeScale of 0 counts as the default
// (1,000,000), a trackScale that is 0, negative or not finite as 1.0.
int64_t TicksToNs(int64_t ticks, uint64_t timecodeScale, double trackScale = 1.0);
// The same for an unsigned tick count (Cue times, Cluster Timecodes), saturating at the top.
uint64_t TicksToNs(uint64_t ticks, uint64_t timecodeScale);

// ns to 100-ns units, rounded to the nearest (halves away from zero). Inline: every frame's
// times go through them.
inline int64_t NsToReferenceTime(uint64_t ns) {
  // (ns + 50) / 100 without the sum overflowing.
  const uint64_t units = ns / 100 + (ns % 100 >= 50 ? 1 : 0);
  return units > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(units);
}
inline int64_t NsToReferenceTime(int64_t ns) {
  const uint64_t magnitude = ns < 0 ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  const int64_t units = NsToReferenceTime(magnitude);
  return ns < 0 ? -units : units;
}
// ns as a double (a product of file values) to 100-ns units; none when not finite.
std::optional<int64_t> NsToReferenceTime(double ns);

// TicksToNs then NsToReferenceTime: a frame's time in 100 ns.
int64_t TicksToReferenceTime(int64_t ticks, uint64_t timecodeScale, double trackScale = 1.0);

// Info's Duration (ticks, a float) in ns; none when it is absent, not finite or not positive,
// which all mean the file does not say how long it is.
std::optional<uint64_t> DurationNs(double durationTicks, uint64_t timecodeScale);

}  // namespace media_time
