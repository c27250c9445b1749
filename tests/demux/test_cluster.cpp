// Cluster and block reading: frame flags, the four lacing modes, malformed blocks, BlockGroup
// values, the walk from Cluster to Cluster and Clusters of unknown size.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "demux/cluster.h"
#include "demux/matroska_file.h"
#include "support/demux_fixture.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

constexpr uint32_t kTags = demux_ids::kTags;
constexpr uint32_t kCues = demux_ids::kCues;

// Reads the Cluster at position 0 of bytes.
struct ClusterRead {
  explicit ClusterRead(const Bytes& bytes) : source(bytes), state(frames) {
    EXPECT_TRUE(source.Attach());
    state.damage = &damage;
    state.gaps = &gaps;
    ok = source.File().Clusters().ReadClusterAt(0, state);
  }
  DemuxSource source;
  FrameList frames;
  ClusterDamage damage;
  FrameGaps gaps;
  ClusterReadState state;
  bool ok = false;
};

// A Cluster holding one SimpleBlock whose data is given raw.
Bytes ClusterWithRawBlock(const Bytes& blockData, uint32_t blockId = ids::kSimpleBlock) {
  EbmlWriter w;
  w.OpenCluster(0).Element(blockId, blockData).Close();
  return w.Data();
}

// Builders for the writer's records, setting only what a case needs.
Block OneFrame(size_t size = 3) { return MakeBlock(1, 0, false, {Pattern(size)}); }
MasterOptions DeclaredSize(uint64_t size) {
  MasterOptions options;
  options.declaredSize = size;
  return options;
}
BlockGroupOptions GroupDuration(uint64_t duration) {
  BlockGroupOptions options;
  options.duration = duration;
  return options;
}
BlockGroupOptions GroupReference(int64_t reference) {
  BlockGroupOptions options;
  options.references = {reference};
  return options;
}

TEST(BlockFlags, SimpleBlocksAndBlockGroups) {
  EbmlWriter w;
  w.OpenCluster(100);
  w.SimpleBlock(MakeBlock(1, -5, true, {Pattern(10)}));
  w.SimpleBlock(MakeBlock(2, 7, false, {Pattern(11)}));
  w.BlockGroup(MakeBlock(1, 9, false, {Pattern(12)}), GroupReference(-40));
  w.BlockGroup(MakeBlock(1, 11, false, {Pattern(13)}));
  // A track number above 16 bits is kept whole: it is not track 3.
  w.SimpleBlock(MakeBlock(0x10003, 12, true, {Pattern(14)}));
  w.Close();
  ClusterRead read(w.Data());
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(read.frames.size(), 5u);
  EXPECT_EQ(read.state.Timecode.value, 100u);

  const FrameEntry& key = read.frames[0];
  EXPECT_EQ(key.relativeTimecode, -5);
  EXPECT_EQ(key.TrackNumber(), 1u);
  EXPECT_EQ(key.trackFlags, FrameEntry::KeyFlag | FrameEntry::BlockStartFlag | FrameEntry::KeyKnownFlag);
  EXPECT_TRUE(key.SyncPoint());

  const FrameEntry& delta = read.frames[1];
  EXPECT_EQ(delta.TrackNumber(), 2u);
  EXPECT_EQ(delta.trackFlags, FrameEntry::BlockStartFlag | FrameEntry::KeyKnownFlag);
  EXPECT_FALSE(delta.SyncPoint());

  const FrameEntry& referenced = read.frames[2];
  EXPECT_EQ(referenced.TrackNumber(), 1u);
  EXPECT_EQ(referenced.trackFlags, FrameEntry::BlockStartFlag | FrameEntry::KeyKnownFlag);
  EXPECT_FALSE(referenced.SyncPoint());

  const FrameEntry& unreferenced = read.frames[3];
  EXPECT_EQ(unreferenced.TrackNumber(), 1u);
  EXPECT_EQ(unreferenced.trackFlags, FrameEntry::BlockStartFlag);
  EXPECT_TRUE(unreferenced.SyncPoint());

  EXPECT_EQ(read.frames[4].TrackNumber(), 0x10003u);
  EXPECT_EQ(read.frames[4].frameSize, 14u);
}

TEST(BlockFlags, PositionsAndSizesMatchTheBytes) {
  EbmlWriter w;
  w.OpenCluster(0);
  std::vector<FrameSpan> expected;
  for (int i = 0; i < 4; ++i) {
    Block block =
        MakeBlock(1, static_cast<int16_t>(i * 10), i == 0, {Pattern(100 + i, static_cast<uint8_t>(i))});
    block.trackLength = i % 2 ? 2 : 1;
    w.SimpleBlock(block);
    expected.push_back(w.LastFrames()[0]);
  }
  w.Close();
  ClusterRead read(w.Data());
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(read.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read.frames[i].framePosition, expected[i].offset);
    EXPECT_EQ(read.frames[i].frameSize, expected[i].size);
  }
}

TEST(BlockGroupValues, DurationOnLastLacedFrameOnly) {
  EbmlWriter w;
  w.OpenCluster(0);
  w.BlockGroup(MakeBlock(1, 0, true, {Pattern(5), Pattern(6), Pattern(7)}, Lacing::kXiph), GroupDuration(42));
  w.Close();
  ClusterRead read(w.Data());
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(read.frames.size(), 3u);
  EXPECT_EQ(read.frames[0].blockDuration, 0u);
  EXPECT_EQ(read.frames[1].blockDuration, 0u);
  EXPECT_EQ(read.frames[2].blockDuration, 42u);
  // Only the first frame of a laced block starts it; the later ones carry timecode 0.
  EXPECT_TRUE(read.frames[0].Has(FrameEntry::BlockStartFlag));
  EXPECT_FALSE(read.frames[1].Has(FrameEntry::BlockStartFlag));
  EXPECT_EQ(read.frames[1].relativeTimecode, 0);
}

