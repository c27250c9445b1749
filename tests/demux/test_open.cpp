// Opening a file: document type, the Segment, the level-1 index through the SeekHead or the
// linear scan, the seek track and the measured end of the data.
#include <gtest/gtest.h>

#include <functional>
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
using demux_ids::kSeekHead;
using demux_ids::kTags;
using demux_ids::kTracks;

const std::vector<TrackSpec> kOneVideo = {{1, 1, 40000000, "V_TEST"}};

Block Key(uint64_t track = 1, int16_t timecode = 0, size_t size = 16) {
  return MakeBlock(track, timecode, true, {Pattern(size)});
}

// EBML header, Segment (closed), Info, Tracks and Clusters at the given timecodes.
Bytes PlainFile(const std::string& docType = "matroska", const std::vector<TrackSpec>& tracks = kOneVideo,
                const std::vector<uint64_t>& clusters = {0}) {
  EbmlWriter w;
  w.EbmlHeader(docType).OpenSegment();
  WriteInfo(w);
  WriteTracks(w, tracks);
  for (uint64_t timecode : clusters) WriteCluster(w, timecode, {Key(tracks.front().number)});
  w.Close();
  return w.Data();
}

TEST(OpenFile, DocTypes) {
  struct Case {
    std::string docType;
    bool opens;
  };
  const std::vector<Case> cases = {{"matroska", true},
                                   {"webm", true},
                                   {std::string("matroska\0", 9), true},
                                   {std::string("webm\0\0", 6), true},
                                   {"WebM", false},
                                   {"matroskax", false},
                                   {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.docType);
    DemuxSource source(PlainFile(c.docType));
    EXPECT_EQ(source.Open(), c.opens);
  }
}

// Between the EBML header and the Segment only the elements that may stand anywhere (Void,
// CRC-32) are stepped over; anything else is refused, naming the element.
TEST(OpenFile, TheSegmentMustFollowTheEbmlHeader) {
  using Kind = MatroskaFile::OpenFault::Kind;
  struct Case {
    const char* name;
    std::function<void(EbmlWriter&)> before;
    bool opens;
    Kind fault;
    uint32_t id;
  };
  const Case cases[] = {
      {"Void", [](EbmlWriter& w) { w.EbmlHeader().Void(2); }, true, Kind::kNone, 0},
      {"Crc32AndVoid", [](EbmlWriter& w) { w.EbmlHeader().Crc32(7).Void(300).Crc32(); }, true, Kind::kNone, 0},
      {"Tags", [](EbmlWriter& w) { w.EbmlHeader().Element(kTags, {}); }, false, Kind::kElement, kTags},
      {"VoidOfUnknownSize", [](EbmlWriter& w) { w.EbmlHeader().UnknownHeader(ids::kVoid); }, false, Kind::kElement, ids::kVoid},
      {"Garbage", [](EbmlWriter& w) { w.EbmlHeader().Raw({0x00, 0x00}); }, false, Kind::kUnreadable, 0},
      {"NoEbmlHeader", [](EbmlWriter&) {}, false, Kind::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EbmlWriter w;
    c.before(w);
    w.OpenSegment();
    WriteInfo(w);
    WriteTracks(w, kOneVideo);
    WriteCluster(w, 0, {Key()});
    w.Close();
    DemuxSource source(w.Data());
    EXPECT_EQ(source.Open(), c.opens);
    const MatroskaFile::OpenFault& fault = source.File().LastOpenFault();
    EXPECT_EQ(fault.kind, c.fault);
    if (c.fault != Kind::kNone) {
      EXPECT_EQ(source.File().LastOpenFailure(), MatroskaFile::OpenFailure::kNoSegment);
      EXPECT_EQ(fault.id, c.id);
      EXPECT_EQ(fault.position, EbmlWriter().EbmlHeader().Data().size());
    }
  }
}

// A level-1 element past the Segment's declared end is what the refusal names.
TEST(OpenFile, RefusalNamesTheElementOutsideTheSegment) {
  EbmlWriter w;
  w.EbmlHeader();
  EbmlWriter info;
  WriteInfo(info);
  MasterOptions shortSegment;  // ends right after Info
  shortSegment.declaredSize = info.Data().size();
  w.Open(ids::kSegment, shortSegment);
  WriteInfo(w);
  const uint64_t tracks = w.Tell();
  WriteTracks(w, kOneVideo);
  WriteCluster(w, 0, {Key()});
  w.Close();
  DemuxSource source(w.Data());
  EXPECT_FALSE(source.Open());
  EXPECT_EQ(source.File().LastOpenFailure(), MatroskaFile::OpenFailure::kNoTracks);
  const MatroskaFile::OpenFault& fault = source.File().LastOpenFault();
  EXPECT_EQ(fault.kind, MatroskaFile::OpenFault::Kind::kOutsideSegment);
  EXPECT_EQ(fault.id, ids::kTracks);
  EXPECT_EQ(fault.position, tracks);
}

TEST(OpenFile, LinearScanStopsAtTheFirstCluster) {
  EbmlWriter w;
  w.EbmlHeader().OpenSegment();
  WriteInfo(w, 500000);
  WriteTracks(w, {{1, 1}, {2, 2}});
  WriteCluster(w, 0, {Key()});
  w.Element(kTags, {});  // after the first Cluster: found only through a SeekHead
  w.Close();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Open());
  const MatroskaFile& file = source.File();
  EXPECT_EQ(file.SegmentRecord().info.TimecodeScale.value, 500000u);
  ASSERT_EQ(file.SegmentRecord().tracks.size(), 1u);
  EXPECT_EQ(file.TrackTable().size(), 2u);
  EXPECT_TRUE(file.SegmentRecord().tags.empty());
  EXPECT_TRUE(file.SegmentRecord().seekHeads.empty());
}

