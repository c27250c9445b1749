// The reader's worker thread on small files built here: start, stop and resume, seeks with and
// without a worker, the end of the data, the duration, chapter events and the frame reports,
// with consumer pins on their own threads or with a pin the test drives by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "demux/reader.h"
#include "support/demux_fixture.h"
#include "support/reader_fakes.h"
#include "support/reader_files.h"

namespace vexa::test {
namespace {

using std::chrono::seconds;

constexpr REFERENCE_TIME kSecond = 10000000;

void ExpectSound(ConsumerPin& pin, uint16_t track, const std::vector<FileCluster>& clusters) {
  for (const ReceivedSegment& segment : pin.Received()) EXPECT_EQ(CheckSegment(segment, track, clusters), "");
}

TEST(ReaderWorker, StreamsEveryClusterToEveryConnectedPin) {
  Watchdog watchdog("streaming a file to three pins", kWatchdogLimit);
  const Bytes bytes = MakeReaderFile(RegularSpec(40, 3));
  const std::vector<FileCluster> clusters = WalkClusters(bytes);
  ASSERT_EQ(clusters.size(), 40u);
  ReaderRig rig(bytes, {{1}, {2}, {3}, {2}});
  ASSERT_TRUE(rig.Opened());
  rig.Pin(3).connected = false;

  rig.Play();
  ASSERT_TRUE(rig.WaitForEnd());
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<ReceivedSegment> received = rig.Pin(i).Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].clusters.size(), 40u);
    EXPECT_EQ(received[0].endOfStreams, 1);
    ExpectSound(rig.Pin(i), static_cast<uint16_t>(i + 1), clusters);
  }
  // The unconnected pin is neither announced to nor counted on.
  EXPECT_TRUE(rig.Pin(3).Calls().empty());
  // End of stream comes only once every record is back.
  EXPECT_EQ(rig.Reader().Pool().FreeCount(), 10u);
  EXPECT_EQ(rig.Reader().Pool().FilledCount(), 0u);
  EXPECT_TRUE(rig.Reader().Pool().EndOfData());
  EXPECT_TRUE(rig.Reader().Pool().Aborted());

  rig.Stop();
  EXPECT_FALSE(rig.Reader().Pool().EndOfData());
  EXPECT_FALSE(rig.Reader().ThreadExists());
}

TEST(ReaderWorker, StartTwiceSendsNothingTheSecondTime) {
  Watchdog watchdog("Start twice", kWatchdogLimit);
  ReaderRig rig(MakeReaderFile(RegularSpec(5)), {{1}});
  ASSERT_TRUE(rig.Opened());
  rig.Play();
  EXPECT_EQ(rig.Reader().Start(), S_FALSE);
  ASSERT_TRUE(rig.WaitForEnd());
  const auto segments = rig.Pin(0).Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].first, 0);
  EXPECT_EQ(segments[0].second, rig.Reader().Duration());
  EXPECT_EQ(rig.Reader().Duration(), rig.Reader().ComputeDuration());
}

TEST(ReaderWorker, OneClusterFileEndsOnceTheRecordIsBack) {
  Watchdog watchdog("a one-cluster file", kWatchdogLimit);
  FakePin pin;  // driven by hand: takes the cluster, holds it, then releases it
  FakeHost host;
  host.pins = {&pin};
  ReaderSource source(host, MakeReaderFile(RegularSpec(1)));
  ASSERT_TRUE(source.Opened());
  CMatroskaReader& reader = source.Reader();

  ASSERT_EQ(reader.Start(), S_OK);
  ClusterBuffer* cluster = reader.Pool().FindCluster(0);
  ASSERT_NE(cluster, nullptr);
  EXPECT_EQ(cluster->sequenceId, 0);
  EXPECT_EQ(cluster->frames.size(), 3u);
  ASSERT_TRUE(WaitUntil([&] { return reader.Pool().EndOfData(); }, kWaitMs));
  bool noMore = false;
  EXPECT_EQ(reader.Pool().FindCluster(1, &noMore), nullptr);
  EXPECT_TRUE(noMore);
  // The worker drains: no end of stream while the pin holds the record.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(pin.CountOf("eos"), 0);

  reader.Pool().ReleaseCluster(&pin);
  ASSERT_TRUE(WaitUntil([&] { return pin.CountOf("eos") == 1; }, kWaitMs));
  EXPECT_EQ(pin.Calls(), (std::vector<std::string>{"segment", "eos"}));
  EXPECT_EQ(reader.Stop(), S_OK);
  EXPECT_EQ(reader.Pool().FreeCount(), 10u);
}

