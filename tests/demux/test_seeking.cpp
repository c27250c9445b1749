// Seeking: the cue choice, both trims, the keyframe index with its ranges, the Cluster head
// scans and the interpolation search over files without cues.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "demux/matroska_file.h"
#include "demux/seeking.h"
#include "support/demux_fixture.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

using demux_ids::kCues;
using demux_ids::kInfo;
using demux_ids::kTracks;

constexpr int64_t kSecond = 10'000'000;  // in 100 ns

// --- Trims on hand-made frame lists --------------------------------------------------------

FrameEntry Frame(uint32_t track, int64_t relative, bool key, bool keyKnown = true) {
  FrameEntry frame;
  frame.relativeTimecode = relative;
  frame.track = track;
  frame.trackFlags = FrameEntry::BlockStartFlag | (key ? FrameEntry::KeyFlag : 0) |
                     (keyKnown ? FrameEntry::KeyKnownFlag : 0);
  frame.frameSize = static_cast<uint64_t>(relative + 1000);  // tells the frames apart
  return frame;
}

// A later frame of a laced block: no time and no block start of its own; the last one of a
// SimpleBlock's lace has its key state known, and a BlockGroup's carries the duration.
FrameEntry Lace(uint32_t track, bool last = false, uint64_t blockDuration = 0) {
  FrameEntry frame;
  frame.track = track;
  frame.trackFlags = last ? FrameEntry::KeyKnownFlag : 0;
  frame.blockDuration = blockDuration;
  frame.frameSize = 2000 + track;
  return frame;
}

// The frames a trim keeps, by their index in the list before it; every case is a Cluster at
// Timecode 1000 (1 ms ticks) with the seek track 1, and its target in ms.
struct TrimCase {
  const char* name;
  std::vector<FrameEntry> frames;
  uint64_t targetMs;
  std::vector<size_t> kept;
  int32_t seekTrack = 1;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

void ExpectTrim(const TrimCase& c, void (Seeker::*trim)(ClusterReadState&, uint64_t)) {
  MatroskaFile file;
  MatroskaFileTestAccess::SetSeekTrack(file, c.seekTrack);
  FrameList frames = c.frames;
  ClusterReadState state(frames);
  state.Timecode.value = 1000;
  Seeker seeker(file);
  (seeker.*trim)(state, c.targetMs * 1'000'000);
  FrameList expected;
  for (size_t i : c.kept) expected.push_back(c.frames[i]);
  EXPECT_EQ(frames, expected);
}

class KeyframeTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(KeyframeTrim, KeepsTheKeyframeAndWhatIsNotBeforeTheTarget) { ExpectTrim(GetParam(), &Seeker::KeyframeTrim); }

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyframeTrim,
    ::testing::Values(
        TrimCase{"AudioBeforeTheTargetGoes",
                 {Frame(2, 0, true), Frame(2, 10, true), Frame(1, 12, true), Frame(2, 20, true)},
                 1012,
                 {2, 3}},
        // A play from the start: audio muxed ahead of the first video keyframe is all kept.
        TrimCase{"AudioAtOrAfterTheTargetStays",
                 {Frame(2, 0, true), Lace(2), Lace(2, true), Frame(3, 16, true), Lace(3, true), Frame(1, 21, true)},
                 1000,
                 {0, 1, 2, 3, 4, 5}},
        TrimCase{"LacedBlockOverTheTargetStays",
                 {Frame(2, 5, true), Lace(2), Lace(2, true), Frame(1, 12, true), Frame(2, 30, true)},
                 1010,
                 {0, 1, 2, 3, 4}},
        TrimCase{"LacedBlockBeforeTheTargetGoesWhole",
                 {Frame(2, 5, true), Lace(2), Lace(2, true), Frame(1, 12, true), Frame(2, 30, true)},
                 1030,
                 {3, 4}},
        TrimCase{"LacedBlockWithoutAnEndStays",
                 {Frame(2, 5, true), Lace(2, true), Frame(1, 12, true)},
                 1100,
                 {0, 1, 2}},
        TrimCase{"LacedBlockWhoseDurationEndsBeforeTheTargetGoes",
                 {Frame(2, 5, true, false), Lace(2, false, 10), Frame(1, 20, true)},
                 1015,
                 {2}},
        TrimCase{"KeyframeFirst", {Frame(1, 0, true), Frame(2, -3, true)}, 1000, {0, 1}},
        // Seek-track frames before its first sync frame cannot be decoded from here.
        TrimCase{"DeltaBeforeKeyframe", {Frame(1, 0, false), Frame(1, 40, false), Frame(1, 80, true)}, 1000, {2}},
        // Nothing says a BlockGroup frame is not a keyframe: it is a sync point.
        TrimCase{"UnknownKeyStateIsSync", {Frame(2, 3, true), Frame(1, 7, false, false)}, 1007, {1}},
        TrimCase{"NoSyncFrame", {Frame(1, 0, false), Frame(2, 5, true)}, 1000, {}},
        TrimCase{"NoSeekTrack", {Frame(1, 0, true), Frame(2, 5, true)}, 1000, {}, 0}),
    [](const auto& tested) { return std::string(tested.param.name); });