TEST(BlockGroupValues, OnlyABlockThatAddedFramesGetsItsFixUps) {
  // A sync point from a BlockGroup without ReferenceBlock, then a block that adds no frame: a
  // group without a Block, a SimpleBlock or a group cut off by the end of the file. The group's
  // values and the SimpleBlock's key state belong to their own block, not to the frame before.
  struct Case {
    const char* name;
    std::function<void(EbmlWriter&)> write;
  };
  const std::vector<Case> cases = {
      {"GroupWithoutBlock",
       [](EbmlWriter& w) {
         w.Open(ids::kBlockGroup).SInt(ids::kReferenceBlock, -1).UInt(ids::kBlockDuration, 9).Close();
       }},
      {"SimpleBlockCutOff",
       [](EbmlWriter& w) {
         w.Header(ids::kSimpleBlock, 500).Raw({0x81, 0, 0, 0x00}).Raw(Pattern(40));
       }},
      {"GroupBlockCutOff",
       [](EbmlWriter& w) {
         w.Open(ids::kBlockGroup, MasterOptions::Declared(600))
             .SInt(ids::kReferenceBlock, -1)
             .UInt(ids::kBlockDuration, 9);
         w.Header(ids::kBlock, 500).Raw({0x81, 0, 0, 0x00}).Raw(Pattern(40));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EbmlWriter w;
    w.OpenCluster(0, DeclaredSize(1000));
    w.BlockGroup(OneFrame(5));
    c.write(w);
    while (w.Depth() > 0) w.Close();
    ClusterRead read(w.Data());
    EXPECT_TRUE(read.ok);
    ASSERT_EQ(read.frames.size(), 1u);
    EXPECT_FALSE(read.frames[0].Has(FrameEntry::KeyKnownFlag));
    EXPECT_TRUE(read.frames[0].SyncPoint());
    EXPECT_EQ(read.frames[0].blockDuration, 0u);
  }
}

struct LacingCase {
  const char* name;
  Lacing lacing;
  std::vector<size_t> sizes;
};
void PrintTo(const LacingCase& c, std::ostream* out) { *out << c.name; }

class Lacings : public ::testing::TestWithParam<LacingCase> {};

TEST_P(Lacings, FramesLieBackToBackAsWritten) {
  const LacingCase& c = GetParam();
  Block block = MakeBlock(2, 33, true, {}, c.lacing);
  for (size_t i = 0; i < c.sizes.size(); ++i)
    block.frames.push_back(Pattern(c.sizes[i], static_cast<uint8_t>(i)));
  EbmlWriter w;
  w.OpenCluster(0).SimpleBlock(block);
  const std::vector<FrameSpan> spans = w.LastFrames();
  w.Close();
  ClusterRead read(w.Data());
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(read.frames.size(), c.sizes.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.frames[i].framePosition, spans[i].offset);
    EXPECT_EQ(read.frames[i].frameSize, spans[i].size);
    EXPECT_EQ(read.frames[i].TrackNumber(), 2u);
    EXPECT_EQ(read.frames[i].relativeTimecode, i == 0 ? 33 : 0);
    // The key bit of a SimpleBlock covers every frame laced into it.
    EXPECT_TRUE(read.frames[i].Has(FrameEntry::KeyFlag));
    EXPECT_TRUE(read.frames[i].Has(FrameEntry::KeyKnownFlag));
    EXPECT_TRUE(read.frames[i].SyncPoint());
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, Lacings,
    ::testing::Values(LacingCase{"None", Lacing::kNone, {300}}, LacingCase{"NoneEmpty", Lacing::kNone, {0}},
                      LacingCase{"XiphLong", Lacing::kXiph, {600, 255, 0, 1000, 7}},
                      LacingCase{"Xiph33", Lacing::kXiph, std::vector<size_t>(33, 3)},
                      LacingCase{"XiphMax", Lacing::kXiph, std::vector<size_t>(256, 3)},
                      LacingCase{"Fixed", Lacing::kFixed, {64, 64, 64}},
                      LacingCase{"FixedMax", Lacing::kFixed, std::vector<size_t>(256, 2)},
                      LacingCase{"EbmlUpDown", Lacing::kEbml, {500, 20, 9000, 9000, 1, 70000}},
                      LacingCase{"EbmlTwo", Lacing::kEbml, {1, 2}},
                      LacingCase{"EbmlMax", Lacing::kEbml, std::vector<size_t>(256, 5)}),
    [](const ::testing::TestParamInfo<LacingCase>& param) { return std::string(param.param.name); });

// Lace headers written byte by byte: track 1, timecode 0, flags, then the lacing header.
TEST(LaceBytes, TheDocumentedExamples) {
  struct Case {
    const char* name;
    Bytes header;
    size_t dataSize;
    std::vector<uint64_t> sizes;
  };
  const std::vector<Case> cases = {
      {"Xiph", {0x81, 0, 0, 0x02, 2, 255, 255, 10, 7}, 600, {520, 7, 73}},
      {"Fixed", {0x81, 0, 0, 0x04, 3}, 1001, {250, 250, 250, 250}},
      {"Ebml", {0x81, 0, 0, 0x06, 2, 0x81, 0xC1}, 10, {1, 3, 6}},
      // A two-byte difference: 0x5F 0xFF is 8191, that is +0.
      {"EbmlTwoByteDifference", {0x81, 0, 0, 0x06, 2, 0x84, 0x5F, 0xFF}, 20, {4, 4, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterRead read(ClusterWithRawBlock(Concat({c.header, Pattern(c.dataSize)})));
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.frames.size(), c.sizes.size());
    uint64_t position = read.frames[0].framePosition;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(read.frames[i].frameSize, c.sizes[i]);
      EXPECT_EQ(read.frames[i].framePosition, position);
      position += c.sizes[i];
    }
  }
}

// A malformed block is dropped, counted and marked as a gap, and leaves no frame of its own;
// the blocks before and after it in its Cluster all arrive, and no frame points outside its
// block. Each fault keeps its name up to the damage counts.
TEST(LaceBytes, MalformedBlocksCostOnlyThemselves) {
  struct Case {
    const char* name;
    Bytes data;
    BlockFault fault;
  };
  using F = BlockFault;
  const std::vector<Case> cases = {
      {"TrackNumberUnreadable", {0x00, 0, 0, 0x80, 1, 2, 3}, F::kTrackNumber},
      {"HeaderLongerThanBlock", {0x81, 0}, F::kTruncatedHeader},
      {"LaceCountMissing", {0x81, 0, 0, 0x02}, F::kNoLaceCount},
      {"LaceCountZero", Concat({{0x81, 0, 0, 0x02, 0}, Pattern(10)}), F::kZeroLaceCount},
      {"XiphSizesRunPastBlock", {0x81, 0, 0, 0x02, 1, 255, 255}, F::kLaceHeaderPastEnd},
      // The first size's varint reaches into the next block's ID.
      {"EbmlSizesRunPastBlock", {0x81, 0, 0, 0x06, 1}, F::kLaceHeaderPastEnd},
      {"EbmlLaceSizeUnreadable", Concat({{0x81, 0, 0, 0x06, 2, 0x81, 0x00}, Pattern(10)}), F::kLaceSizeUnreadable},
      {"EbmlNegativeSize", Concat({{0x81, 0, 0, 0x06, 2, 0x82, 0x80}, Pattern(20)}), F::kNegativeLaceSize},
      // 255 laces, and the second size read from the frame bytes, whose first byte is 0.
      {"LaceCount256NotEnoughFrameData", Concat({{0x81, 0, 0, 0x06, 255, 0x81}, Pattern(4)}), F::kLaceSizeUnreadable},
      {"FixedNothingLeft", {0x81, 0, 0, 0x04, 1}, F::kEmptyFixedLacing},
      {"XiphSizesExceedBlock", Concat({{0x81, 0, 0, 0x02, 1, 200}, Pattern(100)}), F::kLaceSizesOverrun},
      {"XiphSizesSumExceedsBlock", Concat({{0x81, 0, 0, 0x02, 2, 60, 60}, Pattern(100)}), F::kLaceSizesOverrun},
      {"EbmlFirstSizeExceedsBlock", Concat({{0x81, 0, 0, 0x06, 1, 0xC0}, Pattern(20)}), F::kLaceSizesOverrun},
      {"EbmlSumExceedsBlock", Concat({{0x81, 0, 0, 0x06, 2, 0x8A, 0xBF + 10}, Pattern(20)}), F::kLaceSizesOverrun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EbmlWriter w;
    w.OpenCluster(0);
    w.SimpleBlock(MakeBlock(3, 0, true, {Pattern(4)}));
    w.Element(ids::kSimpleBlock, c.data);
    w.SimpleBlock(MakeBlock(3, 10, true, {Pattern(5)}));
    // The same damage inside a BlockGroup drops the group.
    const uint64_t groupAt = w.Tell();
    w.Open(ids::kBlockGroup).Element(ids::kBlock, c.data).UInt(ids::kBlockDuration, 5).Close();
    w.BlockGroup(MakeBlock(3, 20, true, {Pattern(6)}));
    w.Close();
    ClusterRead read(w.Data());
    EXPECT_TRUE(read.ok);
    ASSERT_EQ(read.frames.size(), 3u);
    EXPECT_EQ(read.frames[0].frameSize, 4u);
    EXPECT_EQ(read.frames[1].frameSize, 5u);
    EXPECT_EQ(read.frames[1].relativeTimecode, 10);
    EXPECT_EQ(read.frames[2].frameSize, 6u);
    EXPECT_EQ(read.frames[2].blockDuration, 0u);  // the dropped group's duration stays with it
    EXPECT_EQ(read.damage.skippedBlocks, 2u);
    const auto fault = static_cast<BlockFault>(read.damage.lastBlockFault.load());
    EXPECT_EQ(fault, c.fault) << BlockFaultText(fault);
    EXPECT_EQ(read.damage.lastBlockFaultAt, groupAt);
    EXPECT_EQ(read.gaps, (FrameGaps{1, 2}));
    EXPECT_FALSE(read.state.broken);
  }
}

// The worker reads every block while the pins share the input: a block's header and all its
// lace sizes are read under one lock, not one a byte.
TEST(LaceBytes, ABlockIsReadUnderOneLock) {
  for (Lacing lacing : {Lacing::kNone, Lacing::kXiph, Lacing::kEbml, Lacing::kFixed}) {
    SCOPED_TRACE(static_cast<int>(lacing));
    Block block = MakeBlock(1, 0, true, {}, lacing);
    const size_t frameCount = lacing == Lacing::kNone ? 1 : 256;
    for (size_t i = 0; i < frameCount; ++i)
      block.frames.push_back(Pattern(lacing == Lacing::kFixed ? 300 : 300 + i));
    EbmlWriter w;
    w.SimpleBlock(block);
    int locks = 0;
    LockHooks hooks;
    hooks.lock = [](void* user) { ++*static_cast<int*>(user); };
    hooks.unlock = [](void*) {};
    hooks.user = &locks;
    EbmlSourceOptions options;
    options.hooks = &hooks;
    EbmlSource source(w.Data(), options);
    ASSERT_TRUE(source.Opened());
    BlockHeader header;
    ASSERT_TRUE(source.Input().ReadHeader(header.header));
    FrameList frames;
    locks = 0;
    ASSERT_EQ(ReadBlock(source.Input(), header, frames), BlockFault::kNone);
    EXPECT_EQ(locks, 1);
    ASSERT_EQ(frames.size(), frameCount);
    EXPECT_EQ(frames.back().frameSize, lacing == Lacing::kFixed ? 300 : 300 + frameCount - 1);
    EXPECT_EQ(frames.back().framePosition + frames.back().frameSize, w.Data().size());
  }
}

// A BlockGroup whose ReferenceBlock has no integer's size would pass its frame off as a
// keyframe: the group goes, the Cluster does not; so does a Timecode of such a size, which
// keeps the value it had.
TEST(LaceBytes, UnreadableValuesInAGroupOrCluster) {
  EbmlWriter w;
  w.OpenCluster(0);
  w.Open(ids::kBlockGroup)
      .Element(ids::kBlock, BlockPayload(MakeBlock(1, 0, false, {Pattern(3)})))
      .Element(ids::kReferenceBlock, Bytes(9, 0xFF))
      .Close();
  w.Element(ids::kTimecode, Bytes(9, 1));
  w.SimpleBlock(MakeBlock(1, 7, true, {Pattern(8)}));
  w.Close();
  ClusterRead read(w.Data());
  EXPECT_TRUE(read.ok);
  ASSERT_EQ(read.frames.size(), 1u);
  EXPECT_EQ(read.frames[0].frameSize, 8u);
  EXPECT_EQ(read.state.Timecode.value, 0u);
  EXPECT_EQ(read.damage.skippedBlocks, 1u);
  EXPECT_EQ(static_cast<BlockFault>(read.damage.lastBlockFault.load()), BlockFault::kGroupValue);
}

TEST(LaceBytes, BlockCutOffByTheEndOfTheFileYieldsNoFrame) {
  EbmlWriter w;
  w.OpenCluster(0, DeclaredSize(1000));
  w.SimpleBlock(MakeBlock(1, 0, true, {Pattern(50)}));
  w.Header(ids::kSimpleBlock, 500).Raw({0x81, 0, 0, 0x80}).Raw(Pattern(40)).Close();
  ClusterRead read(w.Data());
  // The Cluster still delivers what it holds completely.
  EXPECT_TRUE(read.ok);
  ASSERT_EQ(read.frames.size(), 1u);
  EXPECT_EQ(read.frames[0].frameSize, 50u);
}

TEST(ClusterLoad, ValuesAndItsEnd) {
  EbmlWriter w;
  w.OpenCluster(900).Crc32().UInt(0xAB, 77).UInt(0xA7, 5);
  w.SimpleBlock(OneFrame()).Close();
  w.Open(ids::kCluster).SimpleBlock(OneFrame()).Close();
  const uint64_t badTimecode = w.Tell();
  w.Open(ids::kCluster).UInt(ids::kTimecode, 0, 0).Close();  // a 0-byte Timecode
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Attach());
  FrameList frames;
  ClusterReadState state(frames);
  ASSERT_TRUE(source.File().Clusters().ReadClusterAt(0, state));
  EXPECT_EQ(state.PrevSize.value, 77u);
  EXPECT_EQ(state.Position.value, 5u);
  // A Cluster without Timecode keeps the one read before it into the same state.
  ASSERT_TRUE(source.File().ReadNextCluster(state));
  EXPECT_EQ(state.Timecode.value, 900u);
  EXPECT_EQ(frames.size(), 2u);
  // A value of a size the kind does not allow fails the Cluster.
  EXPECT_FALSE(source.File().Clusters().ReadClusterAt(badTimecode, state));
  // A Cluster with no frame fails; so does a position that holds no Cluster.
  EbmlWriter empty;
  empty.OpenCluster(5).Close().Void(3);
  DemuxSource emptySource(empty.Data());
  ASSERT_TRUE(emptySource.Attach());
  FrameList none;
  ClusterReadState emptyState(none);
  EXPECT_FALSE(emptySource.File().Clusters().ReadClusterAt(0, emptyState));
  EXPECT_EQ(emptyState.Timecode.value, 5u);
  EXPECT_FALSE(emptySource.File().Clusters().ReadClusterAt(empty.Data().size() - 5, emptyState));
}

// Walks the file's Clusters from the one at position 0 and returns each Cluster's Timecode.
std::vector<uint64_t> WalkClusters(const Bytes& bytes, std::vector<size_t>* framesPerCluster = nullptr) {
  DemuxSource source(bytes);
  EXPECT_TRUE(source.Attach());
  FrameList frames;
  ClusterReadState state(frames);
  std::vector<uint64_t> timecodes;
  bool ok = source.File().Clusters().ReadClusterAt(0, state);
  while (ok) {
    timecodes.push_back(state.Timecode.value);
    if (framesPerCluster) framesPerCluster->push_back(frames.size());
    frames.clear();
    ok = source.File().ReadNextCluster(state);
  }
  return timecodes;
}

TEST(ClusterWalk, StepsOverElementsBetweenClusters) {
  EbmlWriter w;
  w.OpenCluster(0).SimpleBlock(OneFrame()).Close();
  WriteCues(w, {{0, 0}});
  w.Void(20).Element(kTags, Pattern(30));
  w.OpenCluster(40).SimpleBlock(OneFrame()).SimpleBlock(OneFrame()).Close();
  w.OpenCluster(80).SimpleBlock(OneFrame()).Close();
  std::vector<size_t> counts;
  EXPECT_EQ(WalkClusters(w.Data(), &counts), (std::vector<uint64_t>{0, 40, 80}));
  EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 1}));
}

