// Tick counts to nanoseconds and 100-ns units: exact for any TimecodeScale, rounded once, and
// saturating for values no real file holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "demux/media_time.h"

namespace {

namespace mt = media_time;

TEST(MediaTime, TicksAreExactForScalesThatAreNoMultipleOf100) {
  // mkvmerge's scale for 44.1 kHz audio: about 10 minutes are 26,462,908 ticks of 22,674 ns.
  EXPECT_EQ(mt::TicksToNs(int64_t{26462908}, 22674), int64_t{600019975992});
  EXPECT_EQ(mt::TicksToReferenceTime(26462908, 22674), 6000199760);  // 600.019976 s
  EXPECT_EQ(mt::TicksToReferenceTime(1, 22674), 227);                // 226.74 rounds up
  EXPECT_EQ(mt::TicksToReferenceTime(-1, 22674), -227);
  EXPECT_EQ(mt::TicksToReferenceTime(3, 150), 5);  // 450 ns: halves go away from zero
  EXPECT_EQ(mt::TicksToReferenceTime(40, 0), 400000);  // TimecodeScale 0 is 1 ms
  // A track scale multiplies the nanoseconds, not a truncated tick count.
  EXPECT_EQ(mt::TicksToReferenceTime(101, 1000000, 0.5), 505000);
  // A track scale that cannot be one counts as 1.0.
  EXPECT_EQ(mt::TicksToReferenceTime(101, 1000000, -2.0), 1010000);
  EXPECT_EQ(mt::TicksToReferenceTime(101, 1000000, std::nan("")), 1010000);
}

TEST(MediaTime, ProductsAndSumsSaturate) {
  EXPECT_EQ(mt::TicksToNs(int64_t{1} << 56, 1000000), mt::kMax);
  EXPECT_EQ(mt::TicksToNs(-(int64_t{1} << 56), 1000000), mt::kMin);
  EXPECT_EQ(mt::TicksToNs(int64_t{1000}, 1000000, 1e30), mt::kMax);
  EXPECT_EQ(mt::TicksToNs(std::numeric_limits<uint64_t>::max(), 2), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(mt::NsToReferenceTime(mt::kMax), mt::kMax / 100);
  EXPECT_EQ(mt::NsToReferenceTime(mt::kMin), -(mt::kMax / 100));
  EXPECT_EQ(mt::NsToReferenceTime(std::numeric_limits<uint64_t>::max()), 184467440737095516);
  EXPECT_EQ(mt::FrameTicks(std::numeric_limits<uint64_t>::max(), 5), mt::kMax);
  EXPECT_EQ(mt::FrameTicks(3, -5), -2);
  EXPECT_EQ(mt::Add(mt::kMax, 1), mt::kMax);
  EXPECT_EQ(mt::Add(mt::kMin, -1), mt::kMin);
  EXPECT_EQ(mt::Sub(mt::kMin, 1), mt::kMin);
  EXPECT_EQ(mt::Sub(0, mt::kMin), mt::kMax);
  EXPECT_EQ(mt::Mul(mt::kMax / 2, 3), mt::kMax);
  EXPECT_EQ(mt::Mul(mt::kMin / 2, 3), mt::kMin);
  EXPECT_EQ(mt::NsToReferenceTime(1e300), mt::kMax);
  EXPECT_EQ(mt::NsToReferenceTime(-1e300), mt::kMin);
  EXPECT_FALSE(mt::NsToReferenceTime(std::nan("")).has_value());
}

TEST(MediaTime, DurationThatSaysNothingCountsAsAbsent) {
  EXPECT_EQ(mt::DurationNs(600017.0, 1000000), uint64_t{600017000000});
  EXPECT_EQ(mt::DurationNs(1.5, 0), uint64_t{1500000});
  EXPECT_EQ(mt::DurationNs(26462908.0, 22674), uint64_t{600019975992});
  EXPECT_EQ(mt::DurationNs(3.4e38, 1000000), std::numeric_limits<uint64_t>::max());
  for (const double nothing : {0.0, -1.0, -1e30, std::nan(""), HUGE_VAL, -HUGE_VAL, 1e-12})
    EXPECT_FALSE(mt::DurationNs(nothing, 1000000).has_value()) << nothing;
}

}  // namespace