class TrimToTarget : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimToTarget, StartsAtTheLastKeyframeNotAfterTheTarget) { ExpectTrim(GetParam(), &Seeker::TrimToTarget); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimToTarget,
    ::testing::Values(
        TrimCase{"ToTheLastKeyframeNotAfterTarget",
                 {Frame(1, 0, true), Frame(2, 10, true), Frame(1, 40, false), Frame(2, 50, true), Frame(1, 80, true),
                  Frame(2, 90, true)},
                 1085,
                 {4, 5}},
        TrimCase{"KeyframeExactlyAtTheTarget",
                 {Frame(1, 0, true), Frame(2, 10, true), Frame(1, 40, false), Frame(2, 50, true), Frame(1, 80, true),
                  Frame(2, 90, true)},
                 1080,
                 {4, 5}},
        TrimCase{"KeyframeAfterTargetIgnored",
                 {Frame(1, 0, true), Frame(2, 10, true), Frame(1, 80, true), Frame(2, 90, true)},
                 1050,
                 {0, 1, 2, 3}},
        TrimCase{"FirstKeyframeIsK", {Frame(1, 0, true), Frame(2, 10, true)}, 2000, {0, 1}},
        TrimCase{"NoKeyframeBeforeTarget", {Frame(2, 0, true), Frame(1, 80, true)}, 1000, {0, 1}},
        TrimCase{"KIsTheLastFrame", {Frame(1, 0, true), Frame(2, 10, true), Frame(1, 80, true)}, 2000, {2}},
        TrimCase{"LacedBlockOverTheTargetStays",
                 {Frame(2, 0, true), Lace(2, true), Frame(1, 40, true), Frame(2, 50, true)},
                 1045,
                 {0, 1, 2, 3}},
        TrimCase{"LacedFramesGoOrStayWithTheirBlock",
                 {Frame(1, 0, true), Frame(2, 20, true), Lace(2, true), Frame(1, 40, true), Frame(2, 50, true)},
                 1045,
                 {1, 2, 3, 4}},
        TrimCase{"AudioAfterTheTargetAheadOfTheKeyframeStays",
                 {Frame(1, 0, true), Frame(2, 50, true), Frame(1, 40, true)},
                 1045,
                 {1, 2}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(IndexKeyframes, SeekTrackSyncFramesAndTheFirstPositionStays) {
  MatroskaFile file;
  MatroskaFileTestAccess::SetSeekTrack(file, 1);
  FrameList frames = {Frame(1, 0, true), Frame(1, 40, false), Frame(2, 60, true), Frame(1, -10, true),
                      Frame(1, 70, false, false)};
  ClusterReadState state(frames);
  state.Timecode.value = 100;
  state.header.position = 5000;
  file.IndexKeyframes(state);
  state.header.position = 9000;
  file.IndexKeyframes(state);
  EXPECT_EQ(file.Keyframes().Entries(), (std::map<uint64_t, uint64_t>{{90, 5000}, {100, 5000}, {170, 5000}}));
}

// --- Indexed ranges ------------------------------------------------------------------------

TEST(IndexedRanges, PlayThenSeekBackIsIndexed) {
  MatroskaFile file;
  for (uint64_t ms = 500; ms <= 60000; ms += 1000) file.Keyframes().Add(ms, ms);  // keyframes at x.5 s
  EXPECT_FALSE(file.Keyframes().IsIndexed(0));
  file.Keyframes().OpenIndexedRange(0);
  EXPECT_FALSE(file.Keyframes().IsIndexed(0));  // an open range holds nothing
  file.Keyframes().CloseIndexedRange(60 * kSecond, file.TimecodeScale());
  // From the first keyframe at or after the start up to where delivery had reached.
  ASSERT_EQ(file.Keyframes().Ranges().size(), 1u);
  EXPECT_EQ(file.Keyframes().Ranges()[0], (std::pair<int64_t, int64_t>{kSecond / 2, 60 * kSecond}));
  EXPECT_TRUE(file.Keyframes().IsIndexed(30 * kSecond));
  EXPECT_TRUE(file.Keyframes().IsIndexed(60 * kSecond));
  EXPECT_FALSE(file.Keyframes().IsIndexed(kSecond / 4));
  EXPECT_FALSE(file.Keyframes().IsIndexed(90 * kSecond));
}

TEST(IndexedRanges, OpenRangesAndMerging) {
  MatroskaFile file;
  for (uint64_t ms = 0; ms <= 100000; ms += 1000) file.Keyframes().Add(ms, ms);
  // A range opened but never closed is dropped by the next opening.
  file.Keyframes().OpenIndexedRange(5 * kSecond);
  file.Keyframes().OpenIndexedRange(10 * kSecond);
  ASSERT_EQ(file.Keyframes().Ranges().size(), 1u);
  file.Keyframes().CloseIndexedRange(20 * kSecond, file.TimecodeScale());
  file.Keyframes().OpenIndexedRange(40 * kSecond);
  file.Keyframes().CloseIndexedRange(50 * kSecond, file.TimecodeScale());
  file.Keyframes().OpenIndexedRange(70 * kSecond);
  file.Keyframes().CloseIndexedRange(80 * kSecond, file.TimecodeScale());
  EXPECT_EQ(file.Keyframes().Ranges().size(), 3u);
  // Delivery from 15 s to 45 s joins the first two; 80 s to 85 s touches the third.
  file.Keyframes().OpenIndexedRange(15 * kSecond);
  file.Keyframes().CloseIndexedRange(45 * kSecond, file.TimecodeScale());
  file.Keyframes().OpenIndexedRange(80 * kSecond);
  file.Keyframes().CloseIndexedRange(85 * kSecond, file.TimecodeScale());
  std::vector<std::pair<int64_t, int64_t>> expected = {{10 * kSecond, 50 * kSecond},
                                                       {70 * kSecond, 85 * kSecond}};
  auto ranges = file.Keyframes().Ranges();
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, expected);
  // A range that ends before its first keyframe is not kept; nor one past the last keyframe.
  file.Keyframes().OpenIndexedRange(kSecond * 55 + 1);
  file.Keyframes().CloseIndexedRange(kSecond * 55 + 2, file.TimecodeScale());
  file.Keyframes().OpenIndexedRange(200 * kSecond);
  file.Keyframes().CloseIndexedRange(300 * kSecond, file.TimecodeScale());
  EXPECT_EQ(file.Keyframes().Ranges().size(), 2u);
}

// --- Files ---------------------------------------------------------------------------------

// A cue-less (or cued) file of one-second Clusters: video track 1 with a keyframe at the start
// of every Cluster except those numbered 2 mod 3, delta frames every 200 ms, and audio track 2.
struct SeekFileOptions {
  int clusters = 120;
  bool cues = false;
  size_t frameSize = 20000;
  uint64_t firstTimecode = 0;
};

bool HasKeyframe(int cluster) { return cluster % 3 != 2; }

Bytes SeekFile(const SeekFileOptions& options) {
  return BuildTwice([&](EbmlWriter& w, Layout& at) {
    WriteHeadWithCues(w, at, {{1, 1, 200000000}, {2, 2, 100000000, "A_TEST"}}, options.cues);
    std::vector<std::pair<uint64_t, uint64_t>> cues;
    for (int c = 0; c < options.clusters; ++c) {
      const uint64_t timecode = options.firstTimecode + static_cast<uint64_t>(c) * 1000;
      if (HasKeyframe(c)) cues.push_back({timecode, w.Tell() - at.DataStart()});
      w.OpenCluster(timecode);
      for (int f = 0; f < 5; ++f) {
        w.SimpleBlock(MakeBlock(2, static_cast<int16_t>(f * 200), true, {Bytes(options.frameSize / 4)}));
        w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(f * 200 + 10), f == 0 && HasKeyframe(c),
                                {Bytes(options.frameSize)}));
      }
      w.Close();
    }
    at.Mark(w, "cues");
    if (options.cues) WriteCues(w, cues);
    w.Close();
  });
}