// Walks every Cluster from position 0; what the walk read comes from the source's counters.
FrameList WalkAllFrames(DemuxSource& source) {
  FrameList frames;
  ClusterReadState state(frames);
  FrameList all;
  bool ok = source.File().Clusters().ReadClusterAt(0, state);
  while (ok) {
    all.insert(all.end(), frames.begin(), frames.end());
    frames.clear();
    ok = source.File().ReadNextCluster(state);
  }
  return all;
}

// The walk reads block headers, not frames: frame bytes are read once, by ReadAt.
TEST(ClusterWalk, ReadsHeadersAndSkipsFrameBytes) {
  EbmlWriter w;
  for (int cluster = 0; cluster < 4; ++cluster) {
    w.OpenCluster(static_cast<uint64_t>(cluster) * 1000);
    for (int block = 0; block < 20; ++block) {
      w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(block * 40), block == 0, {Pattern(40000, block)}));
      w.SimpleBlock(MakeBlock(2, static_cast<int16_t>(block * 40), true, {Pattern(300, block + 1)}));
    }
    w.Close();
  }
  const Bytes& bytes = w.Data();
  DemuxSource source(bytes);
  ASSERT_TRUE(source.Attach());
  const FrameList frames = WalkAllFrames(source);
  ASSERT_EQ(frames.size(), 4u * 40);
  const ULONGLONG walked = source.Reader().BytesRequested();
  EXPECT_LE(source.Reader().SyncReadCalls(), frames.size() + 4);  // about one read per block
  EXPECT_LT(walked, frames.size() * 64);

  ULONGLONG framed = 0;
  for (const FrameEntry& frame : frames) {
    Bytes read(frame.frameSize);
    ASSERT_EQ(source.File().Input().ReadAt(read.data(), static_cast<ULONG>(read.size()), frame.framePosition),
              frame.frameSize);
    ASSERT_TRUE(
        std::equal(read.begin(), read.end(), bytes.begin() + static_cast<ptrdiff_t>(frame.framePosition)));
    framed += frame.frameSize;
  }
  EXPECT_LT(walked + framed, bytes.size() + bytes.size() / 100);
}

