// Real files of the newer codecs and features end to end, the splitter created from its module
// in the host graph: a VP9 and Opus WebM as video sites serve them, and an mkvmerge remux whose
// tracks are zlib-compressed. ffprobe's packets (which it inflates) are the oracle.
#include <gtest/gtest.h>

#include "filter_test_util.h"

namespace vexa::test {
namespace {

// The graph over path with the splitter from its module, run to its end.
void PlayWhole(const std::string& path, StandardGraph* graph) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph->module), S_OK);
  ASSERT_EQ(BuildStandardGraphFromFile(path, filter, graph), S_OK);
  for (HRESULT hr : graph->rendererConnects) ASSERT_EQ(hr, S_OK);
  LONG code = 0;
  ASSERT_EQ(RunToCompletion(graph->graph, kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  graph->graph->Stop();
}

TEST(NewerFiles, Vp9AndOpusWebmPlaysBothTracks) {
  Watchdog watchdog("VP9 and Opus play-through", kWatchdogLimit);
  const std::string path = MakeFfmpegFile(
      "vp9_opus.webm",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=frequency=500:duration=3 "
      "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus");
  if (path.empty() || !HaveProgram("ffprobe"))
    GTEST_SKIP() << "needs ffmpeg with libvpx and libopus, and ffprobe";
  const std::vector<ProbePacket> packets = ProbePackets(path);
  StandardGraph graph;
  PlayWhole(path, &graph);
  ASSERT_EQ(graph.outputs.size(), 2u);
  EXPECT_EQ(PinName(graph.outputs[0]), "V_VP9");
  EXPECT_EQ(PinName(graph.outputs[1]), "A_OPUS");

  const std::vector<RenderedSample> video = SamplesAfterLastSegment(graph.Renderer(0).Events());
  EXPECT_EQ(CompareWithPackets(video, StreamPackets(packets, 0), 0, 0, 400000), "");
  // ffprobe moves Opus packets earlier by the track's CodecDelay; the splitter stamps them as
  // stored (the pre-skip is the decoder's), so the bytes are compared here, and the times of
  // consecutive packets.
  const std::vector<RenderedSample> audio = SamplesAfterLastSegment(graph.Renderer(1).Events());
  const std::vector<ProbePacket> opus = StreamPackets(packets, 1);
  ASSERT_EQ(audio.size(), opus.size());
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].md5, opus[i].md5) << i;
    if (i > 0) {
      EXPECT_EQ(audio[i].start - audio[0].start, (opus[i].pts - opus[0].pts) * 10000) << i;
    }
  }
}

TEST(NewerFiles, MkvmergeZlibTracksPlayInflated) {
  Watchdog watchdog("zlib play-through", kWatchdogLimit);
  const std::string source = MakeFfmpegFile(
      "zlib_source.mkv",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=frequency=440:sample_rate=48000:"
      "duration=3 -c:v libx264 -g 25 -bf 2 -c:a ac3");
  if (source.empty() || !HaveProgram("ffprobe") || !HaveProgram("mkvmerge"))
    GTEST_SKIP() << "needs ffmpeg with libx264, ffprobe and mkvmerge";
  const std::string path = RunDirectory() + "/zlib.mkv";
  if (!HaveProgram("mkvinfo")) GTEST_SKIP() << "needs mkvinfo";
  ASSERT_TRUE(RunQuietly("mkvmerge -q -o " + ShellQuote(path) +
                         " --disable-lacing --compression 0:zlib --compression 1:zlib " +
                         ShellQuote(source)));
  const std::vector<ProbePacket> packets = ProbePackets(path);
  ASSERT_FALSE(packets.empty());

  StandardGraph graph;
  PlayWhole(path, &graph);
  ASSERT_EQ(graph.outputs.size(), 2u);
  // Both tracks are compressed, as mkvinfo tells.
  const std::string tree = Capture("mkvinfo " + ShellQuote(path)).out;
  size_t compressed = 0;
  for (size_t at = tree.find("Content compression"); at != std::string::npos;
       at = tree.find("Content compression", at + 1))
    ++compressed;
  EXPECT_EQ(compressed, 2u);
  for (size_t pin = 0; pin < 2; ++pin) {
    SCOPED_TRACE("pin " + std::to_string(pin + 1));
    const std::vector<RenderedSample> samples = SamplesAfterLastSegment(graph.Renderer(pin).Events());
    EXPECT_EQ(CompareWithPackets(samples, StreamPackets(packets, static_cast<int>(pin)), 0, 0,
                                 pin == 0 ? 400000 : 0),
              "");
  }
}

}  // namespace
}  // namespace vexa::test