// The Cluster a seek to seconds must start from: the last that starts at or before it and holds
// a keyframe.
uint64_t ExpectedClusterTimecode(double seconds, uint64_t first = 0) {
  int c = static_cast<int>((seconds * 1000 - static_cast<double>(first)) / 1000);
  while (c > 0 && !HasKeyframe(c)) --c;
  return first + static_cast<uint64_t>(c) * 1000;
}

TEST(LocateStart, CueChoice) {
  // Cues at 0, 5000 and 10000 ticks; a second file whose first cue is at 2000.
  for (uint64_t first : {0, 2000}) {
    const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
      WriteHeadWithCues(w, at, {{1, 1}});
      std::vector<std::pair<uint64_t, uint64_t>> cues;
      for (uint64_t timecode : {first, uint64_t{5000}, uint64_t{10000}}) {
        cues.push_back({timecode, w.Tell() - at.DataStart()});
        WriteCluster(w, timecode,
                     {MakeBlock(1, 0, true, {Pattern(10)}), MakeBlock(1, 500, true, {Pattern(10)})});
      }
      at.Mark(w, "cues");
      WriteCues(w, cues);
      w.Close();
    });
    DemuxSource source(bytes);
    ASSERT_TRUE(source.Open());
    struct Case {
      int64_t time;
      uint64_t timecode;
    };
    const std::vector<Case> cases = first == 0 ? std::vector<Case>{{7 * kSecond, 5000},
                                                                   {5 * kSecond, 5000},
                                                                   {12 * kSecond, 10000},
                                                                   {0, 0},
                                                                   {-kSecond, 0}}
                                               : std::vector<Case>{{kSecond, 2000}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.time);
      FrameList frames;
      ClusterReadState state(frames);
      ASSERT_TRUE(Seeker(source.File()).LocateStart(c.time, state));
      EXPECT_EQ(state.Timecode.value, c.timecode);
      ASSERT_FALSE(frames.empty());
    }
  }
}