// Whether the Cluster's memory holds the frame, with the file's bytes.
bool HoldsFileBytes(const ClusterBytes& memory, const FrameEntry& frame, const Bytes& file) {
  const uint8_t* held = memory.Find(frame.framePosition, frame.frameSize);
  return held != nullptr &&
         std::equal(held, held + frame.frameSize, file.begin() + static_cast<ptrdiff_t>(frame.framePosition));
}

// A small Cluster read with memory is read whole in one read, and every frame's bytes are there;
// one beyond the limit is walked by its headers as without memory.
TEST(ClusterWalk, ReadsASmallClusterWholeIntoMemory) {
  EbmlWriter w;
  w.OpenCluster(0);
  for (int block = 0; block < 200; ++block)
    w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(block), true, {Pattern(300, block)}));
  w.Close();
  const uint64_t largeStart = w.Data().size();
  w.OpenCluster(1000);
  for (int block = 0; block < 20; ++block)
    w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(block), true, {Pattern(60000, block)}));
  w.Close();
  const Bytes& bytes = w.Data();
  DemuxSource source(bytes);
  ASSERT_TRUE(source.Attach());
  FrameList frames;
  ClusterBytes memory;
  ClusterReadState state(frames);
  state.memory = &memory;

  const ULONG before = source.Reader().SyncReadCalls();
  ASSERT_TRUE(source.File().Clusters().ReadClusterAt(0, state));
  // The head, the Cluster, and the head after it (where the walk learns the Cluster has ended).
  EXPECT_LE(source.Reader().SyncReadCalls(), before + 3);
  ASSERT_EQ(frames.size(), 200u);
  EXPECT_EQ(memory.Held(), largeStart);
  for (const FrameEntry& frame : frames) EXPECT_TRUE(HoldsFileBytes(memory, frame, bytes)) << frame.framePosition;
  EXPECT_EQ(memory.Find(largeStart - 10, 11), nullptr);  // runs past what was read

  frames.clear();
  ASSERT_TRUE(source.File().ReadNextCluster(state));
  ASSERT_EQ(frames.size(), 20u);
  EXPECT_LT(memory.Held(), 20 * 2 * uint64_t{EbmlInput::kKeptWindow});
  EXPECT_EQ(memory.Find(frames[0].framePosition, frames[0].frameSize), nullptr);
  EXPECT_LT(source.Reader().BytesRequested(),
            largeStart + 20 * 2 * EbmlInput::kKeptWindow + 2 * EbmlInput::kBlockSize);
}