// SeekHead, a Tags element it does not list, one Cluster, then Info, Tracks, Cues and a second
// SeekHead after it, all listed by the first.
Bytes IndexedFile(bool badTracksEntry = false, bool secondTags = false) {
  return BuildTwice([&](EbmlWriter& w, Layout& at) {
    w.EbmlHeader().OpenSegment();
    at.SegmentStarts(w);
    std::vector<std::pair<uint32_t, uint64_t>> entries = {
        {kTags, at["tags"]},
        {kInfo, at["info"]},
        {kTracks, badTracksEntry ? at["info"] : at["tracks"]},
        {kCues, at["cues"]},
        {kSeekHead, at["seekhead2"]}};
    WriteSeekHead(w, entries);
    at.Mark(w, "tags");
    w.Element(kTags, {});
    at.Mark(w, "cluster");
    WriteCluster(w, 0, {Key()});
    if (secondTags) w.Element(kTags, {});
    at.Mark(w, "info");
    WriteInfo(w);
    at.Mark(w, "tracks");
    WriteTracks(w, kOneVideo);
    at.Mark(w, "cues");
    WriteCues(w, {{0, at["cluster"]}});
    at.Mark(w, "seekhead2");
    WriteSeekHead(w, {{kInfo, at["info"]}});
    w.Close();
  });
}

TEST(OpenFile, SeekHeadLoadsElementsAfterTheClusters) {
  DemuxSource source(IndexedFile());
  ASSERT_TRUE(source.Open());
  const Segment& segment = source.File().SegmentRecord();
  EXPECT_EQ(segment.tracks.size(), 1u);
  // The Cues wait for the first seek.
  EXPECT_EQ(segment.cues.size(), 0u);
  source.File().LoadCues();
  EXPECT_EQ(segment.cues.size(), 1u);
  EXPECT_EQ(segment.tags.size(), 1u);
  // The second SeekHead is stored, not followed; the first is the working record only.
  ASSERT_EQ(segment.seekHeads.size(), 1u);
  EXPECT_EQ(segment.seekHeads[0].seeks.size(), 1u);
  EXPECT_NE(segment.info.header.position, 0u);
}