TEST(ReaderWorker, StopAndStartResumeFromThePositionReached) {
  // Clusters of one second; the pin stops taking frames at 42 s, where the filter stops.
  for (bool cues : {true, false}) {
    SCOPED_TRACE(cues ? "cue seek" : "scan seek");
    Watchdog watchdog("stop and resume", kWatchdogLimit);
    ReaderFileSpec spec = RegularSpec(60, 2, 1000);
    spec.cues = cues;
    const Bytes bytes = MakeReaderFile(spec);
    const std::vector<FileCluster> clusters = WalkClusters(bytes);
    ReaderRig rig(bytes, {{1}, {2}});
    ASSERT_TRUE(rig.Opened());
    rig.Pin(1).connected = false;  // one pin, so that currentTime is its frame time
    rig.Pin(0).stallAt = 42 * kSecond;

    rig.Play();
    ASSERT_TRUE(WaitUntil([&] { return rig.Reader().CurrentTime() == 42 * kSecond; }, kWaitMs));
    rig.Stop();
    EXPECT_EQ(rig.Reader().StartTime(), 42 * kSecond);
    EXPECT_EQ(rig.Reader().Pool().FreeCount(), 10u);
    ExpectSound(rig.Pin(0), 1, clusters);

    rig.Pin(0).ClearReceived();
    rig.Pin(0).stallAt = -1;
    rig.Play();
    ASSERT_TRUE(rig.WaitForEnd());
    const std::vector<ReceivedSegment> received = rig.Pin(0).Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].start, 42 * kSecond);
    ASSERT_FALSE(received[0].clusters.empty());
    EXPECT_EQ(received[0].clusters[0].second, 42000);  // the Cluster that holds 42 s
    ExpectSound(rig.Pin(0), 1, clusters);
  }
}

TEST(ReaderWorker, SeekToWithoutAWorkerOnlyStoresTheTimes) {
  Watchdog watchdog("seeking without a worker", kWatchdogLimit);
  const Bytes bytes = MakeReaderFile(RegularSpec(20, 2, 1000));
  ReaderRig rig(bytes, {{1}});
  ASSERT_TRUE(rig.Opened());
  CMatroskaReader& reader = rig.Reader();

  EXPECT_EQ(reader.SeekTo(5 * kSecond, 8 * kSecond), S_OK);
  EXPECT_EQ(reader.StartTime(), 5 * kSecond);
  EXPECT_EQ(reader.StopTime(), 8 * kSecond);
  EXPECT_EQ(reader.File().Keyframes().Ranges(), (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_TRUE(rig.Pin(0).Calls().empty());
  // A second seek replaces the range that was never closed.
  EXPECT_EQ(reader.SeekTo(7 * kSecond, CMatroskaReader::kNoStopTime), S_OK);
  EXPECT_EQ(reader.File().Keyframes().Ranges(), (std::vector<std::pair<int64_t, int64_t>>{{5 * kSecond, 0}}));

  rig.Play();
  ASSERT_TRUE(rig.WaitForEnd());
  const std::vector<ReceivedSegment> received = rig.Pin(0).Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].start, 7 * kSecond);
  EXPECT_EQ(received[0].clusters.at(0).second, 7000);
  ExpectSound(rig.Pin(0), 1, WalkClusters(bytes));
}