// A Cluster too large to read whole keeps the windows its walk read: the small frames between
// the large ones are held there with their bytes, each large one is left to its own read, and
// the walk costs about one read per large frame.
TEST(ClusterWalk, KeepsTheSmallFramesOfALargeClusterInItsWalksWindows) {
  EbmlWriter w;
  w.OpenCluster(0);
  for (int block = 0; block < 30; ++block) {
    w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(block), true, {Pattern(70000, block)}));
    w.SimpleBlock(MakeBlock(2, static_cast<int16_t>(block), true, {Pattern(400, block + 1)}));
    w.SimpleBlock(MakeBlock(2, static_cast<int16_t>(block), true, {Pattern(900, block + 2)}));
  }
  w.Close();
  w.OpenCluster(1000).SimpleBlock(OneFrame()).Close();
  const Bytes& bytes = w.Data();
  DemuxSource source(bytes);
  ASSERT_TRUE(source.Attach());
  FrameList frames;
  ClusterBytes memory;
  ClusterReadState state(frames);
  state.memory = &memory;

  const ULONG before = source.Reader().SyncReadCalls();
  ASSERT_TRUE(source.File().Clusters().ReadClusterAt(0, state));
  EXPECT_LE(source.Reader().SyncReadCalls(), before + 30 + 3);
  ASSERT_EQ(frames.size(), 90u);
  for (const FrameEntry& frame : frames) {
    if (frame.TrackNumber() == 1)
      EXPECT_EQ(memory.Find(frame.framePosition, frame.frameSize), nullptr) << frame.framePosition;
    else
      EXPECT_TRUE(HoldsFileBytes(memory, frame, bytes)) << frame.framePosition;
  }
  // The next Cluster, read whole, forgets the windows.
  const FrameEntry small = frames[1];
  frames.clear();
  ASSERT_TRUE(source.File().ReadNextCluster(state));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(memory.Find(small.framePosition, small.frameSize), nullptr);
  EXPECT_NE(memory.Find(frames[0].framePosition, frames[0].frameSize), nullptr);
}

