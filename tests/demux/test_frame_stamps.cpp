// Time stamps of single and laced blocks: durations from the block, the track or the next
// block, the track scale applied to exact nanoseconds, and saturation at the ends of the range.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "demux/frame_stamps.h"
#include "demux/media_time.h"

namespace {

constexpr int64_t kUnset = PendingFrame::kUnsetStop;
constexpr int64_t q = 10000;  // TimecodeScale 1000000

struct FrameSpec {
  int64_t clusterTimecode;
  int64_t relativeTimecode;
  uint64_t blockDuration = 0;
};

struct StampCase {
  const char* name;
  double trackScale;         // 0: none in the file
  uint64_t defaultDuration;  // ns
  std::vector<FrameSpec> frames;
  std::optional<FrameSpec> next;  // the frame that ended the block; none: end of stream
  int64_t startTime;
  std::vector<std::pair<int64_t, int64_t>> expected;  // start, stop
};

void PrintTo(const StampCase& param, std::ostream* out) { *out << param.name; }

class FrameStamps : public ::testing::TestWithParam<StampCase> {};

TEST_P(FrameStamps, GiveEachFrameItsStartAndStop) {
  const StampCase& c = GetParam();
  TrackEntry track;
  track.TrackNumber.value = 1;
  track.DefaultDuration.value = c.defaultDuration;
  if (c.trackScale != 0) {
    track.TrackTimecodeScale.header.sizeBytes[0] = 0x88;  // stored in 8 bytes
    std::memcpy(track.TrackTimecodeScale.value, &c.trackScale, sizeof c.trackScale);
  }
  std::vector<PendingFrame> block;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    PendingFrame frame;
    frame.relativeTimecode = c.frames[i].relativeTimecode;
    frame.blockDuration = c.frames[i].blockDuration;
    frame.clusterTimecode = c.frames[i].clusterTimecode;
    frame.track = 1;
    frame.trackFlags = i == 0 ? FrameEntry::BlockStartFlag : 0;
    block.push_back(frame);
  }
  std::optional<NextFrameTime> next;
  if (c.next) next = NextFrameTime{c.next->clusterTimecode, c.next->relativeTimecode};
  // Times count from the start of the segment the pin announced last.
  StampBlock(block, TrackTiming::Of(track, 1000000), next, c.startTime);
  ASSERT_EQ(block.size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(block[i].start, c.expected[i].first) << "frame " << i;
    EXPECT_EQ(block[i].stop, c.expected[i].second) << "frame " << i;
  }
}