TEST(LocateStart, CuesAndScanAgree) {
  for (bool cues : {true, false}) {
    SCOPED_TRACE(cues ? "cues" : "scan");
    SeekFileOptions options;
    options.cues = cues;
    DemuxSource source(SeekFile(options));
    ASSERT_TRUE(source.Open());
    for (double seconds : {0.0, 0.5, 1.2, 2.5, 7.7, 30.01, 30.5, 31.1, 59.99, 60.5, 88.8, 100.3, 118.5, 119.9}) {
      SCOPED_TRACE(seconds);
      FrameList frames;
      ClusterReadState state(frames);
      ASSERT_TRUE(Seeker(source.File()).LocateStart(static_cast<int64_t>(seconds * kSecond), state));
      EXPECT_EQ(state.Timecode.value, ExpectedClusterTimecode(seconds));
      // Delivery starts at the seek track's keyframe; the audio frame before it stays only
      // when it is not before the target.
      const size_t key = seconds * 1000 <= static_cast<double>(state.Timecode.value) ? 1 : 0;
      ASSERT_GE(frames.size(), key + 1);
      EXPECT_EQ(frames[key].TrackNumber(), 1u);
      EXPECT_TRUE(frames[key].Has(FrameEntry::KeyFlag));
    }
  }
}

TEST(LocateStart, IndexPathAfterPlayingThrough) {
  SeekFileOptions options;
  options.clusters = 100;
  DemuxSource source(SeekFile(options));
  ASSERT_TRUE(source.Open());
  MatroskaFile& file = source.File();
  // Play from 0 to 60 s as the worker does: locate, then read Cluster after Cluster.
  file.Keyframes().OpenIndexedRange(0);
  FrameList frames;
  ClusterReadState state(frames);
  ASSERT_TRUE(Seeker(file).LocateStart(0, state));
  while (state.Timecode.value < 60000) {
    frames.clear();
    ASSERT_TRUE(file.ReadNextCluster(state));
  }
  file.Keyframes().CloseIndexedRange(60 * kSecond, file.TimecodeScale());
  ASSERT_TRUE(file.Keyframes().IsIndexed(30 * kSecond));
  // Point the index entry for 30 s at the Cluster of 24 s: a seek that uses the index lands
  // there, one that probes would find the Cluster of 30 s.
  KeyframeIndex::Keyframes& entries = KeyframeIndexTestAccess::Entries(file.Keyframes());
  entries[30010] = entries.at(24010);
  FrameList seekFrames;
  ClusterReadState seek(seekFrames);
  ASSERT_TRUE(Seeker(file).LocateStart(30 * kSecond + kSecond / 2, seek));
  EXPECT_EQ(seek.Timecode.value, 24000u);
  // Past what was played, the seek probes.
  seekFrames.clear();
  ASSERT_TRUE(Seeker(file).LocateStart(90 * kSecond + kSecond / 2, seek));
  EXPECT_EQ(seek.Timecode.value, 90000u);
}

TEST(LocateStart, ScanSeekEdges) {
  {
    // The first Cluster starts after the target: delivery starts there.
    SeekFileOptions options;
    options.clusters = 20;
    options.firstTimecode = 3000;
    DemuxSource source(SeekFile(options));
    ASSERT_TRUE(source.Open());
    FrameList frames;
    ClusterReadState state(frames);
    ASSERT_TRUE(Seeker(source.File()).LocateStart(0, state));
    EXPECT_EQ(state.Timecode.value, 3000u);
    frames.clear();
    ASSERT_TRUE(Seeker(source.File()).LocateStart(10 * kSecond + 1, state));
    EXPECT_EQ(state.Timecode.value, 10000u);
  }
  {
    // A target inside the last Cluster starts there; a target past the end of the data fails.
    SeekFileOptions options;
    options.clusters = 1;
    DemuxSource source(SeekFile(options));
    ASSERT_TRUE(source.Open());
    FrameList frames;
    ClusterReadState state(frames);
    ASSERT_TRUE(Seeker(source.File()).LocateStart(kSecond / 2, state));
    EXPECT_EQ(state.Timecode.value, 0u);
    frames.clear();
    EXPECT_FALSE(Seeker(source.File()).LocateStart(30 * kSecond, state));
  }
}

