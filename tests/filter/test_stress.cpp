// A few hundred random pause, run, stop and seek calls through the host graph while a real file
// plays: no call may hang (a watchdog fails the test), and after every seek or restart each
// pin's samples since its new segment are a run of the file's packets in order, with their
// bytes, times and flags.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "filter_test_util.h"

namespace vexa::test {
namespace {

// Plays one real file per test case through a splitter graph with a recording renderer on each
// output pin, and takes the expected packets for each pin from ffprobe. Each step notes how many
// new segments every renderer has logged, makes one random graph call, and, if that call must
// start a segment, waits for a later one and compares its samples with the packets. The renderer
// logs, filled while the graph plays, are what both the waiting and the comparing read. A stop, a
// seek to zero and a full play-through end the test.
constexpr REFERENCE_TIME kSecond = 10000000;

// Walks the log from its newest event back: a sample or end of stream met before a NewSegment
// means the latest segment has delivered something. The count comes first because an old segment's
// samples would otherwise pass: with 3 segments logged and 4 asked for, the answer is false
// whatever the last event is.
bool SegmentStarted(const RenderLog& log, uint64_t segments) {
  if (log.counts.newSegments < segments) return false;
  for (auto event = log.events.rbegin(); event != log.events.rend(); ++event) {
    if (event->kind == RenderEventKind::NewSegment) return false;
    if (event->kind == RenderEventKind::Sample || event->kind == RenderEventKind::EndOfStream) return true;
  }
  return false;
}

struct StressCase {
  const char* name;
  std::string (*file)();
};

void PrintTo(const StressCase& param, std::ostream* out) { *out << param.name; }

class FilterStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(FilterStress, RandomStateChangesAndSeeksDuringPlayback) {
  const std::string path = GetParam().file();
  if (path.empty() || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::vector<ProbePacket> packets = ProbePackets(path);

  StandardGraph graph;
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph.module), S_OK);
  ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
  ASSERT_EQ(EnableEveryStream(filter), S_OK);
  const size_t pins = graph.renderers.size();
  ASSERT_GE(pins, 2u);
  std::vector<std::vector<ProbePacket>> streams;
  for (size_t pin = 0; pin < pins; ++pin) {
    // The pin number serves as the stream number, so pins and streams have to come in the same
    // order.
    streams.push_back(StreamPackets(packets, static_cast<int>(pin)));
    if (PinName(graph.outputs[pin]) == "A_WAVPACK4")
      streams.back() = WithoutRebuiltWavPackHeader(path, streams.back());
  }
  LONGLONG duration = 0;
  ASSERT_EQ(graph.graph->GetDuration(&duration), S_OK);

  // Checks what each pin delivered since its last new segment, once every pin has started it.
  auto checkSegments = [&](const std::vector<uint64_t>& segments, std::optional<REFERENCE_TIME> start,
                           const std::string& what) {
    for (size_t pin = 0; pin < pins; ++pin) {
      SCOPED_TRACE(what + ", pin " + std::to_string(pin + 1));
      ASSERT_TRUE(graph.Renderer(pin).WaitFor(
          [&](const RenderLog& log) { return SegmentStarted(log, segments[pin] + 1); }, kWaitMs));
      const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
      const REFERENCE_TIME segmentStart = LastSegmentStart(events);
      if (start) {
        // Seeks may aim past the end; such a segment is expected to start at the duration itself.
        EXPECT_EQ(segmentStart, std::min<REFERENCE_TIME>(*start, duration));
      }
      const std::vector<RenderedSample> samples = SamplesAfterLastSegment(events);
      if (samples.empty()) continue;  // end of stream straight away: a start at the end
      const size_t first = FirstPacketIndex(samples, streams[pin], segmentStart);
      ASSERT_LT(first, streams[pin].size());
      EXPECT_EQ(CompareWithPackets(samples, streams[pin], first, segmentStart, pin == 0 ? 400000 : 0, true),
                "");
    }
  };

  // A fixed seed repeats the same calls and pauses in each run, though thread timing still varies.
  std::mt19937 random(20240611);
  // 0 and 1 pause, 2 and 3 run, 4 stops, and 5 to 9 seek, so about half the steps are seeks.
  std::uniform_int_distribution<int> operation(0, 9);
  std::uniform_int_distribution<LONGLONG> position(0, duration + kSecond / 2);
  std::uniform_int_distribution<int> pause(0, 4);
  bool restarted = false;
  for (int step = 0; step < 300; ++step) {
    Watchdog watchdog("step " + std::to_string(step), kWatchdogLimit);
    std::vector<uint64_t> segments;
    // Taken before the call, since a new segment may already be logged by the time the call
    // returns.
    for (size_t pin = 0; pin < pins; ++pin) segments.push_back(graph.Renderer(pin).Counts().newSegments);
    const FILTER_STATE before = graph.graph->State();
    const int op = operation(random);
    if (op < 2) {
      ASSERT_TRUE(SUCCEEDED(graph.graph->Pause()));
      // Only leaving the stopped state starts a segment here; waiting for one after pausing a
      // running graph would time out.
      if (before == State_Stopped) checkSegments(segments, std::nullopt, "pause");
    } else if (op < 4) {
      ASSERT_TRUE(SUCCEEDED(graph.graph->Run()));
      if (before == State_Stopped) checkSegments(segments, std::nullopt, "run");
    } else if (op < 5) {
      ASSERT_EQ(graph.graph->Stop(), S_OK);
      restarted = true;
    } else {
      LONGLONG start = position(random);
      ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
      // A seek while stopped delivers nothing yet. The next pause or run checks its samples,
      // without a known start.
      if (before != State_Stopped) checkSegments(segments, start, "seek to " + std::to_string(start));
    }
    // An ASSERT inside checkSegments returns only from the lambda, so the loop has to look for
    // failures itself.
    if (HasFatalFailure() || HasFailure()) break;
    Sleep(static_cast<DWORD>(pause(random)));
  }
  EXPECT_TRUE(restarted);

  // Whatever happened before, a seek to the start plays the whole file once more.
  Watchdog watchdog("final play-through", kWatchdogLimit);
  ASSERT_EQ(graph.graph->Stop(), S_OK);
  LONGLONG start = 0;
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
  for (size_t pin = 0; pin < pins; ++pin) {
    EXPECT_EQ(CompareWithPackets(SamplesAfterLastSegment(graph.Renderer(pin).Events()), streams[pin], 0, 0,
                                 pin == 0 ? 400000 : 0),
              "");
  }
  graph.graph->Stop();
}

INSTANTIATE_TEST_SUITE_P(Files, FilterStress,
                         ::testing::Values(StressCase{"VideoAndAudio", SeekFile},
                                           StressCase{"SixTracks", StandardFile}),
                         [](const ::testing::TestParamInfo<StressCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vexa::test