TEST(ReaderWorker, SeekWhileStreamingFlushesAndRestartsEveryPin) {
  Watchdog watchdog("seeking while streaming", kWatchdogLimit);
  const Bytes bytes = MakeReaderFile(RegularSpec(40, 2, 1000));
  const std::vector<FileCluster> clusters = WalkClusters(bytes);
  ReaderRig rig(bytes, {{1}, {2}});
  ASSERT_TRUE(rig.Opened());
  rig.Pin(0).stallAt = 10 * kSecond;

  rig.Play();
  const auto videoClusters = [&rig] {
    const std::vector<ReceivedSegment> received = rig.Pin(0).Received();
    return received.empty() ? 0 : received[0].clusters.size();
  };
  ASSERT_TRUE(WaitUntil([&] { return rig.Pin(0).stalled.load(); }, kWaitMs));
  rig.Pin(0).stallAt = -1;
  EXPECT_EQ(rig.Reader().SeekTo(30 * kSecond, CMatroskaReader::kNoStopTime), S_OK);
  ASSERT_TRUE(rig.WaitForEnd());

  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The new segment is announced while the flushed pin waits, before its delivery restarts.
    EXPECT_EQ(rig.Pin(i).Calls(), (std::vector<std::string>{"segment", "begin-flush", "stop", "end-flush",
                                                            "segment", "restart", "eos"}));
    const std::vector<ReceivedSegment> received = rig.Pin(i).Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].endOfStreams, 0);
    EXPECT_EQ(received[1].start, 30 * kSecond);
    EXPECT_EQ(received[1].clusters.at(0), (std::pair<int32_t, int64_t>{0, 30000}));
    ExpectSound(rig.Pin(i), static_cast<uint16_t>(i + 1), clusters);
  }
  // The video pin had stopped at 10 s.
  EXPECT_EQ(videoClusters(), 11u);
}

TEST(ReaderWorker, ASeekDuringAStopDoesNotUndoIt) {
  // The filter's stop has begun (stopping and abortEvent set) when a seek arrives from another
  // thread. The worker must keep abortEvent set and leave the pins alone, or it would stream on
  // into a pool that nobody empties and never answer the stop's exit command.
  Watchdog watchdog("a seek during a stop", kWatchdogLimit);
  const Bytes bytes = MakeReaderFile(RegularSpec(20, 2, 1000));
  ReaderRig rig(bytes, {{1}});
  ASSERT_TRUE(rig.Opened());
  CMatroskaReader& reader = rig.Reader();
  rig.Pin(0).stallAt = 3 * kSecond;
  rig.Play();
  ASSERT_TRUE(WaitUntil([&] { return reader.CurrentTime() == 3 * kSecond; }, kWaitMs));

  reader.BeginStop();
  EXPECT_EQ(reader.SeekTo(6 * kSecond, CMatroskaReader::kNoStopTime), S_OK);
  EXPECT_TRUE(reader.Pool().Aborted());
  EXPECT_EQ(rig.Pin(0).CountOf("begin-flush"), 0);
  EXPECT_EQ(rig.Pin(0).CountOf("restart"), 0);
  rig.Pin(0).Deactivate();
  EXPECT_EQ(reader.Stop(), S_OK);
  reader.EndStop();
  EXPECT_EQ(reader.Pool().FreeCount(), 10u);

  // The seek's start holds for the next run.
  EXPECT_EQ(reader.StartTime(), 6 * kSecond);
  rig.Pin(0).ClearReceived();
  rig.Pin(0).stallAt = -1;
  rig.Play();
  ASSERT_TRUE(rig.WaitForEnd());
  EXPECT_EQ(rig.Pin(0).Received().at(0).clusters.at(0).second, 6000);
}

