// A track's blocks gathered from published Clusters as a pin's delivery loop takes them: laced
// blocks, other tracks' frames in between, blocks that end a Cluster and are stamped from the
// next one, lost data marking the next block, the batches a long block goes out in, stripped
// headers put back, and the blocks a stop drops.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "demux/track_blocks.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"
#include "support/frame_bytes.h"

namespace vexa::test {
namespace {

constexpr int64_t q = 10000;  // 100-ns units per tick at TimecodeScale 1000000
constexpr int64_t kUnset = PendingFrame::kUnsetStop;
constexpr uint64_t kTrack = 1;

struct Frame {
  uint64_t track;
  int16_t relativeTimecode;  // 0 on a laced block's further frames, as the reader gives them
  bool blockStart = true;    // false: a further frame of the block before it (lacing)
  uint32_t size = 10;
};

struct Cluster {
  int64_t timecode;
  std::vector<Frame> frames;
  std::vector<uint32_t> gaps = {};
  bool continues = false;  // the Cluster goes on in the next record
};

std::unique_ptr<ClusterBuffer> MakeCluster(const Cluster& c) {
  auto buffer = std::make_unique<ClusterBuffer>();
  buffer->clusterTimecode = c.timecode;
  buffer->gaps = c.gaps;
  buffer->continues = c.continues;
  for (const Frame& f : c.frames) {
    FrameEntry entry;
    entry.track = f.track;
    entry.trackFlags = f.blockStart ? FrameEntry::BlockStartFlag : 0;
    entry.relativeTimecode = f.relativeTimecode;
    entry.frameSize = f.size;
    buffer->frames.push_back(entry);
  }
  return buffer;
}

TrackEntry PlainTrack() {
  TrackEntry track;
  track.TrackNumber.value = kTrack;
  return track;
}

struct Stamped {
  int64_t start;
  int64_t stop;
  bool afterGap = false;
  bool operator==(const Stamped&) const = default;
};
void PrintTo(const Stamped& s, std::ostream* out) {
  *out << "{" << s.start << ", " << s.stop << (s.afterGap ? ", after a gap}" : "}");
}

struct Delivered {
  std::vector<std::vector<Stamped>> blocks;
  size_t clustersWalked = 0;
};

// The blocks as the pin's loop takes them: each cluster walked for its whole blocks, until the
// stop says nothing more can come; then the block still in hand, at the end of stream.
Delivered Deliver(TrackBlocks& blocks, const std::vector<Cluster>& clusters, const DeliveryWindow& window) {
  Delivered out;
  auto take = [&] {
    std::vector<Stamped> block;
    for (const PendingFrame& f : blocks.Block()) block.push_back({f.start, f.stop, f.afterGap});
    out.blocks.push_back(block);
    blocks.Clear();
  };
  blocks.Restart();
  for (uint32_t i = 0; i < clusters.size(); ++i) {
    const auto buffer = MakeCluster(clusters[i]);
    while (blocks.NextBlock(*buffer, i, window)) take();
    out.clustersWalked = i + 1;
    blocks.LeaveCluster();
    if (blocks.DoneAfter(*buffer, i)) break;
  }
  if (blocks.LastBlock(window)) take();
  blocks.Clear();
  return out;
}

struct CollectCase {
  const char* name;
  std::vector<Cluster> clusters;
  std::vector<std::vector<Stamped>> expected;
  DeliveryWindow window = {};
  size_t clustersWalked = 0;  // 0: all of them
};
void PrintTo(const CollectCase& c, std::ostream* out) { *out << c.name; }

class TrackBlocksCollect : public ::testing::TestWithParam<CollectCase> {};

TEST_P(TrackBlocksCollect, GatherWholeBlocksOfTheTrack) {
  const CollectCase& c = GetParam();
  const TrackEntry track = PlainTrack();
  std::vector<std::pair<int64_t, int64_t>> reported;
  TrackBlocks blocks(track, 1000000, [&](int64_t cluster, int64_t relative) {
    reported.push_back({cluster, relative});
  });
  const Delivered delivered = Deliver(blocks, c.clusters, c.window);
  EXPECT_EQ(delivered.blocks, c.expected);
  const size_t walked = c.clustersWalked != 0 ? c.clustersWalked : c.clusters.size();
  EXPECT_EQ(delivered.clustersWalked, walked);
  // Every block of the track walked over is reported once, as its first frame is taken, with
  // its own Cluster's Timecode: a laced block's further frames, which carry no time, are not.
  std::vector<std::pair<int64_t, int64_t>> blockStarts;
  for (size_t i = 0; i < walked; ++i)
    for (const Frame& f : c.clusters[i].frames)
      if (f.track == kTrack && f.blockStart) blockStarts.push_back({c.clusters[i].timecode, f.relativeTimecode});
  EXPECT_EQ(reported, blockStarts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackBlocksCollect,
    ::testing::Values(CollectCase{"UnlacedBlocks",
                                  {{0, {{1, 0}, {1, 40}, {1, 80}}}},
                                  {{{0, 40 * q}}, {{40 * q, 80 * q}}, {{80 * q, kUnset}}}},
                      CollectCase{"LacedBlockSharesTheTimeToTheNextBlock",
                                  {{0, {{1, 0}, {1, 0, false}, {1, 0, false}, {1, 60}}}},
                                  {{{0, 20 * q}, {20 * q, 40 * q}, {40 * q, 60 * q}}, {{60 * q, kUnset}}}},
                      CollectCase{"OtherTracksInBetween",
                                  {{0, {{2, 0}, {1, 0}, {2, 10}, {3, 20}, {1, 40}, {2, 50}}}},
                                  {{{0, 40 * q}}, {{40 * q, kUnset}}}},
                      CollectCase{"BlockEndingAClusterIsStampedFromTheNext",
                                  {{0, {{1, 0}, {2, 10}}}, {100, {{2, 0}, {1, 20}}}},
                                  {{{0, 120 * q}}, {{120 * q, kUnset}}}},
                      CollectCase{"LacedBlockEndingACluster",
                                  {{0, {{1, 0}, {1, 0, false}}}, {50, {{1, 0}}}},
                                  {{{0, 25 * q}, {25 * q, 50 * q}}, {{50 * q, kUnset}}}},
                      CollectCase{"ClusterWithoutTheTrackInBetween",
                                  {{0, {{1, 0}}}, {40, {{2, 0}, {2, 20}}}, {80, {{1, 5}}}},
                                  {{{0, 85 * q}}, {{85 * q, kUnset}}}},
                      CollectCase{"LostDataMarksTheNextBlocksFirstFrame",
                                  {{0, {{1, 0}, {2, 10}, {1, 20}, {1, 0, false}, {1, 60}}, {1}},
                                   {100, {{1, 0}}, {0}}},
                                  {{{0, 20 * q}},
                                   {{20 * q, 40 * q, true}, {40 * q, 60 * q}},
                                   {{60 * q, 100 * q}},
                                   {{100 * q, kUnset, true}}}},
                      CollectCase{"StopDropsTheBlocksAtOrAfterIt",
                                  {{0, {{1, 0}, {1, 40}, {1, 80}}}, {100, {{1, 0}}}, {200, {{1, 0}}}},
                                  {{{0, 40 * q}}},
                                  {0, 40 * q, 1000 * q},
                                  2},
                      // Stored in decoding order: a block shown before the stop may follow the first one past
                      // it, in that cluster or the next; the stream ends after the next.
                      CollectCase{"BlocksBeforeTheStopStoredAfterItStillGo",
                                  {{0, {{1, 0}, {1, 80}, {1, 40}}}, {100, {{1, -50}}}, {200, {{1, -150}}}},
                                  {{{0, 80 * q}}, {{40 * q, 50 * q}}, {{50 * q, kUnset}}},
                                  {0, 60 * q, 1000 * q},
                                  2},
                      // A seek into a large Cluster may hand it on in two records: the stop's
                      // next Cluster is still the one after both.
                      CollectCase{"AClusterInTwoRecordsCountsOnceForTheStop",
                                  {{0, {{1, 0}, {1, 80}}, {}, true},
                                   {0, {{1, 40}}},
                                   {100, {{1, -50}}},
                                   {200, {{1, -150}}}},
                                  {{{0, 80 * q}}, {{40 * q, 50 * q}}, {{50 * q, kUnset}}},
                                  {0, 60 * q, 1000 * q},
                                  3},
                      CollectCase{"TimesAndTheStopCountFromTheSegmentsStart",
                                  {{0, {{1, 0}, {1, 30}, {1, 40}}}},
                                  {{{-10 * q, 20 * q}}, {{20 * q, 30 * q}}},
                                  {10 * q, 40 * q, 1000 * q}},
                      CollectCase{"AStopAtTheDurationCutsNothing",
                                  {{0, {{1, 0}, {1, 40}, {1, 80}}}},
                                  {{{0, 40 * q}}, {{40 * q, 80 * q}}, {{80 * q, kUnset}}},
                                  {0, 40 * q, 40 * q}}));

TEST(TrackBlocks, RestartForgetsTheBlockInHandAndWhereTheClusterWasLeft) {
  const TrackEntry track = PlainTrack();
  TrackBlocks blocks(track, 1000000);
  const auto first = MakeCluster({0, {{1, 0}, {1, 40}, {1, 80}}});
  while (blocks.NextBlock(*first, 0, {})) blocks.Clear();  // the block at 80 ends the cluster
  EXPECT_FALSE(blocks.Empty());
  blocks.Restart();
  EXPECT_TRUE(blocks.Empty());
  // A run starts again at the first frame of its first cluster.
  ASSERT_TRUE(blocks.NextBlock(*first, 0, {}));
  ASSERT_EQ(blocks.Block().size(), 1u);
  EXPECT_EQ(blocks.Block()[0].relativeTimecode, 0);
}

TEST(TrackBlocks, ALongBlockGoesOutInBatchesTheAllocatorCanHold) {
  const struct {
    long granted;
    size_t batch;
  } sizes[] = {{0, 32}, {-1, 32}, {1, 1}, {10, 10}, {32, 32}, {64, 32}};
  for (const auto& s : sizes) EXPECT_EQ(TrackBlocks::BatchSize(s.granted), s.batch) << s.granted;

  const TrackEntry track = PlainTrack();
  TrackBlocks blocks(track, 1000000);
  Cluster cluster{0, {{1, 0}}};
  for (int i = 1; i < 33; ++i) cluster.frames.push_back({1, 0, false});
  cluster.frames.push_back({1, 99});
  const auto buffer = MakeCluster(cluster);
  ASSERT_TRUE(blocks.NextBlock(*buffer, 0, {}));
  std::vector<size_t> batches;
  int64_t expectedStart = 0;
  for (auto batch = blocks.NextBatch(10); !batch.empty(); batch = blocks.NextBatch(10)) {
    batches.push_back(batch.size());
    // In order, none twice, none left out.
    for (const PendingFrame& f : batch) EXPECT_EQ(f.start, std::exchange(expectedStart, f.stop));
  }
  EXPECT_EQ(batches, (std::vector<size_t>{10, 10, 10, 3}));
  EXPECT_EQ(expectedStart, 99 * q);
  // The next block is handed out from its first frame.
  blocks.Clear();
  EXPECT_FALSE(blocks.NextBlock(*buffer, 0, {}));
  EXPECT_EQ(blocks.NextBatch(10).size(), 1u);
}

TEST(TrackBlocks, PrerollIsBeforeTheSegmentOrWhereARestartPlaysFrom) {
  const struct {
    int64_t start, playStart, segmentStart;
    bool preroll;
  } cases[] = {
      {-1, 0, 0, true},   {0, 0, 0, false},    {-10, 0, 50, true},  // a seek's frames before its target
      {5, 60, 50, true},  {10, 60, 50, false},                      // a restart within the segment
      {0, 20, 50, false},                                           // a play start before the segment
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPreroll(c.start, c.playStart, c.segmentStart), c.preroll)
        << c.start << " " << c.playStart << " " << c.segmentStart;
}

// A frame source that serves every frame from its Cluster's held bytes, recording which.
class HeldSource final : public IFrameSource {
 public:
  explicit HeldSource(Bytes stored) : stored(std::move(stored)) {}
  ULONG ReadFrame(const FrameEntry& frame, BYTE* buffer, const ClusterBytes* held) override {
    heldSeen.push_back(held);
    if (frame.frameSize != stored.size()) return 0;
    std::copy(stored.begin(), stored.end(), buffer);
    return static_cast<ULONG>(stored.size());
  }
  bool ReadFrameBytes(const FrameEntry& frame, std::vector<BYTE>& bytes, const ClusterBytes* held) override {
    heldSeen.push_back(held);
    if (frame.frameSize != stored.size()) return false;
    bytes = stored;
    return true;
  }
  std::vector<const ClusterBytes*> heldSeen;

 private:
  Bytes stored;
};

TrackEntry StrippedTrack(const Bytes& prefix) {
  EbmlWriter entry;
  entry.UInt(ids::kTrackNumber, kTrack)
      .String(ids::kCodecId, "V_MPEG4/ISO/AVC")
      .Master(
          ids::kContentEncodings,
          EbmlWriter().Master(
              ids::kContentEncoding,
              EbmlWriter().Master(
                  ids::kContentCompression,
                  EbmlWriter().UInt(ids::kContentCompAlgo, 3).Binary(ids::kContentCompSettings, prefix))));
  const Bytes bytes = EbmlWriter().Master(TrackEntry::kId, entry).Data();
  EbmlSource source(bytes);
  TrackEntry track;
  EXPECT_TRUE(source.Input().ReadHeader(track.header));
  EXPECT_TRUE(Load(track, source.Input()));
  return track;
}

TEST(TrackBlocks, FramesComeWithTheirStrippedHeaderFromTheirOwnClustersBytes) {
  const Bytes prefix = {0, 0, 0, 1};
  const Bytes stored = {0x67, 0x42, 0x00, 0x1E, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x38};
  const TrackEntry track = StrippedTrack(prefix);
  TrackBlocks blocks(track, 1000000);
  HeldSource source(stored);
  // The block ends its cluster: it is read after the next cluster is looked at, from the bytes
  // of its own.
  const auto first = MakeCluster({0, {{1, 0}}});
  first->bytes = SharedClusterBytes::Own();
  const auto second = MakeCluster({40, {{1, 0}}});
  second->bytes = SharedClusterBytes::Own();
  EXPECT_FALSE(blocks.NextBlock(*first, 0, {}));
  blocks.LeaveCluster();
  ASSERT_TRUE(blocks.NextBlock(*second, 1, {}));
  const PendingFrame& frame = blocks.Block()[0];

  const Bytes whole = Concat({prefix, stored});
  Bytes sample(whole.size(), 0xEE);
  size_t length = 0;
  ASSERT_EQ(blocks.ReadFrame(source, frame, sample.data(), sample.size(), &length),
            TrackDecoder::Result::kOk);
  EXPECT_EQ(Bytes(sample.begin(), sample.begin() + static_cast<long>(length)), whole);
  EXPECT_EQ(blocks.ReadFrame(source, frame, sample.data(), whole.size() - 1, &length),
            TrackDecoder::Result::kNoRoom);
  // A whole frame, as the start-code cutting reads it, keeps its stripped header too.
  Bytes read;
  ASSERT_EQ(blocks.ReadWholeFrame(source, frame, read, whole.size()), TrackDecoder::Result::kOk);
  EXPECT_EQ(read, whole);
  EXPECT_EQ(blocks.ReadWholeFrame(source, frame, read, whole.size() - 1), TrackDecoder::Result::kNoRoom);
  for (const ClusterBytes* held : source.heldSeen) EXPECT_EQ(held, first->bytes.get());
}

}  // namespace
}  // namespace vexa::test