TEST(LocateStart, NoSeekTrack) {
  // Only a subtitle track: no frame is ever a seek-track keyframe.
  for (bool cues : {true, false}) {
    SCOPED_TRACE(cues);
    const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
      WriteHeadWithCues(w, at, {{1, 17, 0, "S_TEXT/UTF8"}});
      at.Mark(w, "cluster");
      WriteCluster(w, 0, {MakeBlock(1, 0, true, {Pattern(10)})});
      WriteCluster(w, 1000, {MakeBlock(1, 0, true, {Pattern(10)})});
      at.Mark(w, "cues");
      if (cues) WriteCues(w, {{0, at["cluster"]}});
      w.Close();
    });
    DemuxSource source(bytes);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.File().SeekTrack(), 0);
    FrameList frames;
    ClusterReadState state(frames);
    // The cue seek starts with an empty first Cluster; the scan finds no Cluster to keep.
    EXPECT_EQ(Seeker(source.File()).LocateStart(kSecond / 2, state), cues);
    EXPECT_TRUE(frames.empty());
  }
}

TEST(LocateStart, RefinementThatWouldRepeatEnds) {
  // A small Cluster at 0 and one at 50 s that runs to the end of the file, with frames up to
  // 200 s (10 ms ticks). Seeking to 80 s probes the second Cluster, moves the low bound to it,
  // and the next probe finds it again: the search must finish from it instead of repeating.
  EbmlWriter w;
  w.EbmlHeader().OpenSegment();
  WriteInfo(w, 10000000);
  WriteTracks(w, {{1, 1}});
  WriteCluster(w, 0, {MakeBlock(1, 0, true, {Bytes(1000000)})});
  const uint64_t second = w.Tell();
  WriteCluster(w, 5000, {MakeBlock(1, 0, true, {Bytes(1000000)}), MakeBlock(1, 15000, true, {Bytes(10)})});
  w.Close();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.File().SegmentRecord().segmentDuration, 200'000'000'000u);
  FrameList frames;
  ClusterReadState state(frames);
  ASSERT_TRUE(Seeker(source.File()).LocateStart(80 * kSecond, state));
  EXPECT_EQ(state.header.position, second);
  ASSERT_EQ(frames.size(), 2u);
}

TEST(LocateStart, TimecodesOutOfOrderStillEnd) {
  // Hostile timecodes: the search and the walks must end, whatever they find.
  std::mt19937 random(7);
  EbmlWriter w;
  w.EbmlHeader().OpenSegment();
  WriteInfo(w);
  WriteTracks(w, {{1, 1}});
  for (int c = 0; c < 200; ++c)
    WriteCluster(w, random() % 400000,
                 {MakeBlock(1, 0, c % 4 == 0, {Bytes(30000)}), MakeBlock(1, 100, false, {Bytes(10)})});
  w.Close();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Open());
  for (int64_t seconds = 0; seconds < 420; seconds += 7) {
    FrameList frames;
    ClusterReadState state(frames);
    Seeker(source.File()).LocateStart(seconds * kSecond, state);
  }
}

// --- Cluster head scans --------------------------------------------------------------------

TEST(ClusterScans, Windows) {
  EbmlWriter w;
  w.EbmlHeader();
  w.Raw({0x1F, 0x43, 0xB6, 0x75, 0x80});  // an empty Cluster: no block, so no head
  const uint64_t first = w.Tell();
  WriteCluster(w, 100, {MakeBlock(1, 0, true, {Pattern(50)})});
  const uint64_t second = w.Tell();
  WriteCluster(w, 200, {MakeBlock(1, 0, true, {Pattern(50)})});
  const uint64_t end = w.Tell();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Attach());
  MatroskaFile& file = source.File();
  ClusterProbe probe;

  EXPECT_FALSE(file.Clusters().ScanForward(0, 0, probe));
  EXPECT_FALSE(file.Clusters().ScanForward(0, first, probe));  // the ID must start inside the window
  ASSERT_TRUE(file.Clusters().ScanForward(0, first + 1, probe));
  EXPECT_EQ(probe.header.position, first);
  ASSERT_TRUE(file.Clusters().ScanForward(first + 1, end, probe));
  EXPECT_EQ(probe.header.position, second);
  EXPECT_FALSE(file.Clusters().ScanForward(second + 1, end, probe));

  // Backwards: the ID must end at or before start and after start - window + 4.
  for (uint64_t window : {0, 1, 4}) EXPECT_FALSE(file.Clusters().ScanBackward(end, window, probe));
  EXPECT_FALSE(file.Clusters().ScanBackward(end, end + 5, probe));  // a window past the start
  EXPECT_FALSE(file.Clusters().ScanBackward(end, end - second + 1, probe));
  ASSERT_TRUE(file.Clusters().ScanBackward(end, end - second + 2, probe));
  EXPECT_EQ(probe.header.position, second);
  EXPECT_FALSE(file.Clusters().ScanBackward(second + 2, 6, probe));
  ASSERT_TRUE(file.Clusters().ScanBackward(second + 3, 5, probe));
  EXPECT_EQ(probe.header.position, second);
  ASSERT_TRUE(file.Clusters().ScanBackward(second, second, probe));
  EXPECT_EQ(probe.header.position, first);
}