TEST(ReaderWorker, StopEndsAWorkerThatWaitsForAFreeRecord) {
  // Nobody takes the clusters: the worker fills the pool and waits. Stop ends it even when the
  // caller did not set abortEvent first; Close does the same.
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "Close" : "Stop");
    Watchdog watchdog("stopping a worker with a full pool", kWatchdogLimit);
    FakePin pin;
    FakeHost host;
    host.pins = {&pin};
    ReaderSource source(host, MakeReaderFile(RegularSpec(30)));
    ASSERT_TRUE(source.Opened());
    CMatroskaReader& reader = source.Reader();
    ASSERT_EQ(reader.Start(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return reader.Pool().FilledCount() == 10; }, kWaitMs));
    if (close) {
      reader.Close();
      EXPECT_TRUE(reader.File().SegmentRecord().tracks.empty());
    } else {
      EXPECT_EQ(reader.Stop(), S_OK);
    }
    EXPECT_FALSE(reader.ThreadExists());
    EXPECT_EQ(reader.Pool().FreeCount(), 10u);
  }
}

// The only cue points into the Info element: the cue seek fails, and the scan finds the
// Clusters as in a file without cues.
TEST(ReaderWorker, ACueThatNamesNoClusterFallsBackToTheScan) {
  const Bytes bytes = BuildTwice([](EbmlWriter& w, Layout& layout) {
    w.EbmlHeader().OpenSegment();
    layout.SegmentStarts(w);
    WriteInfo(w);
    WriteTracks(w, {{1, 1, 40000000}});
    WriteCues(w, {{0, 0}});
    for (uint64_t timecode : {0, 1000, 2000})
      WriteCluster(w, timecode, {MakeBlock(1, 0, true, {Pattern(20)}), MakeBlock(1, 40, false, {Pattern(20)})});
    w.Close();
  });
  Watchdog watchdog("a cue that names no Cluster", kWatchdogLimit);
  ReaderRig rig(bytes, {{1}});
  ASSERT_TRUE(rig.Opened());
  rig.Play();
  ASSERT_TRUE(rig.WaitForEnd());
  const std::vector<ReceivedSegment> received = rig.Pin(0).Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].frames.size(), 6u);
  EXPECT_EQ(received[0].endOfStreams, 1);
}

TEST(ReaderWorker, FailedStartSeekEndsTheStreamAtOnce) {
  // No cues, and a start far past the last Cluster: the scan finds nothing to play.
  const Bytes bytes = BuildTwice([](EbmlWriter& w, Layout& layout) {
    w.EbmlHeader().OpenSegment();
    layout.SegmentStarts(w);
    WriteInfo(w);
    WriteTracks(w, {{1, 1, 40000000}});
    WriteCluster(w, 0, {MakeBlock(1, 0, true, {Pattern(20)})});
    WriteCluster(w, 1000, {MakeBlock(1, 0, true, {Pattern(20)})});
    w.Close();
  });
  Watchdog watchdog("a failed start seek", kWatchdogLimit);
  ReaderRig rig(bytes, {{1}});
  ASSERT_TRUE(rig.Opened());
  rig.Reader().SeekTo(1000 * kSecond, CMatroskaReader::kNoStopTime);
  rig.Play();
  ASSERT_TRUE(rig.WaitForEnd());
  const std::vector<ReceivedSegment> received = rig.Pin(0).Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].clusters.empty());
  EXPECT_EQ(received[0].endOfStreams, 1);
  EXPECT_EQ(rig.Reader().Pool().FreeCount(), 10u);
}

