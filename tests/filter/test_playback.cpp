// End to end: the splitter created from its module as a COM host does, in the host graph with a
// recording renderer per output pin, on real files made by ffmpeg; ffprobe's packets are the
// oracle of what each pin delivers.
#include <gtest/gtest.h>

#include "filter_test_util.h"

namespace vexa::test {
namespace {

class FilterPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    path = StandardFile();
    if (path.empty() || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
    probePackets = ProbePackets(path);
    ASSERT_FALSE(probePackets.empty());
  }

  // The graph over the standard file with the filter from the module.
  void Build(const std::function<void(RecordingRenderer&)>& configure = nullptr) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph.module), S_OK);
    ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph, configure), S_OK);
    for (HRESULT hr : graph.rendererConnects) ASSERT_EQ(hr, S_OK);
    // The file's five audio tracks all play.
    ASSERT_EQ(EnableEveryStream(filter), S_OK);
  }

  void ExpectWholeFile(REFERENCE_TIME videoDuration = 400000) {
    ASSERT_EQ(graph.renderers.size(), 6u);
    for (size_t i = 0; i < graph.renderers.size(); ++i) {
      SCOPED_TRACE("pin " + std::to_string(i + 1));
      RecordingRenderer& renderer = graph.Renderer(i);
      const std::vector<RenderEvent> events = renderer.Events();
      size_t segments = 0;
      for (const RenderEvent& event : events) segments += event.kind == RenderEventKind::NewSegment;
      EXPECT_EQ(segments, 1u);
      EXPECT_EQ(renderer.Counts().endOfStreams, 1u);
      std::vector<ProbePacket> packets = StreamPackets(probePackets, static_cast<int>(i));
      if (i == 5) packets = WithoutRebuiltWavPackHeader(path, packets);
      EXPECT_EQ(
          CompareWithPackets(SamplesAfterLastSegment(events), packets, 0, 0, i == 0 ? videoDuration : 0), "");
    }
  }

  std::string path;
  std::vector<ProbePacket> probePackets;
  StandardGraph graph;
};