TEST(ClusterScans, NextAndPreviousHeads) {
  EbmlWriter w;
  w.EbmlHeader();
  const uint64_t a = w.Tell();
  WriteCluster(w, 100, {MakeBlock(1, 0, true, {Pattern(50)})});
  const uint64_t b = w.Tell();
  WriteCluster(w, 200, {MakeBlock(1, 0, true, {Pattern(50)})});
  w.Void(5);  // nothing may stand between two Clusters for NextClusterHead
  const uint64_t c = w.Tell();
  WriteCluster(w, 300, {MakeBlock(1, 0, true, {Pattern(50)})});
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Attach());
  MatroskaFile& file = source.File();
  ClusterProbe pa, pb, pc, next, previous;
  ASSERT_TRUE(file.Clusters().ReadClusterHead(a, pa));
  ASSERT_TRUE(file.Clusters().NextClusterHead(pa, next));
  EXPECT_EQ(next.header.position, b);
  EXPECT_EQ(file.Clusters().PreviousClusters().at(b), a);
  pb = next;
  EXPECT_FALSE(file.Clusters().NextClusterHead(pb, next));

  ASSERT_TRUE(file.Clusters().ReadClusterHead(c, pc));
  ASSERT_TRUE(file.Clusters().PreviousClusterHead(pc, previous));  // by a backward scan
  EXPECT_EQ(previous.header.position, b);
  EXPECT_EQ(file.Clusters().PreviousClusters().at(c), b);
  ASSERT_TRUE(file.Clusters().PreviousClusterHead(pb, previous));  // from the map
  EXPECT_EQ(previous.header.position, a);
  EXPECT_EQ(previous.Timecode.value, 100u);
  EXPECT_FALSE(file.Clusters().PreviousClusterHead(pa, previous));
}


TEST(LocateStart, DataThatEndsAtTimeZeroStillStarts) {
  // One Cluster at Timecode 0 whose only frame sits at 0, without Cues, Duration or
  // DefaultDuration: the measured end is 0, yet the file has a frame to play from time 0.
  const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
    w.EbmlHeader().OpenSegment();
    at.SegmentStarts(w);
    WriteInfo(w);
    WriteTracks(w, {{1, 1, 0}});
    WriteCluster(w, 0, {MakeBlock(1, 0, true, {Pattern(10)})});
    w.Close();
  });
  DemuxSource source(bytes);
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.File().SegmentRecord().segmentDuration, 0u);
  FrameList frames;
  ClusterReadState state(frames);
  ASSERT_TRUE(Seeker(source.File()).LocateStart(0, state));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frameSize, 10u);
  frames.clear();
  EXPECT_FALSE(Seeker(source.File()).LocateStart(kSecond, state));
}

// --- The Cues loaded by the first seek, and the block they point at -------------------------

TEST(LocateStart, CuesWaitForTheFirstSeekAndDamagedOnesLeaveTheScan) {
  SeekFileOptions options;
  options.cues = true;
  // Clusters smaller than the window the duration is looked for in: the open needs no Cues.
  options.frameSize = 4000;
  Bytes bytes = SeekFile(options);
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged Cues" : "Cues");
    if (damaged) {
      // Zeroes after the Cues' own header: not one cue point can be read.
      const uint8_t id[] = {0x1C, 0x53, 0xBB, 0x6B};
      const auto at = std::find_end(bytes.begin(), bytes.end(), std::begin(id), std::end(id));
      ASSERT_NE(at, bytes.end());
      std::fill(at + 12, std::min(at + 400, bytes.end()), uint8_t{0});
    }
    DemuxSource source(bytes);
    ASSERT_TRUE(source.Open());
    EXPECT_TRUE(source.File().SegmentRecord().cues.empty());
    // The start of play needs no index.
    {
      FrameList frames;
      ClusterReadState state(frames);
      ASSERT_TRUE(Seeker(source.File()).LocateStart(0, state));
      EXPECT_EQ(state.Timecode.value, 0u);
      EXPECT_TRUE(source.File().SegmentRecord().cues.empty());
    }
    for (double seconds : {77.7, 3.5, 118.5}) {
      SCOPED_TRACE(seconds);
      FrameList frames;
      ClusterReadState state(frames);
      ASSERT_TRUE(Seeker(source.File()).LocateStart(static_cast<int64_t>(seconds * kSecond), state));
      EXPECT_EQ(state.Timecode.value, ExpectedClusterTimecode(seconds));
      const Segment& segment = source.File().SegmentRecord();
      const size_t points = segment.cues.empty() ? 0 : segment.cues.front().cuePoints.size();
      EXPECT_EQ(points, damaged ? 0u : 80u);
    }
  }
}