// Where blocks are tiny the walk reads on in growing reads instead of a few bytes at a time.
TEST(ClusterWalk, ReadsTinyBlocksInGrowingReads) {
  EbmlWriter w;
  w.OpenCluster(0);
  for (int block = 0; block < 20000; ++block) w.SimpleBlock(MakeBlock(2, 0, true, {Pattern(3, block)}));
  w.Close();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Attach());
  EXPECT_EQ(WalkAllFrames(source).size(), 20000u);
  EXPECT_LT(source.Reader().SyncReadCalls(), 30u);
  EXPECT_LT(source.Reader().BytesRequested(), 4 * w.Data().size());
}

TEST(ClusterWalk, EndsAtAnElementOfUnknownSizeAndPassesEmptyClusters) {
  EbmlWriter w;
  w.OpenCluster(0).SimpleBlock(OneFrame()).Close();
  w.UnknownHeader(kTags).Raw(Pattern(10));
  w.OpenCluster(40).SimpleBlock(OneFrame()).Close();
  EXPECT_EQ(WalkClusters(w.Data()), (std::vector<uint64_t>{0}));

  // Clusters without frames are passed over, however many there are.
  EbmlWriter e;
  e.OpenCluster(0).SimpleBlock(OneFrame()).Close();
  for (int i = 1; i <= 200000; ++i) e.OpenCluster(i, MasterOptions::WithSizeLength(1)).Close();
  e.OpenCluster(300000).SimpleBlock(OneFrame()).Close();
  std::vector<size_t> counts;
  const std::vector<uint64_t> walked = WalkClusters(e.Data(), &counts);
  ASSERT_EQ(walked.size(), 200002u);
  EXPECT_EQ(walked.back(), 300000u);
  EXPECT_EQ(counts.back(), 1u);
}

// What a walk over every Cluster from the first one met: each Cluster's Timecode, its frames
// and its gaps, and the damage counted on the way.
struct DamagedWalk {
  std::vector<uint64_t> timecodes;
  std::vector<size_t> frames;
  std::vector<FrameGaps> gaps;
  uint64_t skippedBlocks = 0;
  uint64_t resyncedGaps = 0;
  bool gaveUp = false;
  ClusterDamage::GiveUp why = ClusterDamage::GiveUp::kNone;
};
DamagedWalk WalkDamaged(const Bytes& bytes) {
  DemuxSource source(bytes);
  EXPECT_TRUE(source.Attach());
  FrameList frames;
  FrameGaps gaps;
  ClusterDamage damage;
  ClusterReadState state(frames);
  state.damage = &damage;
  state.gaps = &gaps;
  DamagedWalk walk;
  for (bool ok = source.File().Clusters().ReadClusterAt(0, state); ok; ok = source.File().ReadNextCluster(state)) {
    walk.timecodes.push_back(state.Timecode.value);
    walk.frames.push_back(frames.size());
    walk.gaps.push_back(gaps);
    frames.clear();
    gaps.clear();
  }
  walk.skippedBlocks = damage.skippedBlocks;
  walk.resyncedGaps = damage.resyncedGaps;
  walk.gaveUp = state.gaveUp;
  walk.why = static_cast<ClusterDamage::GiveUp>(damage.giveUp.load());
  return walk;
}

// Six Clusters of three frames each at Timecodes 0, 100, ..., damaged in one place (starts
// holds where each Cluster starts, and the end).
struct ResyncCase {
  const char* name;
  std::function<void(EbmlWriter&, std::vector<uint64_t>& starts)> damage;
  std::vector<uint64_t> timecodes;  // the Clusters that must arrive
  std::vector<size_t> frames;
  uint64_t resyncs;
};

