// Where each track starts after a seek with preroll: frames before the base go unless their
// track has a SeekPreRoll and they belong to the block that covers target - preroll or a later
// one; laced frames go with their block.
#include <gtest/gtest.h>

#include "demux/track_starts.h"

namespace {

constexpr uint64_t kScale = 1000000;  // a tick is 1 ms

FrameEntry Frame(uint64_t track, int64_t relative, uint64_t position, bool blockStart = true) {
  FrameEntry frame;
  frame.track = track;
  frame.trackFlags = (blockStart ? FrameEntry::BlockStartFlag | FrameEntry::KeyFlag : 0) | FrameEntry::KeyKnownFlag;
  frame.relativeTimecode = blockStart ? relative : 0;
  frame.framePosition = position;
  frame.frameSize = 1;
  return frame;
}

std::vector<uint64_t> Positions(const FrameList& frames) {
  std::vector<uint64_t> out;
  for (const FrameEntry& f : frames) out.push_back(f.framePosition);
  return out;
}

TEST(TrackStarts, APrerollTrackStartsWithTheBlockCoveringTargetMinusPrerollTheOthersAtTheBase) {
  // Cluster at 1000 ms: audio 2 (preroll 80 ms) every 20 ms, audio 3 (none), then the video
  // keyframe chosen for the target 1200 ms at position 500, the base.
  FrameList frames;
  uint64_t position = 100;
  for (int64_t t = 0; t < 200; t += 20) {
    frames.push_back(Frame(2, t, position++));
    frames.push_back(Frame(3, t, position++));
  }
  frames.push_back(Frame(1, 200, 500));
  frames.push_back(Frame(2, 200, 501));
  frames.push_back(Frame(3, 200, 502));
  TrackStarts starts(500, 1200 * kScale, {{2, 80 * kScale}}, kScale);
  starts.Apply(frames, 1000);
  // 1100 ends where 1120 begins: 1120 is the block that covers 1120.
  EXPECT_EQ(Positions(frames), (std::vector<uint64_t>{112, 114, 116, 118, 500, 501, 502}));
  EXPECT_FALSE(starts.Active());

  // Past the base nothing goes.
  FrameList later = {Frame(3, 0, 600), Frame(2, 0, 601)};
  starts.Apply(later, 1300);
  EXPECT_EQ(later.size(), 2u);
}

TEST(TrackStarts, TheLastBlockOfAClusterBeforeTheBaseIsTakenToCoverItsTrackStart) {
  // A Cluster that ends with audio at 1100 ms, before the target's preroll start 1120 ms: the
  // next Cluster may begin after 1120, so that block starts the track, and all after it stay.
  FrameList first = {Frame(2, 0, 10), Frame(1, 0, 11), Frame(2, 50, 12), Frame(2, 100, 13)};
  TrackStarts starts(100, 1200 * kScale, {{2, 80 * kScale}}, kScale);
  starts.Apply(first, 1000);
  EXPECT_EQ(Positions(first), (std::vector<uint64_t>{13}));
  EXPECT_TRUE(starts.Active());
  FrameList second = {Frame(2, 0, 50), Frame(1, 10, 51), Frame(2, 20, 52), Frame(1, 90, 100)};
  starts.Apply(second, 1110);
  EXPECT_EQ(Positions(second), (std::vector<uint64_t>{50, 52, 100}));
}

TEST(TrackStarts, LacedFramesGoAndStayWithTheirBlock) {
  FrameList frames = {Frame(2, 0, 1),  Frame(2, 0, 2, false), Frame(2, 0, 3, false),
                      Frame(2, 60, 4), Frame(2, 0, 5, false), Frame(1, 100, 9)};
  TrackStarts starts(9, 1160 * kScale, {{2, 80 * kScale}}, kScale);
  starts.Apply(frames, 1000);
  EXPECT_EQ(Positions(frames), (std::vector<uint64_t>{4, 5, 9}));
}

TEST(TrackStarts, ATargetWithinThePrerollKeepsEveryFrameOfThePrerollTrack) {
  FrameList frames = {Frame(2, 0, 1), Frame(3, 0, 2), Frame(2, 20, 3), Frame(1, 40, 4)};
  TrackStarts starts(4, 40 * kScale, {{2, 80 * kScale}}, kScale);
  starts.Apply(frames, 0);
  EXPECT_EQ(Positions(frames), (std::vector<uint64_t>{1, 3, 4}));
}

}  // namespace