TEST(OpenFile, WrongSeekEntryFallsBackToTheLinearScan) {
  // The Tags entry comes before the bad one: loaded through the SeekHead, then again by the
  // scan. The scan stops at the Cluster, so Tracks (after it) is never loaded: no file.
  DemuxSource source(IndexedFile(/*badTracksEntry=*/true));
  EXPECT_FALSE(source.Open());

  // With Info and Tracks before the first Cluster the fallback finds them.
  const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
    w.EbmlHeader().OpenSegment();
    at.SegmentStarts(w);
    WriteSeekHead(w, {{kTags, at["tags"]}, {kTracks, at["info"]}});
    at.Mark(w, "tags");
    w.Element(kTags, {});
    at.Mark(w, "info");
    WriteInfo(w);
    WriteTracks(w, kOneVideo);
    WriteCluster(w, 0, {Key()});
    w.Close();
  });
  DemuxSource fallback(bytes);
  ASSERT_TRUE(fallback.Open());
  EXPECT_EQ(fallback.File().SegmentRecord().tags.size(), 2u);
  EXPECT_EQ(fallback.File().SegmentRecord().tracks.size(), 1u);

  // A good entry after the bad one, for Cues after the Clusters, is not followed: the scan
  // that takes over ends at the first Cluster, and seeking works without the Cues.
  const Bytes cuesAfterBad = BuildTwice([&](EbmlWriter& w, Layout& at) {
    w.EbmlHeader().OpenSegment();
    at.SegmentStarts(w);
    WriteSeekHead(w, {{kTracks, at["info"]}, {kCues, at["cues"]}});
    at.Mark(w, "info");
    WriteInfo(w);
    WriteTracks(w, kOneVideo);
    at.Mark(w, "cluster");
    WriteCluster(w, 0, {Key()});
    WriteCluster(w, 1000, {Key()});
    at.Mark(w, "cues");
    WriteCues(w, {{0, at["cluster"]}});
    w.Close();
  });
  DemuxSource cued(cuesAfterBad);
  ASSERT_TRUE(cued.Open());
  EXPECT_EQ(cued.File().SegmentRecord().tracks.size(), 1u);
  EXPECT_TRUE(cued.File().SegmentRecord().cues.empty());
  FrameList frames;
  ClusterReadState state(frames);
  ASSERT_TRUE(Seeker(cued.File()).LocateStart(10'000'000, state));
  EXPECT_EQ(state.Timecode.value, 1000u);
}

TEST(OpenFile, SeekHeadWithoutTracksResumesTheScanAfterIt) {
  for (bool withEntry : {false, true}) {
    SCOPED_TRACE(withEntry);
    const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
      w.EbmlHeader().OpenSegment();
      at.SegmentStarts(w);
      if (withEntry) {
        WriteSeekHead(w, {{kInfo, at["info"]}});
      } else {
        WriteSeekHead(w, {});
      }
      at.Mark(w, "info");
      WriteInfo(w, 2000000);
      WriteTracks(w, kOneVideo);
      WriteCluster(w, 0, {Key()});
      w.Close();
    });
    DemuxSource source(bytes);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.File().SegmentRecord().tracks.size(), 1u);
    EXPECT_EQ(source.File().SegmentRecord().info.TimecodeScale.value, 2000000u);
  }
}