// One Cluster at 1000 ticks of ten video blocks 100 ticks apart (keyframes 0, 3, 6, 9), each
// followed by an audio block; cue points on the keyframes, with each one's relative position
// and block number, or the values a case puts in their place.
struct CueBlockLayout {
  std::vector<uint64_t> relative;  // of each block, from the Cluster's data start
  std::vector<uint64_t> absolute;  // of each block, in the file
  uint64_t clusterPosition = 0;    // from the Segment's data start
};

Bytes InClusterCueFile(const std::function<void(int keyframe, uint64_t& relative, uint64_t& number)>& edit,
                       CueBlockLayout* layout, bool withRelative = true) {
  return BuildTwice([&](EbmlWriter& w, Layout& at) {
    WriteHeadWithCues(w, at, {{1, 1}, {2, 2, 0, "A_TEST"}});
    at.Mark(w, "cluster");
    // Its data starts after the 4-byte ID and the 8-byte size Open writes.
    const uint64_t dataStart = at.DataStart() + at["cluster"] + 12;
    w.OpenCluster(1000);
    layout->relative.clear();
    layout->absolute.clear();
    for (int k = 0; k < 10; ++k) {
      layout->relative.push_back(w.Tell() - dataStart);
      layout->absolute.push_back(w.Tell());
      w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(k * 100), k % 3 == 0, {Pattern(3000, static_cast<uint8_t>(k))}));
      layout->relative.push_back(w.Tell() - dataStart);
      layout->absolute.push_back(w.Tell());
      w.SimpleBlock(MakeBlock(2, static_cast<int16_t>(k * 100 + 50), true, {Pattern(500)}));
    }
    w.Close();
    layout->clusterPosition = at["cluster"];
    at.Mark(w, "cues");
    w.Open(demux_ids::kCues);
    for (int k = 0; k < 10; k += 3) {
      uint64_t relative = layout->relative[static_cast<size_t>(2 * k)];
      uint64_t number = static_cast<uint64_t>(2 * k + 1);
      edit(k, relative, number);
      w.Open(demux_ids::kCuePoint).UInt(demux_ids::kCueTime, 1000 + static_cast<uint64_t>(k) * 100);
      w.Open(demux_ids::kCueTrackPositions)
          .UInt(demux_ids::kCueTrack, 1)
          .UInt(demux_ids::kCueClusterPosition, at["cluster"], 8);
      if (withRelative) w.UInt(demux_ids::kCueRelativePosition, relative, 8);
      w.UInt(demux_ids::kCueBlockNumber, number, 4).Close();
      w.Close();
    }
    w.Close();
    w.Close();
  });
}

// A cue seek reads its Cluster as far as trimming to the target looks: past the keyframe after
// the target and, for a laced block before it without a duration, up to the next block of that
// track, which tells whether the laced frames all start before the target.
TEST(LocateStart, CueSeekReadsAsFarAsTheTrimLooks) {
  for (bool laced : {false, true}) {
    SCOPED_TRACE(laced ? "laced audio before the keyframe" : "plain blocks");
    const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
      WriteHeadWithCues(w, at, {{1, 1, 0}, {2, 2, 0}});
      at.Mark(w, "cluster");
      w.OpenCluster(0);
      w.SimpleBlock(MakeBlock(1, 0, true, {Pattern(16)}));
      if (laced) {
        w.SimpleBlock(MakeBlock(2, 10, true, {Pattern(4), Pattern(4)}, Lacing::kXiph));
      } else {
        w.SimpleBlock(MakeBlock(2, 10, true, {Pattern(4)}));
      }
      w.SimpleBlock(MakeBlock(1, 40, false, {Pattern(8)}));
      w.SimpleBlock(MakeBlock(1, 100, true, {Pattern(16)}));  // the keyframe after the target
      w.SimpleBlock(MakeBlock(1, 140, false, {Pattern(8)}));
      w.SimpleBlock(MakeBlock(2, 150, true, {Pattern(4)}));
      w.SimpleBlock(MakeBlock(1, 180, false, {Pattern(8)}));
      w.Close();
      WriteCluster(w, 1000, {MakeBlock(1, 0, true, {Pattern(16)})});
      at.Mark(w, "cues");
      WriteCues(w, {{0, at["cluster"]}});
      w.Close();
    });
    DemuxSource source(bytes);
    ASSERT_TRUE(source.Open());
    FrameList frames;
    ClusterReadState state(frames);
    ASSERT_TRUE(Seeker(source.File()).LocateStart(500'000, state));  // 50 ticks
    std::vector<int64_t> read;
    for (const FrameEntry& frame : frames)
      if (frame.Has(FrameEntry::BlockStartFlag)) read.push_back(frame.relativeTimecode);
    // Without lacing the load stops right after the keyframe at 100; a laced audio block waits
    // for the audio block at 150.
    EXPECT_EQ(read, laced ? (std::vector<int64_t>{0, 10, 40, 100, 140, 150}) : (std::vector<int64_t>{0, 10, 40, 100}));
    // The rest of the Cluster comes with the next read, then the next Cluster.
    frames.clear();
    ASSERT_TRUE(source.File().ReadNextCluster(state));
    EXPECT_EQ(state.Timecode.value, 0u);
    EXPECT_EQ(frames.back().relativeTimecode, 180);
    frames.clear();
    ASSERT_TRUE(source.File().ReadNextCluster(state));
    EXPECT_EQ(state.Timecode.value, 1000u);
  }
}

