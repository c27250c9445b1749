// When a pin's seeking hooks move the reader: positions clamped to the duration, and a start
// and a stop given in one SetPositions moving it once.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "filter/seek_positions.h"

namespace {

constexpr int64_t kSecond = 10000000;
constexpr int64_t kDuration = 10 * kSecond;

enum class Hook { kBegin, kStart, kStop };

struct Step {
  Hook hook;
  int64_t start = 0, stop = 0;            // the positions the platform's part stored
  bool moves = false;                     // kStart, kStop: the reader is to move
  int64_t movedStart = 0, movedStop = 0;  // the positions after clamping
};

struct SeekCase {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name; }

class SeekPositionsCase : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekPositionsCase, MoveTheReaderOnceToClampedPositions) {
  SeekPositions positions;
  int i = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(i++);
    int64_t start = step.start;
    int64_t stop = step.stop;
    switch (step.hook) {
      case Hook::kBegin:
        positions.BeginSetPositions();
        continue;
      case Hook::kStart:
        EXPECT_EQ(positions.StartChanged(start, stop, kDuration), step.moves);
        break;
      case Hook::kStop:
        positions.StopChanged(start, stop, kDuration);
        EXPECT_TRUE(step.moves);
        break;
    }
    EXPECT_EQ(start, step.movedStart);
    EXPECT_EQ(stop, step.movedStop);
  }
}

constexpr int64_t s5 = 5 * kSecond, s8 = 8 * kSecond, s12 = 12 * kSecond;

INSTANTIATE_TEST_SUITE_P(
    Cases, SeekPositionsCase,
    ::testing::Values(
        SeekCase{
            "StartAndStopTogetherMoveOnce",
            {{Hook::kBegin}, {Hook::kStop, s5, s8, true, s5, s8}, {Hook::kStart, s5, s8, false, s5, s8}}},
        SeekCase{"StartAloneMoves", {{Hook::kBegin}, {Hook::kStart, s5, s8, true, s5, s8}}},
        SeekCase{"StartBeyondTheDurationIsClamped",
                 {{Hook::kBegin}, {Hook::kStart, s12, kDuration, true, kDuration, kDuration}}},
        SeekCase{"StopClampsBothAndTheStartFollowsWithoutMoving",
                 {{Hook::kBegin},
                  {Hook::kStop, s12, s12, true, kDuration, kDuration},
                  {Hook::kStart, kDuration, kDuration, false, kDuration, kDuration}}},
        // Positions 0 and 0 are what nothing has moved to yet: the start's hook moves again.
        SeekCase{"AStopAtZeroLeavesTheStartToMove",
                 {{Hook::kBegin}, {Hook::kStop, 0, 0, true, 0, 0}, {Hook::kStart, 0, 0, true, 0, 0}}}));

TEST(SeekPositions, APinStartsWithTheDurationAsItsStop) {
  EXPECT_EQ(SeekPositions::InitialStop(kDuration), kDuration);
  EXPECT_EQ(SeekPositions::InitialStop(0), SeekPositions::kNoStop);
}

}  // namespace