TEST(OpenFile, RepeatedSeekEntriesLoadTheirElementOnce) {
  // A SeekHead that lists one element thousands of times must not multiply it in memory.
  const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
    w.EbmlHeader().OpenSegment();
    at.SegmentStarts(w);
    std::vector<std::pair<uint32_t, uint64_t>> entries(5000, {kCues, at["cues"]});
    entries.push_back({kTracks, at["tracks"]});
    WriteSeekHead(w, entries);
    WriteInfo(w);
    at.Mark(w, "tracks");
    WriteTracks(w, kOneVideo);
    at.Mark(w, "cluster");
    WriteCluster(w, 0, {Key()});
    at.Mark(w, "cues");
    WriteCues(w, {{0, at["cluster"]}});
    w.Close();
  });
  DemuxSource source(bytes);
  ASSERT_TRUE(source.Open());
  source.File().LoadCues();
  EXPECT_EQ(source.File().SegmentRecord().cues.size(), 1u);
  EXPECT_EQ(source.File().SegmentRecord().tracks.size(), 1u);
}

TEST(OpenFile, RefusedStructures) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    EbmlWriter w;  // Tracks but no Cluster, reached by the scan through a SeekHead-less Segment
    w.EbmlHeader().OpenSegment();
    WriteInfo(w);
    WriteTracks(w, kOneVideo);
    w.Close();
    cases.push_back({"NeitherSeekHeadNorCluster", w.Data()});
  }
  cases.push_back({"TracksButNoCluster", BuildTwice([](EbmlWriter& w, Layout& at) {
                     w.EbmlHeader().OpenSegment();
                     at.SegmentStarts(w);
                     WriteSeekHead(w, {{kTracks, at["tracks"]}});
                     at.Mark(w, "tracks");
                     WriteTracks(w, kOneVideo);
                     w.Close();
                   })});
  {
    EbmlWriter w;  // no Tracks anywhere
    w.EbmlHeader().OpenSegment();
    WriteInfo(w);
    WriteCluster(w, 0, {Key()});
    w.Close();
    cases.push_back({"NoTracks", w.Data()});
  }
  {
    EbmlWriter w;  // an element of unknown size before the first SeekHead or Cluster hides everything after it
    w.EbmlHeader().OpenSegment();
    w.UnknownHeader(kTags);
    WriteInfo(w);
    WriteTracks(w, kOneVideo);
    WriteCluster(w, 0, {Key()});
    w.Close();
    cases.push_back({"UnknownSizeInSearchPhase", w.Data()});
  }
  {
    EbmlWriter w;  // Clusters hold no frame
    w.EbmlHeader().OpenSegment();
    WriteInfo(w);
    WriteTracks(w, kOneVideo);
    WriteCluster(w, 0, {});
    w.Close();
    cases.push_back({"NoFrames", w.Data()});
  }
  {
    EbmlWriter w;  // the first SeekHead cannot be loaded: a SeekPosition of 9 bytes
    w.EbmlHeader().OpenSegment();
    w.Open(kSeekHead).Open(demux_ids::kSeek).UInt(demux_ids::kSeekPosition, 1, 9).Close().Close();
    WriteInfo(w);
    WriteTracks(w, kOneVideo);
    WriteCluster(w, 0, {Key()});
    w.Close();
    cases.push_back({"BrokenSeekHead", w.Data()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxSource source(c.bytes);
    EXPECT_FALSE(source.Open());
  }
}

TEST(OpenFile, SegmentOfUnknownSize) {
  EbmlWriter w;
  w.EbmlHeader().OpenSegment(UnknownSizeOptions(8));
  WriteInfo(w);
  WriteTracks(w, kOneVideo);
  WriteCluster(w, 0, {Key()}, UnknownSizeOptions());
  WriteCluster(w, 1000, {Key(1, 20)}, UnknownSizeOptions());
  w.Close();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Open());
  // The end is measured in the last Cluster, which the first one no longer swallows.
  EXPECT_EQ(source.File().SegmentRecord().segmentDuration, 1020ull * 1000000 + 40000000);
}