// Audio that starts before the video, in a first Cluster without a video keyframe (and with a
// video frame cut off from its keyframe): the audio plays from the start time on, the lone
// video frame does not, and the Clusters up to the keyframe lose no audio either.
TEST(ReaderWorker, AudioBeforeTheFirstVideoKeyframeIsDelivered) {
  for (const bool cues : {true, false}) {
    const Bytes bytes = BuildTwice([&](EbmlWriter& w, Layout& layout) {
      w.EbmlHeader().OpenSegment();
      layout.SegmentStarts(w);
      WriteInfo(w);
      WriteTracks(w, {{1, 1, 40000000}, {2, 2}});
      if (cues) WriteCues(w, {{200, layout["key"]}});
      WriteCluster(w, 0, {MakeBlock(2, 0, true, {Pattern(10, 0)}), MakeBlock(1, 5, false, {Pattern(30)}),
                          MakeBlock(2, 40, true, {Pattern(10, 1)}), MakeBlock(2, 80, true, {Pattern(10, 2)})});
      WriteCluster(w, 100, {MakeBlock(2, 20, true, {Pattern(10, 3)}), MakeBlock(1, 50, false, {Pattern(30)})});
      layout.Mark(w, "key");
      WriteCluster(w, 200, {MakeBlock(1, 0, true, {Pattern(40)}), MakeBlock(2, 0, true, {Pattern(10, 4)})});
      w.Close();
    });
    for (const REFERENCE_TIME start : {REFERENCE_TIME{0}, 30 * kSecond / 1000}) {
      SCOPED_TRACE(std::string(cues ? "cues" : "no cues") + ", start " + std::to_string(start));
      Watchdog watchdog("audio before the video", kWatchdogLimit);
      ReaderRig rig(bytes, {{1}, {2}});
      ASSERT_TRUE(rig.Opened());
      rig.Reader().SeekTo(start, CMatroskaReader::kNoStopTime);
      rig.Play();
      ASSERT_TRUE(rig.WaitForEnd());
      const std::vector<ReceivedSegment> video = rig.Pin(0).Received();
      const std::vector<ReceivedSegment> audio = rig.Pin(1).Received();
      ASSERT_EQ(video.size(), 1u);
      ASSERT_EQ(audio.size(), 1u);
      ASSERT_EQ(video[0].frames.size(), 1u);
      EXPECT_EQ(video[0].frames[0].frame.frameSize, 40u);
      std::vector<int64_t> times;
      for (const ReceivedFrame& f : audio[0].frames) times.push_back(f.clusterTimecode + f.frame.relativeTimecode);
      EXPECT_EQ(times, start == 0 ? (std::vector<int64_t>{0, 40, 80, 120, 200}) : (std::vector<int64_t>{40, 80, 120, 200}));
    }
  }
}

TEST(ReaderWorker, DamagedStartClusterCostsOnlyItsBlock) {
  // The cue names a Cluster whose only block is malformed (lace count 0): delivery starts there
  // and goes on with the next Cluster, and the block is counted.
  const Bytes bytes = BuildTwice([](EbmlWriter& w, Layout& layout) {
    w.EbmlHeader().OpenSegment();
    layout.SegmentStarts(w);
    WriteInfo(w);
    WriteTracks(w, {{1, 1, 40000000}});
    WriteCues(w, {{0, 0}});
    w.OpenCluster(0);
    w.Element(ids::kSimpleBlock, Concat({{0x81, 0, 0, 0x82, 0}, Pattern(10)}));
    w.Close();
    WriteCluster(w, 1000, {MakeBlock(1, 0, true, {Pattern(20)})});
    w.Close();
  });
  Watchdog watchdog("a damaged start Cluster", kWatchdogLimit);
  ReaderRig rig(bytes, {{1}});
  ASSERT_TRUE(rig.Opened());
  rig.Play();
  ASSERT_TRUE(rig.WaitForEnd());
  const std::vector<ReceivedSegment> received = rig.Pin(0).Received();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].frames.size(), 1u);
  EXPECT_EQ(received[0].frames[0].frame.frameSize, 20u);
  EXPECT_EQ(received[0].endOfStreams, 1);
  EXPECT_EQ(rig.Reader().Damage().skippedBlocks, 1u);
}