TEST(LocateStart, CueRelativePositionStartsAtTheBlock) {
  // A seek to 1650 ticks starts at video block 6 (the cue at 1600). Started at the cue's block,
  // the load stops at the video block after it, which ends the keyframe's block; started at the
  // Cluster's start (the cue's block not found), it reads on to the keyframe after the target
  // (video 9). The next read of the walk gives the rest of the Cluster.
  struct Case {
    const char* name;
    bool withRelative;
    // What replaces the cue at 1600's relative position (relative to the right one) and number.
    std::function<void(const CueBlockLayout&, uint64_t& relative, uint64_t& number)> edit;
    bool insideTheCluster;  // the seek starts at the block, reading no block before it
  };
  const std::vector<Case> cases = {
      {"right position", true, nullptr, true},
      {"block number only", false, nullptr, true},
      {"position of the keyframe at 1900", true,
       [](const CueBlockLayout& l, uint64_t& relative, uint64_t&) { relative = l.relative[18]; }, false},
      {"position of the audio block after it", true,
       [](const CueBlockLayout& l, uint64_t& relative, uint64_t&) { relative = l.relative[13]; }, false},
      {"position inside the frame", true, [](const CueBlockLayout&, uint64_t& relative, uint64_t&) { relative += 40; },
       false},
      {"position past the Cluster", true, [](const CueBlockLayout&, uint64_t& relative, uint64_t&) { relative = 1 << 24; },
       false},
      {"block number of the audio block", false, [](const CueBlockLayout&, uint64_t&, uint64_t& number) { number = 14; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CueBlockLayout layout;
    const auto edit = [&](int keyframe, uint64_t& relative, uint64_t& number) {
      if (keyframe == 6 && c.edit) c.edit(layout, relative, number);
    };
    // Twice: the layout is known after the first build.
    InClusterCueFile(edit, &layout, c.withRelative);
    Bytes bytes = InClusterCueFile(edit, &layout, c.withRelative);
    // Video block 3 is malformed (its track number a 0 byte): a walk from the Cluster's start
    // drops it, a start at the cue's block never meets it.
    const uint64_t bad = layout.absolute[6];
    ASSERT_EQ(bytes[bad], 0xA3);
    bytes[bad + 1 + static_cast<uint64_t>(std::countl_zero(bytes[bad + 1])) + 1] = 0;
    DemuxSource source(bytes);
    ASSERT_TRUE(source.Open());
    FrameList frames;
    ClusterReadState state(frames);
    ClusterDamage damage;
    state.damage = &damage;
    ASSERT_TRUE(Seeker(source.File()).LocateStart(16'500'000, state));
    EXPECT_EQ(state.Timecode.value, 1000u);
    // Video 6 to 7 (or 9) and the audio blocks between them.
    const int64_t lastRead = c.insideTheCluster ? 700 : 900;
    ASSERT_EQ(frames.size(), static_cast<size_t>((lastRead - 600) / 50 + 1));
    EXPECT_EQ(frames[0].TrackNumber(), 1u);
    EXPECT_EQ(frames[0].relativeTimecode, 600);
    EXPECT_TRUE(frames[0].Has(FrameEntry::KeyFlag));
    EXPECT_EQ(frames.back().relativeTimecode, lastRead);
    EXPECT_EQ(damage.skippedBlocks.load(), c.insideTheCluster ? 0u : 1u);
    frames.clear();
    ASSERT_TRUE(source.File().ReadNextCluster(state));
    EXPECT_EQ(state.Timecode.value, 1000u);
    ASSERT_EQ(frames.size(), static_cast<size_t>((950 - lastRead) / 50));
    EXPECT_EQ(frames[0].TrackNumber(), 2u);
    EXPECT_EQ(frames[0].relativeTimecode, lastRead + 50);
    EXPECT_EQ(frames.back().relativeTimecode, 950);
    // And then the walk goes on past the Cluster: there is none.
    frames.clear();
    EXPECT_FALSE(source.File().ReadNextCluster(state));
  }
}

}  // namespace
}  // namespace vexa::test