TEST(OpenFile, SeekTrackChoice) {
  struct Case {
    const char* name;
    std::vector<TrackSpec> tracks;
    int32_t seekTrack;
  };
  const std::vector<Case> cases = {
      {"TwoVideoOneAudio", {{3, 2}, {5, 1}, {7, 1}}, 5},
      {"AudioOnly", {{4, 17}, {2, 2}, {6, 2}}, 2},
      {"SubtitlesOnly", {{1, 17}, {2, 17}}, 0},
      {"LowBitsOfTrackNumber", {{0x100000009ull, 1}}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxSource source(PlainFile("matroska", c.tracks));
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.File().SeekTrack(), c.seekTrack);
  }
}

// Clusters at 0, 2500 and 5000 ticks; the last block of the last Cluster at relative 40 on the
// track with DefaultDuration 40 ms, then laced frames and a block of another track at 0. With
// bigTail the last Cluster holds a frame larger than the windows the duration is looked for in,
// so that its head lies before them (with hugeTail further back than the search from the end
// goes); with manyBlocks a run of blocks follows that frame, the latest one (at 40) before the
// last.
Bytes DurationFile(bool withCues, bool lacedTail, bool bigTail = false, bool manyBlocks = false,
                   bool hugeTail = false) {
  return BuildTwice([&](EbmlWriter& w, Layout& at) {
    WriteHeadWithCues(w, at, {{1, 1, 40000000}, {2, 2, 0}}, withCues);
    for (uint64_t timecode : {0, 2500, 5000}) {
      at.Mark(w, "cluster" + std::to_string(timecode));
      w.OpenCluster(timecode);
      w.SimpleBlock(Key(1, 0));
      const size_t big = hugeTail ? ClusterBytes::kLimit + 65536 : 4 * MatroskaFile::kEndWindow + 65536;
      const size_t size = bigTail && timecode == 5000 ? big : 4;
      w.SimpleBlock(MakeBlock(2, 20, true, {Pattern(size)}));
      if (manyBlocks && timecode == 5000)
        for (int16_t relative = 22; relative < 40; relative += 2) w.SimpleBlock(MakeBlock(1, relative, false, {Pattern(8)}));
      w.SimpleBlock(MakeBlock(1, 40, false, {Pattern(8)}));
      if (manyBlocks && timecode == 5000) w.SimpleBlock(MakeBlock(1, 36, false, {Pattern(8)}));
      if (lacedTail)
        w.SimpleBlock(MakeBlock(2, 0, true, {Pattern(4), Pattern(4), Pattern(4)}, Lacing::kXiph));
      w.Close();
    }
    // Cues name only the first two Clusters; the walk from the last cue finds the third.
    at.Mark(w, "cues");
    if (withCues) WriteCues(w, {{0, at["cluster0"]}, {2500, at["cluster2500"]}});
    w.Close();
  });
}

TEST(MeasureSegmentDuration, FromTheEndFromCuesAndFromTheBackwardScan) {
  for (int tail : {0, 1, 2}) {  // small, big, huge
    const bool bigTail = tail != 0;
    for (bool manyBlocks : {false, true}) {
      for (bool withCues : {false, true}) {
        for (bool lacedTail : {false, true}) {
          if (manyBlocks && !bigTail) continue;
          SCOPED_TRACE(testing::Message() << "tail " << tail << " many blocks " << manyBlocks << " cues "
                                          << withCues << " laced " << lacedTail);
          DemuxSource source(DurationFile(withCues, lacedTail, bigTail, manyBlocks, tail == 2));
          ASSERT_TRUE(source.Open());
          const MatroskaFile& file = source.File();
          // The last cue point's end of the Cues leads to the last Cluster: the Cues themselves
          // wait for a seek. A frame larger than the tail read of that Cluster, with too few
          // blocks after it, hides where its blocks start: the loaded Cues lead there instead.
          EXPECT_EQ(file.SegmentRecord().cues.size(), tail == 2 && withCues && !manyBlocks ? 1u : 0u);
          EXPECT_EQ(file.SegmentRecord().segmentDuration, 5080000000u);
        }
      }
    }
  }
}