TEST(ReaderWorker, AnUnknownCommandIsAnsweredAndEndsTheWorker) {
  Watchdog watchdog("an unknown command", kWatchdogLimit);
  FakePin pin;
  FakeHost host;
  host.pins = {&pin};
  ReaderSource source(host, MakeReaderFile(RegularSpec(2)));
  ASSERT_TRUE(source.Opened());
  CMatroskaReader& reader = source.Reader();
  ASSERT_EQ(reader.Start(), S_OK);
  reader.Pool().SetAbort();  // as every sender of a command does, to free the worker's waits
  EXPECT_EQ(static_cast<HRESULT>(ReaderTestAccess::CallWorker(reader, 7)), E_UNEXPECTED);
  EXPECT_EQ(reader.Stop(), S_OK);
  EXPECT_EQ(reader.Start(), S_OK);
  EXPECT_EQ(reader.Stop(), S_OK);
}

TEST(ReaderWorker, Duration) {
  // A video track with 40 ms frames whose last frame starts at 8.96 s: the data ends at 9 s.
  struct Case {
    const char* name;
    uint64_t timecodeScale;
    std::optional<double> duration;  // ticks
    REFERENCE_TIME expected;
  };
  const std::vector<Case> cases = {
      {"declared 10 s overstates the data: measured", 1000000, 10000.0, 9 * kSecond},
      {"declared 9.05 s is within 1 %", 1000000, 9050.0, 90500000},
      // Without a Duration, or with one that says nothing, the data measured tells.
      {"no Duration", 1000000, std::nullopt, 9 * kSecond},
      {"Duration 0", 1000000, 0.0, 9 * kSecond},
      {"negative Duration", 1000000, -1e30, 9 * kSecond},
      {"Duration not a number", 1000000, std::nan(""), 9 * kSecond},
      {"Duration infinite", 1000000, HUGE_VAL, 9 * kSecond},
      // 3.4e38 ticks (the largest float) overstates the data: the measure again.
      {"huge Duration", 1000000, 3.4e38, 9 * kSecond},
      {"ticks of 0.5 ms", 500000, 20000.0, 9 * kSecond},
      {"TimecodeScale 0 counts as 1 ms", 0, 9000.0, 9 * kSecond},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const uint64_t scale = test.timecodeScale == 0 ? 1000000 : test.timecodeScale;
    ReaderFileSpec spec;
    spec.timecodeScale = test.timecodeScale;
    spec.duration = test.duration;
    spec.tracks.emplace_back(1, 1, 40000000);
    const auto tick = [scale](uint64_t ms) { return ms * 1000000 / scale; };
    spec.clusters.push_back({0, {MakeBlock(1, 0, true, {Pattern(10)})}});
    spec.clusters.push_back({tick(8000),
                             {MakeBlock(1, 0, true, {Pattern(10)}),
                              MakeBlock(1, static_cast<int16_t>(tick(960)), false, {Pattern(10)})}});
    FakeHost host;
    ReaderSource source(host, MakeReaderFile(spec));
    ASSERT_TRUE(source.Opened());
    EXPECT_EQ(source.Reader().File().SegmentRecord().segmentDuration, 9000000000u);
    EXPECT_EQ(source.Reader().ComputeDuration(), test.expected);
  }
}

