// Live recordings carry no Duration (ffmpeg's -live output, GStreamer's streamable webmmux) or
// one written up front (ffmpeg's WebM to a pipe): each reports the length its data measures,
// and a seek to its middle starts there, at the keyframe before the target, and plays to the end.
// A file still being written plays on past the end it had when it was opened.
#include <gtest/gtest.h>

#include <algorithm>

#include "filter_test_util.h"

namespace vexa::test {
namespace {

struct LiveCase {
  const char* name;
  const char* tool;
  const char* command;  // writes OUT
};

void PrintTo(const LiveCase& param, std::ostream* out) { *out << param.name; }

// Ten seconds of VP8 (a keyframe every second) and Opus.
const LiveCase kLiveCases[] = {
    {"FfmpegLive", "ffmpeg",
     "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
     "-t 10 -c:v libvpx -g 25 -c:a libopus -live 1 -f webm OUT"},
    {"FfmpegPipe", "ffmpeg",
     "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
     "-t 10 -c:v libvpx -g 25 -c:a libopus -f webm - > OUT"},
    {"GstreamerStreamable", "gst-launch-1.0",
     "gst-launch-1.0 -q webmmux name=mux streamable=true ! filesink location=OUT videotestsrc num-buffers=250 "
     "! video/x-raw,width=96,height=64,framerate=25/1 ! vp8enc keyframe-max-dist=25 ! queue ! mux. "
     "audiotestsrc num-buffers=470 ! audio/x-raw,rate=48000 ! opusenc ! queue ! mux."},
};

class LiveFiles : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveFiles, ReportTheirMeasuredDurationAndSeek) {
  const LiveCase& c = GetParam();
  if (!HaveProgram(c.tool) || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs " << c.tool << " and ffprobe";
  const std::string path = RunDirectory() + "/live-" + c.name + ".webm";
  std::string command = c.command;
  command.replace(command.find("OUT"), 3, ShellQuote(path));
  if (!RunQuietly(command)) GTEST_SKIP() << c.tool << " cannot make the file here";
  const std::vector<ProbePacket> packets = ProbePackets(path);
  ASSERT_FALSE(packets.empty());
  int64_t lastPts = 0;  // ms
  for (const ProbePacket& packet : packets) lastPts = std::max(lastPts, packet.pts);

  Watchdog watchdog("live file", kWatchdogLimit);
  StandardGraph graph;
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph.module), S_OK);
  ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
  ASSERT_EQ(graph.renderers.size(), 2u);
  LONGLONG duration = 0;
  ASSERT_EQ(graph.graph->GetDuration(&duration), S_OK);
  // The end of the last frame: after the last packet's start, by less than a video frame.
  EXPECT_GT(duration, lastPts * 10000);
  EXPECT_LE(duration, lastPts * 10000 + 400000);

  LONGLONG start = 5 * 10000000;
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
  for (size_t pin = 0; pin < graph.renderers.size(); ++pin) {
    SCOPED_TRACE("pin " + std::to_string(pin + 1));
    const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
    EXPECT_EQ(LastSegmentStart(events), start);
    const std::vector<RenderedSample> samples = SamplesAfterLastSegment(events);
    ASSERT_FALSE(samples.empty());
    ASSERT_TRUE(samples.front().timeValid);
    // From about the target (the keyframe before it, one a second, or the first one of the
    // Cluster that starts before it) on to the stream's last packet.
    EXPECT_LT(samples.front().start, 400000);
    EXPECT_GT(samples.front().start, -11000000);
    const std::vector<ProbePacket> stream = StreamPackets(packets, static_cast<int>(pin));
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(samples.back().md5, stream.back().md5);
  }
  graph.graph->Stop();
}

TEST(GrowingFile, PlaysOnToItsNewEnd) {
  // Six Clusters of five frames; when the filter connects only three have been written, and the
  // rest arrive before play reaches the end.
  FixtureSpec spec;
  spec.tracks = {AudioTrack(1, "A_AC3")};
  for (uint64_t c = 0; c < 6; ++c) {
    FixtureCluster cluster{c * 200, {}};
    for (int16_t f = 0; f < 5; ++f)
      cluster.blocks.push_back(Simple(1, static_cast<int16_t>(f * 40), true, {Pattern(32, static_cast<uint8_t>(c * 5 + f))}));
    spec.clusters.push_back(cluster);
  }
  const Bytes bytes = MakeFixtureFile(spec);
  const Bytes clusterId = {0x1F, 0x43, 0xB6, 0x75};
  std::vector<size_t> clusters;
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), clusterId.begin(), clusterId.end())) != bytes.end(); ++at)
    clusters.push_back(static_cast<size_t>(at - bytes.begin()));
  ASSERT_EQ(clusters.size(), 6u);

  Watchdog watchdog("growing file", kWatchdogLimit);
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(bytes);
  reader->ReportLength(static_cast<LONGLONG>(clusters[3]));
  StandardGraph graph;
  ASSERT_EQ(BuildStandardGraph(reader, CreateSplitter(), &graph), S_OK);
  reader->ReportLength(static_cast<LONGLONG>(bytes.size()));
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
  const std::vector<RenderedSample> samples = SamplesAfterLastSegment(graph.Renderer(0).Events());
  ASSERT_EQ(samples.size(), 30u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].md5, Md5Of(Pattern(32, static_cast<uint8_t>(i)))) << i;
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i / 5 * 200 + i % 5 * 40) * 10000) << i;
  }
  graph.graph->Stop();
}

INSTANTIATE_TEST_SUITE_P(Muxers, LiveFiles, ::testing::ValuesIn(kLiveCases),
                         [](const ::testing::TestParamInfo<LiveCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vexa::test