// mkvmerge gives raw video from an AVI a Cluster per frame: every block of the last Cluster is at
// its Cluster's time, and the data ends a DefaultDuration later.
TEST(MeasureSegmentDuration, LastClusterWithBlocksAtItsOwnTimeOnly) {
  EbmlWriter w;
  w.EbmlHeader().OpenSegment();
  WriteInfo(w);
  WriteTracks(w, {{1, 1, 40000000}, {2, 2, 40000000}, {3, 2, 0}});
  w.OpenCluster(1920).SimpleBlock(Key(1, 0)).SimpleBlock(MakeBlock(2, 0, true, {Pattern(4)})).Close();
  w.OpenCluster(1960);
  w.SimpleBlock(MakeBlock(3, -30, true, {Pattern(4)}));
  w.SimpleBlock(Key(1, 0)).SimpleBlock(MakeBlock(2, 0, true, {Pattern(4)}));
  w.SimpleBlock(MakeBlock(3, 0, true, {Pattern(4)}));
  w.Close();
  w.Close();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.File().SegmentRecord().segmentDuration, 2000ull * 1000000);
}

TEST(MeasureSegmentDuration, LastFrameOfUnknownTrackOrWithoutTimecode) {
  EbmlWriter w;
  w.EbmlHeader().OpenSegment();
  WriteInfo(w, 0);  // no TimecodeScale: 1 ms ticks
  WriteTracks(w, kOneVideo);
  w.OpenCluster(700).SimpleBlock(MakeBlock(9, 30, true, {Pattern(3)})).Close();
  w.Close();
  DemuxSource source(w.Data());
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.File().SegmentRecord().segmentDuration, 730ull * 1000000);
}

// Tags after the Clusters, listed by the SeekHead and larger than the search from the end goes,
// end the data: the last Cluster, larger than the end windows, is looked for below them, and
// the open reads little more than it. When something the open did not load follows them, the
// search starts at the end of the data and finds the same Cluster further on.
TEST(MeasureSegmentDuration, LooksBelowTheElementsThatEndTheData) {
  for (bool voidAfterTags : {false, true}) {
    SCOPED_TRACE(voidAfterTags ? "a Void after the Tags" : "the Tags end the data");
    const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
      w.EbmlHeader().OpenSegment();
      at.SegmentStarts(w);
      WriteSeekHead(w, {{kInfo, at["info"]}, {kTracks, at["tracks"]}, {kTags, at["tags"]}});
      at.Mark(w, "info");
      WriteInfo(w);
      at.Mark(w, "tracks");
      WriteTracks(w, kOneVideo);
      WriteCluster(w, 0, {Key()});
      WriteCluster(w, 5000, {Key(1, 0, 4 * MatroskaFile::kEndWindow), MakeBlock(1, 40, false, {Pattern(8)})});
      at.Mark(w, "tags");
      w.Open(kTags).Void(ClusterBytes::kLimit + 100000).Close();
      if (voidAfterTags) w.Void(10);
      w.Close();
    });
    DemuxSource source(bytes);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.File().SegmentRecord().segmentDuration, 5080000000u);
    if (!voidAfterTags) {
      EXPECT_LT(source.Reader().BytesRequested(), 8 * MatroskaFile::kEndWindow);
    }
  }
}

// The Cues lead to a last Cluster of many small blocks: it is read whole in one read, its header
// with it, not a block at a time.
TEST(MeasureSegmentDuration, ReadsASmallLastClusterInOneRead) {
  const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
    WriteHeadWithCues(w, at, kOneVideo);
    at.Mark(w, "cluster");
    WriteCluster(w, 0, {Key()});
    w.OpenCluster(1000);
    for (int16_t relative = 0; relative < 400; relative += 4) w.SimpleBlock(MakeBlock(1, relative, relative == 0, {Pattern(300)}));
    w.Close();
    at.Mark(w, "cues");
    WriteCues(w, {{0, at["cluster"]}});
    w.Close();
  });
  DemuxSource source(bytes);
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.File().SegmentRecord().segmentDuration, (1000ull + 396) * 1000000 + 40000000);
  EXPECT_LE(source.Reader().SyncReadCalls(), 12u);
}