TEST(ClusterWalk, DamageCostsOnlyTheDamagedCluster) {
  const auto build = [](const ResyncCase& c) {
    EbmlWriter w;
    std::vector<uint64_t> starts;
    for (int i = 0; i < 6; ++i) {
      starts.push_back(w.Tell());
      w.OpenCluster(static_cast<uint64_t>(i) * 100);
      for (int b = 0; b < 3; ++b) w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(b), b == 0, {Pattern(30, b)}));
      w.Close();
    }
    starts.push_back(w.Tell());
    Bytes bytes = w.Data();
    EbmlWriter edited;
    edited.Raw(bytes);
    c.damage(edited, starts);
    return edited.Data();
  };
  const std::vector<ResyncCase> cases = {
      {"GarbageBetweenClusters",
       [](EbmlWriter& w, std::vector<uint64_t>& starts) {
         Bytes b = w.Data();
         // Random-looking bytes, a Cluster ID among them with no Timecode after it.
         Bytes garbage = Concat({Pattern(300, 7), {0x1F, 0x43, 0xB6, 0x75, 0x84, 0xA3, 0x82, 0x81, 0x00}, Pattern(50, 9)});
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(starts[3]), garbage.begin(), garbage.end());
         w = EbmlWriter().Raw(b);
       },
       {0, 100, 200, 300, 400, 500}, {3, 3, 3, 3, 3, 3}, 1},
      {"ClusterIdZeroed",
       [](EbmlWriter& w, std::vector<uint64_t>& starts) {
         Bytes b = w.Data();
         for (int i = 0; i < 4; ++i) b[starts[2] + i] = 0;
         w = EbmlWriter().Raw(b);
       },
       {0, 100, 300, 400, 500}, {3, 3, 3, 3, 3}, 1},
      {"ZeroedInsideACluster",
       [](EbmlWriter& w, std::vector<uint64_t>& starts) {
         Bytes b = w.Data();
         // The second block's header and on (after the Cluster's 12-byte header, its Timecode and
         // the first block): the blocks before and after it stay.
         const uint64_t second = starts[2] + 12 + 3 + 36;
         for (uint64_t i = second; i < second + 20; ++i) b[i] = 0;
         w = EbmlWriter().Raw(b);
       },
       {0, 100, 200, 300, 400, 500}, {3, 3, 2, 3, 3, 3}, 1},
      {"ZeroedInTheLastBlock",
       [](EbmlWriter& w, std::vector<uint64_t>& starts) {
         Bytes b = w.Data();
         // Nothing after it in its Cluster: the walk goes on at the next Cluster.
         const uint64_t third = starts[2] + 12 + 3 + 2 * 36;
         for (uint64_t i = third; i < third + 20; ++i) b[i] = 0;
         w = EbmlWriter().Raw(b);
       },
       {0, 100, 200, 300, 400, 500}, {3, 3, 2, 3, 3, 3}, 1},
      {"SizeRunsIntoTheNextCluster",
       [](EbmlWriter& w, std::vector<uint64_t>& starts) {
         Bytes b = w.Data();
         b[starts[1] + 11] += 40;  // the last byte of the Cluster's 8-byte size
         w = EbmlWriter().Raw(b);
       },
       {0, 100, 200, 300, 400, 500}, {3, 3, 3, 3, 3, 3}, 0},
      {"SizeFarTooLarge",
       [](EbmlWriter& w, std::vector<uint64_t>& starts) {
         Bytes b = w.Data();
         b[starts[4] + 5] = 0x10;  // far beyond the file
         w = EbmlWriter().Raw(b);
       },
       {0, 100, 200, 300, 400, 500}, {3, 3, 3, 3, 3, 3}, 0},
  };
  for (const ResyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DamagedWalk walk = WalkDamaged(build(c));
    EXPECT_EQ(walk.timecodes, c.timecodes);
    EXPECT_EQ(walk.frames, c.frames);
    EXPECT_EQ(walk.resyncedGaps, c.resyncs);
    EXPECT_FALSE(walk.gaveUp);
  }
}

// Garbage ends a walk in time, with the reason: a Cluster whose blocks are all malformed.
TEST(ClusterWalk, GivesUpOnARunOfMalformedBlocks) {
  EbmlWriter w;
  w.OpenCluster(0).SimpleBlock(OneFrame()).Close();
  w.OpenCluster(100);
  for (uint32_t i = 0; i < kMaxMalformedRun + 10; ++i) w.Element(ids::kSimpleBlock, {0x00, 0, 0, 0});
  w.SimpleBlock(OneFrame()).Close();
  w.OpenCluster(200).SimpleBlock(OneFrame()).Close();
  const DamagedWalk walk = WalkDamaged(w.Data());
  EXPECT_EQ(walk.timecodes, (std::vector<uint64_t>{0, 100}));
  EXPECT_EQ(walk.skippedBlocks, kMaxMalformedRun);
  EXPECT_TRUE(walk.gaveUp);
  EXPECT_EQ(walk.why, ClusterDamage::GiveUp::kMalformedRun);
}

// Live and browser recordings write every Cluster with an unknown size: each ends where the
// next Cluster (or another level-1 element) begins.
TEST(UnknownSizeClusters, EveryClusterIsRead) {
  EbmlWriter w;
  std::vector<FrameSpan> spans;
  for (int c = 0; c < 4; ++c) {
    w.OpenCluster(c * 100, UnknownSizeOptions(c % 2 ? 8 : 1));
    for (int b = 0; b < 3; ++b) {
      w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(b * 10), b == 0, {Pattern(20 + b + c)}));
      spans.push_back(w.LastFrames()[0]);
    }
    w.Close();
    if (c == 1) WriteCues(w, {{0, 0}});  // a level-1 element between them ends a Cluster too
  }
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Attach());
  FrameList frames;
  ClusterReadState state(frames);
  std::vector<uint64_t> timecodes;
  for (bool ok = source.File().Clusters().ReadClusterAt(0, state); ok;
       ok = source.File().ReadNextCluster(state))
    timecodes.push_back(state.Timecode.value);
  EXPECT_EQ(timecodes, (std::vector<uint64_t>{0, 100, 200, 300}));
  ASSERT_EQ(frames.size(), spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(frames[i].framePosition, spans[i].offset);
    EXPECT_EQ(frames[i].frameSize, spans[i].size);
  }
}

