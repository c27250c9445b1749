// Times of real audio-only files made by mkvmerge, which picks a TimecodeScale that is a whole
// number of ns per sample rather than 1 ms (22,674 ns for 44.1 kHz AAC and MP3, 20,832 ns for
// 48 kHz AC-3): every sample's start equals ffprobe's time of the packet within one tick, the
// duration ffprobe's within 1 ms, and a seek starts at the frame that covers the target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "filter_test_util.h"
#include "support/codec_probe.h"

namespace vexa::test {
namespace {

struct AudioCase {
  const char* name;
  const char* encode;  // ffmpeg's options for the elementary stream
  const char* elementary;
};

void PrintTo(const AudioCase& param, std::ostream* out) { *out << param.name; }

// "11337/500000000" as a double.
double Rational(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return 0;
  return std::strtod(text.substr(0, slash).c_str(), nullptr) / std::strtod(text.substr(slash + 1).c_str(), nullptr);
}

class MkvmergeAudioTimes : public ::testing::TestWithParam<AudioCase> {};

TEST_P(MkvmergeAudioTimes, MatchFfprobe) {
  const AudioCase& c = GetParam();
  if (!HaveProgram("ffprobe") || !HaveProgram("mkvmerge")) GTEST_SKIP() << "needs ffprobe and mkvmerge";
  // Long enough that the old TimecodeScale / 100 arithmetic is tens of ms off at the end.
  const std::string path = MakeRemuxedFile(std::string("audio-times-") + c.name + ".mka",
                                           std::string("-f lavfi -i sine=frequency=440:sample_rate=") +
                                               (std::string(c.name) == "ac3" ? "48000" : "44100") + " -t 30 " + c.encode,
                                           c.elementary);
  if (path.empty()) GTEST_SKIP() << "needs ffmpeg with " << c.name;
  const std::vector<ProbeStream> streams = ProbeStreams(path);
  ASSERT_EQ(streams.size(), 1u);
  const double timeBase = Rational(streams[0].timeBase);
  ASSERT_GT(timeBase, 0);
  ASSERT_NE(streams[0].timeBase, "1/1000") << "mkvmerge gave the file a TimecodeScale of 1 ms";
  const REFERENCE_TIME tick = static_cast<REFERENCE_TIME>(std::ceil(timeBase * 1e7));
  const std::vector<ProbePacket> packets = ProbePackets(path);
  ASSERT_GT(packets.size(), 100u);
  const std::optional<std::string> durationText =
      RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  ASSERT_TRUE(durationText.has_value());
  const double probedDuration = std::strtod(durationText->c_str(), nullptr);

  Watchdog watchdog("audio times", kWatchdogLimit);
  for (const REFERENCE_TIME seek : {REFERENCE_TIME{0}, REFERENCE_TIME{200000000}}) {
    SCOPED_TRACE("start " + std::to_string(seek));
    StandardGraph graph;
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph.module), S_OK);
    ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
    ASSERT_EQ(graph.renderers.size(), 1u);
    LONGLONG duration = 0;
    ASSERT_EQ(graph.graph->GetDuration(&duration), S_OK);
    EXPECT_NEAR(static_cast<double>(duration) / 1e7, probedDuration, 0.001);
    LONGLONG start = seek;
    if (seek != 0) {
      ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    }
    ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
    const std::vector<RenderEvent> events = graph.Renderer(0).Events();
    const REFERENCE_TIME segmentStart = LastSegmentStart(events);
    EXPECT_EQ(segmentStart, seek);
    const std::vector<RenderedSample> samples = SamplesAfterLastSegment(events);
    ASSERT_FALSE(samples.empty());
    const auto packetTime = [&](const ProbePacket& packet) {
      return static_cast<double>(packet.pts) * timeBase * 1e7;
    };
    // The packet the first sample is: its bytes, at its time.
    size_t first = 0;
    while (first < packets.size() &&
           (packets[first].md5 != samples.front().md5 ||
            std::abs(static_cast<double>(samples.front().start + segmentStart) - packetTime(packets[first])) >
                static_cast<double>(tick)))
      ++first;
    ASSERT_LT(first, packets.size());
    ASSERT_EQ(samples.size(), packets.size() - first);
    for (size_t k = 0; k < samples.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(first + k));
      const ProbePacket& packet = packets[first + k];
      ASSERT_TRUE(samples[k].timeValid);
      EXPECT_EQ(samples[k].md5, packet.md5);
      ASSERT_LE(std::abs(static_cast<double>(samples[k].start + segmentStart) - packetTime(packet)),
                static_cast<double>(tick));
    }
    if (seek != 0) {
      // Delivery starts with the block that covers the target (mkvmerge laces 8 frames, under
      // 0.25 s), not a fraction of a percent of the target before it.
      const REFERENCE_TIME firstStart = samples.front().start + segmentStart;
      EXPECT_LE(firstStart, seek);
      EXPECT_GT(firstStart, seek - 2500000);
    }
    graph.graph->Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MkvmergeAudioTimes,
                         ::testing::Values(AudioCase{"aac", "-c:a aac -b:a 32k", "audio-times.aac"},
                                           AudioCase{"mp3", "-c:a libmp3lame -b:a 32k", "audio-times.mp3"},
                                           AudioCase{"ac3", "-c:a ac3 -b:a 96k", "audio-times.ac3"}),
                         [](const ::testing::TestParamInfo<AudioCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vexa::test