// The Cues lead to a last Cluster whose tail holds too few blocks (large frames): the larger
// tail read after it reads only the bytes before the first, so the Cluster is read about once.
TEST(MeasureSegmentDuration, AGrowingTailReadsEachByteOnce) {
  constexpr size_t kFrame = 2 * MatroskaFile::kEndWindow;
  const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
    WriteHeadWithCues(w, at, kOneVideo);
    at.Mark(w, "cluster");
    WriteCluster(w, 0, {Key()});
    WriteCluster(w, 1000, {Key(1, 0, kFrame), MakeBlock(1, 40, false, {Pattern(kFrame)}),
                           MakeBlock(1, 80, false, {Pattern(kFrame)})});
    at.Mark(w, "cues");
    WriteCues(w, {{0, at["cluster"]}});
    w.Close();
  });
  DemuxSource source(bytes);
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.File().SegmentRecord().segmentDuration, 1120ull * 1000000);
  // The head's piece, the Cues' piece and the last Cluster.
  EXPECT_LT(source.Reader().BytesRequested(), 3 * kFrame + 3 * MatroskaFile::kEndWindow);
}

TEST(OpenFile, ReadsOnlyTheBlocksItNeeds) {
  // About 40 MB of Clusters with the SeekHead at the start and Cues at the end: opening reads the
  // first block, the block holding the Cues and the last Clusters, not the file.
  constexpr int kClusters = 400;
  const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& at) {
    WriteHeadWithCues(w, at, kOneVideo);
    std::vector<std::pair<uint64_t, uint64_t>> cues;
    for (int c = 0; c < kClusters; ++c) {
      cues.push_back({static_cast<uint64_t>(c) * 1000, w.Tell() - at.DataStart()});
      w.OpenCluster(static_cast<uint64_t>(c) * 1000);
      for (int b = 0; b < 10; ++b)
        w.SimpleBlock(MakeBlock(1, static_cast<int16_t>(b * 100), b == 0, {Bytes(10000)}));
      w.Close();
    }
    at.Mark(w, "cues");
    WriteCues(w, cues);
    w.Close();
  });
  ASSERT_GT(bytes.size(), 40'000'000u);
  DemuxSource source(bytes);
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.File().SegmentRecord().segmentDuration, (399000ull + 900) * 1000000 + 40000000);
  EXPECT_LE(source.Reader().BytesRequested(), 4u * EbmlInput::kBlockSize);
}

TEST(CloseFile, FreshRecordsAndTheSeekStateKept) {
  DemuxSource source(DurationFile(true, false));
  ASSERT_TRUE(source.Open());
  MatroskaFile& file = source.File();
  file.Keyframes().Add(5, 7);
  file.Keyframes().OpenIndexedRange(1);
  ClusterProbe first, second;
  ASSERT_TRUE(file.Clusters().ScanForward(file.SegmentDataStart(), file.Input().Length(), first));
  ASSERT_TRUE(file.Clusters().NextClusterHead(first, second));
  file.CloseFile();
  EXPECT_TRUE(file.SegmentRecord().tracks.empty());
  EXPECT_TRUE(file.SegmentRecord().cues.empty());
  EXPECT_EQ(file.SegmentRecord().segmentDuration, 0u);
  EXPECT_EQ(file.SegmentRecord().header.position, 0u);
  EXPECT_EQ(file.EbmlHeader().DocType.value, "matroska");
  EXPECT_EQ(file.Keyframes().Entries().size(), 1u);
  EXPECT_EQ(file.Keyframes().Ranges().size(), 1u);
  EXPECT_EQ(file.Clusters().PreviousClusters().size(), 1u);
  EXPECT_EQ(file.SeekTrack(), 1);
}

}  // namespace
}  // namespace vexa::test