TEST(UnknownSizeClusters, ProbesEndAtTheNextCluster) {
  EbmlWriter w;
  w.OpenCluster(0, UnknownSizeOptions()).SimpleBlock(OneFrame(30)).Close();
  const uint64_t second = w.Tell();
  w.OpenCluster(50, UnknownSizeOptions()).Close();  // no block before the next Cluster
  const uint64_t third = w.Tell();
  w.OpenCluster(70, UnknownSizeOptions()).SimpleBlock(OneFrame(30)).Close();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Attach());
  MatroskaFile& file = source.File();
  ClusterProbe probe;
  ASSERT_TRUE(file.Clusters().ReadClusterHead(0, probe));
  EXPECT_FALSE(file.Clusters().ReadClusterHead(second, probe));
  ASSERT_TRUE(file.Clusters().ReadClusterHead(third, probe));
  EXPECT_EQ(probe.Timecode.value, 70u);
  // Between the first and the third there is a Cluster without block: no next head.
  ClusterProbe first, next;
  ASSERT_TRUE(file.Clusters().ReadClusterHead(0, first));
  EXPECT_FALSE(file.Clusters().NextClusterHead(first, next));
}

TEST(ClusterHead, ValuesUpToTheFirstBlock) {
  EbmlWriter w;
  w.Open(ids::kCluster).Crc32(1).UInt(0xAB, 12).UInt(ids::kTimecode, 300).Void(4);
  w.SimpleBlock(OneFrame(8)).UInt(0xA7, 99).Close();
  const uint64_t late = w.Tell();
  w.Open(ids::kCluster).SimpleBlock(OneFrame(8)).UInt(ids::kTimecode, 400).Close();
  const uint64_t blockless = w.Tell();
  w.OpenCluster(500).Void(3).Close();
  const uint64_t after = w.Tell();
  w.SimpleBlock(OneFrame(8));
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Attach());
  MatroskaFile& file = source.File();
  ClusterProbe probe;
  ASSERT_TRUE(file.Clusters().ReadClusterHead(0, probe));
  EXPECT_EQ(probe.Timecode.value, 300u);
  EXPECT_EQ(probe.PrevSize.value, 12u);
  EXPECT_EQ(probe.Position.value, 0u);  // after the first block: not read
  EXPECT_NE(probe.Crc32.header.position, 0u);
  // A Timecode after the first block is not reached: the probe keeps its earlier value.
  ASSERT_TRUE(file.Clusters().ReadClusterHead(late, probe));
  EXPECT_EQ(probe.Timecode.value, 300u);
  // The end of a Cluster without block fails, with the cursor at the element after it.
  EXPECT_FALSE(file.Clusters().ReadClusterHead(blockless, probe));
  EXPECT_EQ(file.Input().GetCursor(), after);
  EXPECT_FALSE(file.Clusters().ReadClusterHead(blockless + 1, probe));
}

TEST(ScanBackwardForFrames, FindsTheLastClusterWithFrames) {
  EbmlWriter w;
  w.EbmlHeader();
  w.OpenCluster(10).SimpleBlock(OneFrame(5)).Close();
  const uint64_t withFrames = w.Tell();
  w.OpenCluster(20).SimpleBlock(OneFrame(5)).SimpleBlock(OneFrame(5)).Close();
  // A later Cluster whose only block is malformed, then one with none, then bytes that only look
  // like a Cluster ID: none of them counts.
  w.OpenCluster(30).Element(ids::kSimpleBlock, {0x81, 0, 0, 0x02, 0}).Close();
  w.OpenCluster(40).Close();
  w.Raw({0x1F, 0x43, 0xB6, 0x75});
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Attach());
  FrameList frames;
  ClusterReadState state(frames);
  ASSERT_TRUE(source.File().Clusters().ScanBackwardForFrames(w.Data().size(), state));
  EXPECT_EQ(state.header.position, withFrames);
  EXPECT_EQ(state.Timecode.value, 20u);
  EXPECT_EQ(frames.size(), 2u);

  // No Cluster with frames at all.
  EbmlWriter none;
  none.EbmlHeader().OpenCluster(10).Close();
  DemuxSource noneSource(none.Data());
  ASSERT_TRUE(noneSource.Attach());
  FrameList noFrames;
  ClusterReadState noState(noFrames);
  EXPECT_FALSE(noneSource.File().Clusters().ScanBackwardForFrames(none.Data().size(), noState));
  EXPECT_TRUE(noFrames.empty());
}

TEST(FrameTimes, TicksToHundredNanoseconds) {
  EXPECT_EQ(FrameTime(5000, 40, 1000000), 50400000);
  EXPECT_EQ(FrameTime(5000, 40, 0), 50400000);
  EXPECT_EQ(FrameTime(10, -5, 1000000), 50000);
  // The nanoseconds are exact and rounded once: 3 ticks of 150 ns are 450 ns, 4.5 units.
  EXPECT_EQ(FrameTime(3, 0, 150), 5);
  EXPECT_EQ(FrameTime(100, 0, 22674), 22674);
}

}  // namespace
}  // namespace vexa::test