TEST_F(FilterPlayback, EveryFrameOfEveryTrackArrivesOnceInOrderWithItsBytesAndTimes) {
  Watchdog watchdog("full play-through", kWatchdogLimit);
  Build();
  const std::vector<std::string> names = {"V_MJPEG",          "A_AC3",  "A_DTS",
                                          "A_PCM/FLOAT/IEEE", "A_TTA1", "A_WAVPACK4"};
  ASSERT_EQ(graph.outputs.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(PinName(graph.outputs[i]), names[i]);

  LONG code = 0;
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ExpectWholeFile();
  EXPECT_EQ(graph.graph->Stop(), S_OK);
}

TEST_F(FilterPlayback, PauseRunStopAndRunAgainResumeWhereDeliveryStopped) {
  Watchdog watchdog("pause, run, stop, run", kWatchdogLimit);
  Build();
  ASSERT_TRUE(SUCCEEDED(graph.graph->Pause()));
  for (size_t i = 0; i < graph.renderers.size(); ++i)
    ASSERT_TRUE(graph.Renderer(i).WaitForSamples(1, kWaitMs));
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(graph.graph->GetState(kWaitMs, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(graph.graph->Run(), S_OK);
  ASSERT_TRUE(graph.Renderer(0).WaitForSamples(30, kWaitMs));
  ASSERT_EQ(graph.graph->Stop(), S_OK);

  // The renderers forget what they held; the log stays. The second run announces a new segment
  // at the position delivery had reached and plays from the Cluster of the video keyframe
  // before it: every frame from that keyframe on arrives, none from an earlier Cluster.
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
  const std::vector<int64_t> clusters = ClusterStarts(path);
  if (clusters.empty()) GTEST_SKIP() << "needs mkvinfo";
  const std::vector<RenderEvent> videoEvents = graph.Renderer(0).Events();
  const REFERENCE_TIME resumed = LastSegmentStart(videoEvents);
  EXPECT_GT(resumed, 0);
  const std::vector<ProbePacket> video = StreamPackets(probePackets, 0);
  const size_t key = FirstPacketIndex(SamplesAfterLastSegment(videoEvents), video, resumed);
  ASSERT_LT(key, video.size());
  EXPECT_LE(video[key].pts * 10000, resumed);
  const int64_t keyPos = video[key].pos;
  const int64_t clusterPos = clusters[static_cast<size_t>(ClusterOf(clusters, keyPos))];
  for (size_t i = 0; i < graph.renderers.size(); ++i) {
    SCOPED_TRACE("pin " + std::to_string(i + 1));
    const std::vector<RenderEvent> events = graph.Renderer(i).Events();
    EXPECT_EQ(LastSegmentStart(events), resumed);
    const std::vector<RenderedSample> samples = SamplesAfterLastSegment(events);
    std::vector<ProbePacket> packets = StreamPackets(probePackets, static_cast<int>(i));
    if (i == 5) packets = WithoutRebuiltWavPackHeader(path, packets);
    const size_t first = FirstPacketIndex(samples, packets, resumed);
    ASSERT_LT(first, packets.size());
    EXPECT_GE(packets[first].pos, clusterPos);
    if (first > 0) {
      EXPECT_LT(packets[first - 1].pos, keyPos);
    }
    EXPECT_EQ(CompareWithPackets(samples, packets, first, resumed, i == 0 ? 400000 : 0), "");
    EXPECT_EQ(graph.Renderer(i).Counts().endOfStreams, 1u);
    // Resuming skips no frame of any pin: the first of the second run is at most one after the
    // last of the first run, however far the pins had drifted apart.
    std::vector<RenderedSample> firstRun;
    for (const RenderEvent& event : events) {
      if (event.kind == RenderEventKind::NewSegment && !firstRun.empty()) break;
      if (event.kind == RenderEventKind::Sample) firstRun.push_back(event.sample);
    }
    if (firstRun.empty()) continue;
    const size_t lastDelivered = FirstPacketIndex({firstRun.back()}, packets, 0);
    ASSERT_LT(lastDelivered, packets.size());
    EXPECT_LE(first, lastDelivered + 1);
  }
  EXPECT_EQ(graph.graph->Stop(), S_OK);
}

TEST(FilterCannotCue, ARendererHoldingItsBuffersWhileAnotherStarvesIsReported) {
  // Audio starts 3 s in: while the video renderer holds every buffer of its pin, the audio pin
  // has gone through every Cluster the pool can carry without finding a frame.
  const std::string path = MakeFfmpegFile("late-audio.mkv",
                                          "-f lavfi -i testsrc=size=64x48:rate=25:duration=5 -itsoffset 3 -f "
                                          "lavfi -i sine=sample_rate=48000:duration=2 "
                                          "-map 0 -map 1 -c:v mjpeg -c:a ac3 -cluster_time_limit 100");
  if (path.empty()) GTEST_SKIP() << "needs ffmpeg";
  Watchdog watchdog("cannot cue", kWatchdogLimit);
  StandardGraph graph;
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph.module), S_OK);
  ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
  ASSERT_EQ(graph.renderers.size(), 2u);
  graph.Renderer(0).SetHoldCount(100);

  EXPECT_EQ(graph.graph->Pause(), S_FALSE);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(graph.graph->GetState(kWaitMs, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(filter->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(graph.Renderer(0).HeldCount(), 10u);
  EXPECT_EQ(graph.Renderer(1).Counts().samples, 0u);

  // Running clears it; once the renderer lets its buffers go the file plays to the end.
  graph.Renderer(0).SetHoldCount(0);
  ASSERT_EQ(graph.graph->Run(), S_OK);
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  const std::vector<ProbePacket> packets = ProbePackets(path);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(CompareWithPackets(SamplesAfterLastSegment(graph.Renderer(i).Events()),
                                 StreamPackets(packets, static_cast<int>(i)), 0, 0, i == 0 ? 400000 : 0),
              "");
  }
  graph.graph->Stop();
}

// Running, a pin whose renderer holds every buffer waits for a release (the allocator tells it)
// and goes on at once when the buffers come back.
TEST(FilterBuffers, APinWaitingForBuffersWhileRunningGoesOnWhenTheyComeBack) {
  const std::string path =
      MakeFfmpegFile("held-buffers.mkv",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 "
                     "-f lavfi -i sine=sample_rate=48000:duration=3 -c:v mjpeg -c:a ac3");
  if (path.empty()) GTEST_SKIP() << "needs ffmpeg";
  Watchdog watchdog("held buffers", kWatchdogLimit);
  StandardGraph graph;
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph.module), S_OK);
  ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
  ASSERT_EQ(graph.renderers.size(), 2u);
  graph.Renderer(0).SetHoldCount(100);
  ASSERT_TRUE(SUCCEEDED(graph.graph->Run()));
  ASSERT_TRUE(
      graph.Renderer(0).WaitFor([](const RenderLog& log) { return log.counts.samples >= 10; }, kWaitMs));
  EXPECT_EQ(graph.Renderer(0).HeldCount(), 10u);
  EXPECT_EQ(graph.Renderer(0).Counts().samples, 10u);

  graph.Renderer(0).SetHoldCount(0);
  LONG code = 0;
  ASSERT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  const std::vector<ProbePacket> packets = ProbePackets(path);
  EXPECT_EQ(CompareWithPackets(SamplesAfterLastSegment(graph.Renderer(0).Events()), StreamPackets(packets, 0),
                               0, 0, 400000),
            "");
  graph.graph->Stop();
}

// Every pin of a graph over path delivers its stream's packets whole, from the module's filter.
void ExpectFilePlaysWhole(const std::string& path) {
  const std::vector<ProbePacket> packets = ProbePackets(path);
  StandardGraph graph;
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph.module), S_OK);
  ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
  LONG code = 0;
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs, &code), S_OK);
  for (size_t i = 0; i < graph.renderers.size(); ++i) {
    SCOPED_TRACE("pin " + std::to_string(i + 1) + " " + PinName(graph.outputs[i]));
    const std::vector<RenderEvent> events = graph.Renderer(i).Events();
    EXPECT_EQ(CompareWithPackets(SamplesAfterLastSegment(events), StreamPackets(packets, static_cast<int>(i)),
                                 0, 0, i == 0 ? 400000 : 0),
              "");
  }
  graph.graph->Stop();
}

