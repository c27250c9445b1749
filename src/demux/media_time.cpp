#include "demux/media_time.h"

#include <cmath>

namespace media_time {

namespace {

constexpr uint64_t kDefaultTimecodeScale = 1000000;

uint64_t Magnitude(int64_t value) {
  return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// A magnitude with a sign back in the signed range, saturating.
int64_t Signed(uint64_t magnitude, bool negative) {
  if (negative) return magnitude >= Magnitude(kMin) ? kMin : -static_cast<int64_t>(magnitude);
  return magnitude >= static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(magnitude);
}

// A finite double to int64, saturating; NaN gives none.
std::optional<int64_t> Clamp(long double value) {
  if (std::isnan(value)) return std::nullopt;
  if (value >= 9.2233720368547758e18L) return kMax;
  if (value <= -9.2233720368547758e18L) return kMin;
  return static_cast<int64_t>(value);
}

long double RoundHalfAway(long double value) { return value < 0 ? -std::floor(-value + 0.5L) : std::floor(value + 0.5L); }

}  // namespace

int64_t Add(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? kMax : kMin;
}

int64_t Sub(int64_t a, int64_t b) {
  int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? kMax : kMin;
}

int64_t Mul(int64_t a, int64_t n) {
  int64_t product;
  if (!__builtin_mul_overflow(a, n, &product)) return product;
  return (a < 0) != (n < 0) ? kMin : kMax;
}

int64_t FrameTicks(uint64_t clusterTimecode, int64_t relativeTimecode) {
  const int64_t timecode = clusterTimecode > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(clusterTimecode);
  return Add(timecode, relativeTimecode);
}

int64_t TicksToNs(int64_t ticks, uint64_t timecodeScale, double trackScale) {
  if (timecodeScale == 0) timecodeScale = kDefaultTimecodeScale;
  const bool negative = ticks < 0;
  const uint64_t ns = MulSat(Magnitude(ticks), timecodeScale);
  if (!std::isfinite(trackScale) || trackScale <= 0.0 || trackScale == 1.0) return Signed(ns, negative);
  const long double scaled = std::round(static_cast<long double>(ns) * static_cast<long double>(trackScale));
  return Signed(scaled >= 1.8446744073709552e19L ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(scaled),
                negative);
}

uint64_t TicksToNs(uint64_t ticks, uint64_t timecodeScale) {
  return MulSat(ticks, timecodeScale == 0 ? kDefaultTimecodeScale : timecodeScale);
}

std::optional<int64_t> NsToReferenceTime(double ns) {
  // The common case (a laced frame's offset, a duration): non-negative and far inside the
  // range, where rounding half away is truncating after adding a half, without the library's
  // floor. The same sum as below, so the same result.
  if (ns >= 0.0 && ns < 9.0e18) return static_cast<int64_t>(static_cast<long double>(ns) / 100.0L + 0.5L);
  if (!std::isfinite(ns)) return std::nullopt;
  return Clamp(RoundHalfAway(static_cast<long double>(ns) / 100.0L));
}

int64_t TicksToReferenceTime(int64_t ticks, uint64_t timecodeScale, double trackScale) {
  return NsToReferenceTime(TicksToNs(ticks, timecodeScale, trackScale));
}

std::optional<uint64_t> DurationNs(double durationTicks, uint64_t timecodeScale) {
  if (!std::isfinite(durationTicks) || durationTicks <= 0.0) return std::nullopt;
  if (timecodeScale == 0) timecodeScale = kDefaultTimecodeScale;
  const long double ns = std::round(static_cast<long double>(durationTicks) * static_cast<long double>(timecodeScale));
  if (ns >= 1.8446744073709552e19L) return std::numeric_limits<uint64_t>::max();
  // Less than a nanosecond says no more than nothing.
  if (ns < 1.0L) return std::nullopt;
  return static_cast<uint64_t>(ns);
}

}  // namespace media_time