TEST(ReaderWorker, ChapterEventsOncePerRun) {
  // Ten Clusters of one second, frames at every half second; chapters at 0, 2 s and 4 s.
  Watchdog watchdog("chapter events", kWatchdogLimit);
  const Bytes bytes = MakeReaderFile(RegularSpec(10, 2, 1000));
  ReaderRig rig(bytes, {{1}, {2}});
  ASSERT_TRUE(rig.Opened());
  rig.host.chapters = {0, 2 * kSecond, 4 * kSecond};
  const auto indexes = [&rig] {
    std::vector<LONG_PTR> found;
    for (const FakeHost::Event& event : rig.host.Events()) {
      EXPECT_EQ(event.code, EC_DVD_CHAPTER_START);
      EXPECT_EQ(event.param2, 0);
      found.push_back(event.param1);
    }
    return found;
  };

  rig.Play();
  ASSERT_TRUE(rig.WaitForEnd());
  EXPECT_EQ(indexes(), (std::vector<LONG_PTR>{0, 1, 2}));

  // A seek starts a new run: the chapter of its first frame is announced again.
  rig.host.ClearEvents();
  ASSERT_EQ(rig.Reader().SeekTo(3 * kSecond, CMatroskaReader::kNoStopTime), S_OK);
  ASSERT_TRUE(rig.WaitForEnd());
  EXPECT_EQ(indexes(), (std::vector<LONG_PTR>{1, 2}));

  // Without chapters the first frame after the start raises index 0, once, from the first
  // connected pin only.
  rig.host.chapters.clear();
  rig.host.ClearEvents();
  ASSERT_EQ(rig.Reader().SeekTo(0, CMatroskaReader::kNoStopTime), S_OK);
  ASSERT_TRUE(rig.WaitForEnd());
  EXPECT_EQ(indexes(), (std::vector<LONG_PTR>{0}));
}

TEST(ReaderWorker, FrameReportsAroundStartAndStopTimes) {
  FakePin unconnected, first, second;
  unconnected.connected = false;
  FakeHost host;
  host.pins = {&unconnected, &first, &second};
  CMatroskaReader reader(host);  // no file: TimecodeScale counts as 1 ms
  ASSERT_EQ(reader.SeekTo(2 * kSecond, 5 * kSecond), S_OK);

  // At the start time: currentTime moves, no event.
  EXPECT_EQ(reader.ReportFrameTime(&first, 2000, 0), S_FALSE);
  EXPECT_EQ(reader.CurrentTime(), 2 * kSecond);
  EXPECT_TRUE(host.Events().empty());
  // After it: the event, from the first connected pin only.
  EXPECT_EQ(reader.ReportFrameTime(&second, 2900, 100), S_FALSE);
  EXPECT_EQ(reader.CurrentTime(), 3 * kSecond);
  EXPECT_TRUE(host.Events().empty());
  EXPECT_EQ(reader.ReportFrameTime(&first, 3000, 0), S_OK);
  EXPECT_EQ(host.Events().size(), 1u);
  // A frame exactly at a chapter's start is in that chapter.
  host.chapters = {0, 4 * kSecond};
  EXPECT_EQ(reader.ReportFrameTime(&first, 3999, 0), S_FALSE);
  EXPECT_EQ(reader.ReportFrameTime(&first, 4000, 0), S_OK);
  ASSERT_EQ(host.Events().size(), 2u);
  EXPECT_EQ(host.Events().back().param1, 1);
  // At the stop time still counted; after it nothing changes.
  EXPECT_EQ(reader.ReportFrameTime(&first, 5000, 0), S_FALSE);
  EXPECT_EQ(reader.CurrentTime(), 5 * kSecond);
  EXPECT_EQ(reader.ReportFrameTime(&first, 5000, 1), S_FALSE);
  EXPECT_EQ(reader.CurrentTime(), 5 * kSecond);
  EXPECT_EQ(host.Events().size(), 2u);
}

TEST(ReaderWorker, ReadFirstFrame) {
  const Bytes bytes = MakeReaderFile(RegularSpec(3, 3));
  FakeHost host;
  ReaderSource source(host, bytes);
  ASSERT_TRUE(source.Opened());
  std::vector<BYTE> frame;
  ASSERT_TRUE(source.Reader().ReadFirstFrame(2, frame));
  EXPECT_EQ(frame, Pattern(10, 0));
  ASSERT_TRUE(source.Reader().ReadFirstFrame(1, frame));
  EXPECT_EQ(frame, Pattern(24, 0));
  EXPECT_FALSE(source.Reader().ReadFirstFrame(4, frame));
  EXPECT_TRUE(frame.empty());
  EXPECT_FALSE(source.Reader().ReadFirstFrame((1ull << 32) | 1, frame));
}

}  // namespace
}  // namespace vexa::test