// 70 ticks over 3 frames: each frame's start is rounded on its own (233333.3, 466666.7, 700000).
constexpr int64_t kThird = 233333;
// The latest time a tick count can give: the largest count of ns, in 100 ns.
constexpr int64_t kLatest = media_time::kMax / 100;

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameStamps,
    ::testing::Values(
        StampCase{"DefaultDuration", 0, 40000000, {{1000, 40}}, std::nullopt, 0, {{1040 * q, 1080 * q}}},
        StampCase{
            "RelativeToTheStartTime", 0, 40000000, {{1000, 40}}, std::nullopt, 1050 * q, {{-10 * q, 30 * q}}},
        StampCase{"BlockDuration", 0, 40000000, {{1000, 40, 2000}}, std::nullopt, 0, {{1040 * q, 3040 * q}}},
        StampCase{"UpToTheNextBlock", 0, 0, {{1000, 40}}, FrameSpec{1500, -400}, 0, {{1040 * q, 1100 * q}}},
        StampCase{"NoDurationAtTheEnd", 0, 0, {{1000, 40}}, std::nullopt, 0, {{1040 * q, kUnset}}},
        StampCase{
            "NextBlockAtTheSameTime", 0, 0, {{1000, 40}}, FrameSpec{1000, 40}, 0, {{1040 * q, 1040 * q + 1}}},
        // The track scale acts on the exact nanoseconds: 101 ticks of 0.5 ms are 50.5 ms.
        StampCase{"TrackScaleExact", 0.5, 0, {{0, 101}}, std::nullopt, 0, {{505000, kUnset}}},
        // Times beyond the 64-bit range saturate instead of wrapping to small or negative ones.
        StampCase{"HugeTimecodeSaturates",
                  0,
                  40000000,
                  {{int64_t{1} << 56, 0}},
                  std::nullopt,
                  0,
                  {{kLatest, kLatest + 1}}},
        StampCase{"HugeTrackScaleSaturates",
                  1e30,
                  0,
                  {{1000, 40}},
                  FrameSpec{1000, 80},
                  0,
                  {{kLatest, kLatest + 1}}},
        StampCase{"HugeBlockDurationSaturates",
                  0,
                  0,
                  {{1000, 40, uint64_t{1} << 63}},
                  std::nullopt,
                  media_time::kMin,
                  {{media_time::kMax, media_time::kMax}}},
        StampCase{"LacedSpanShared",
                  0,
                  0,
                  {{1000, 40}, {1000, 0}, {1000, 0}},
                  FrameSpec{1000, 110},
                  0,
                  {{1040 * q, 1040 * q + kThird},
                   {1040 * q + kThird, 1040 * q + 2 * kThird + 1},
                   {1040 * q + 2 * kThird + 1, 1040 * q + 3 * kThird + 1}}},
        StampCase{"LacedDefaultDuration",
                  0,
                  20000000,
                  {{0, 10}, {0, 0}},
                  std::nullopt,
                  0,
                  {{10 * q, 30 * q}, {30 * q, 50 * q}}},
        // AAC at 48 kHz: 21333333 ns per frame, each frame's time rounded on its own (213333.33,
        // 426666.66, 639999.99).
        StampCase{"LacedDefaultDurationRoundsEachFrame",
                  0,
                  21333333,
                  {{0, 0}, {0, 0}, {0, 0}},
                  std::nullopt,
                  0,
                  {{0, 213333}, {213333, 426667}, {426667, 640000}}},
        // 150 ns steps: 1.5 units round up to 2, 3 stay 3.
        StampCase{"LacedHalvesRoundUp", 0, 150, {{0, 0}, {0, 0}}, std::nullopt, 0, {{0, 2}, {2, 3}}},
        // BlockDuration is the duration of the whole block, its frames share it.
        StampCase{"LacedBlockDurationShared",
                  0,
                  0,
                  {{100, 0}, {100, 0}, {100, 0, 90}},
                  std::nullopt,
                  0,
                  {{100 * q, 130 * q}, {130 * q, 160 * q}, {160 * q, 190 * q}}},
        // 1 ms over 3 frames: no whole number of ns per frame (3333.33, 6666.67 units).
        StampCase{"LacedBlockDurationUneven",
                  0,
                  0,
                  {{100, 0}, {100, 0}, {100, 0, 1}},
                  std::nullopt,
                  0,
                  {{100 * q, 100 * q + 3333}, {100 * q + 3333, 100 * q + 6667}, {100 * q + 6667, 101 * q}}},
        StampCase{"LacedAtTheEndWithoutDuration",
                  0,
                  0,
                  {{100, 0}, {100, 0}},
                  std::nullopt,
                  0,
                  {{100 * q, kUnset}, {100 * q, kUnset}}},
        StampCase{"LacedBeforeAnEarlierBlock",
                  0,
                  0,
                  {{100, 0}, {100, 0}},
                  FrameSpec{100, -5},
                  0,
                  {{100 * q, kUnset}, {100 * q, kUnset}}}),
    [](const ::testing::TestParamInfo<StampCase>& param) { return std::string(param.param.name); });

TEST(FrameStamps, ScalesThatAreNoMultipleOf100RoundEachFrameOnItsOwn) {
  // mkvmerge's scale for 44.1 kHz audio: frames of 1152 samples are about 1152 ticks apart.
  TrackEntry track;
  std::vector<PendingFrame> block(1);
  block[0].clusterTimecode = 26462908;
  block[0].relativeTimecode = 0;
  StampBlock(block, TrackTiming::Of(track, 22674), NextFrameTime{26462908, 1152}, 0);
  EXPECT_EQ(block[0].start, 6000199760);          // 600.019975992 s
  EXPECT_EQ(block[0].stop, 6000199760 + 261204);  // 1152 x 22674 ns later, rounded on its own
}

}  // namespace