TEST(FilterFormats, TheoraVideoWithAc3PlaysWhole) {
  if (!HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffprobe";
  const std::string path = MakeFfmpegFile(
      "theora_ac3.mkv",
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=sample_rate=48000:duration=3 "
      "-c:v libtheora -q:v 7 -c:a ac3");
  if (path.empty()) GTEST_SKIP() << "needs ffmpeg with libtheora";
  Watchdog watchdog("theora", kWatchdogLimit);
  ExpectFilePlaysWhole(path);
}

TEST(FilterFormats, MkvmergeRemuxOfH264AacAc3PlaysEveryFrameFromTheStart) {
  // ffmpeg's H.264 with B-frames, AAC and AC-3, remuxed by mkvmerge: mkvmerge laces the audio
  // and puts a block of each audio track ahead of the first video keyframe, whose time is
  // after theirs. A play from 0 delivers every frame of every pin.
  if (!HaveProgram("ffprobe") || !HaveProgram("mkvmerge")) GTEST_SKIP() << "needs ffprobe and mkvmerge";
  const std::string source = MakeFfmpegFile(
      "h264-aac-ac3.mkv",
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 3 -map 0 -map 1 -map 2 -c:v libx264 -bf 2 -g 25 "
      "-c:a:0 aac -c:a:1 ac3");
  if (source.empty()) GTEST_SKIP() << "needs ffmpeg with libx264";
  const std::string path = source.substr(0, source.size() - 4) + "-mkvmerge.mkv";
  ASSERT_TRUE(RunCommand("mkvmerge -q -o '" + path + "' '" + source + "'"));
  Watchdog watchdog("mkvmerge remux", kWatchdogLimit);
  const std::vector<ProbePacket> packets = ProbePackets(path);
  StandardGraph graph;
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph.module), S_OK);
  ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
  ASSERT_EQ(graph.renderers.size(), 3u);
  ASSERT_EQ(EnableEveryStream(filter), S_OK);
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
  for (size_t i = 0; i < graph.renderers.size(); ++i) {
    SCOPED_TRACE("pin " + std::to_string(i + 1) + " " + PinName(graph.outputs[i]));
    const std::vector<RenderedSample> samples = SamplesAfterLastSegment(graph.Renderer(i).Events());
    const std::vector<ProbePacket> stream = StreamPackets(packets, static_cast<int>(i));
    ASSERT_EQ(samples.size(), stream.size());
    for (size_t k = 0; k < samples.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      EXPECT_EQ(samples[k].md5, stream[k].md5);
      ASSERT_TRUE(samples[k].timeValid);
      // ffprobe's times are whole ms, and a laced frame's is the block's plus whole-ms steps
      // (its lace duration truncated), so it may lie up to a step's fraction per frame behind.
      EXPECT_GE(samples[k].start, stream[k].pts * 10000);
      EXPECT_LT(samples[k].start, (stream[k].pts + 2) * 10000);
    }
  }
  graph.graph->Stop();
}

}  // namespace
}  // namespace vexa::test
