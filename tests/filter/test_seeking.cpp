// Seeking through the output pins' IMediaSeeking and the graph's: which pin moves the reader,
// how often, the clamped start, the rate, and where delivery restarts.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "filter/output_pin.h"
#include "filter/splitter.h"
#include "filter_test_util.h"

namespace vexa::test {
namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

splitter* AsSplitter(IBaseFilter* filter) {
  return static_cast<splitter*>(static_cast<CBaseFilter*>(filter));
}

class SeekingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path = SeekFile();
    if (path.empty() || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
    probePackets = ProbePackets(path);
    clusters = ClusterStarts(path);
    if (clusters.empty()) GTEST_SKIP() << "needs mkvinfo";
    filter = CreateSplitter();
    ASSERT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
    ASSERT_EQ(graph.outputs.size(), 2u);
    for (HRESULT hr : graph.rendererConnects) ASSERT_EQ(hr, S_OK);
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_EQ(graph.outputs[i]->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking[i])),
                S_OK);
    }
  }
  void TearDown() override {
    if (graph.graph != nullptr) graph.graph->Stop();
  }

  // Paused with the first samples in.
  void PauseAndSettle() {
    graph.graph->Pause();
    for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(graph.Renderer(i).WaitForSamples(1, kWaitMs));
  }
  size_t Flushes(size_t pin) { return graph.Renderer(pin).Counts().flushes; }
  // Waits until the renderer has had `segments` new segments and a sample after the last.
  bool WaitForSegment(size_t pin, uint64_t segments) {
    return graph.Renderer(pin).WaitFor(
        [segments](const RenderLog& log) {
          return log.counts.newSegments >= segments && !log.events.empty() &&
                 log.events.back().kind != RenderEventKind::NewSegment;
        },
        kWaitMs);
  }

  // The samples since the last new segment are the stream's packets from the first one the
  // reader's start for `start` gives, contiguous (to the end when whole). Delivery starts at
  // the last video keyframe at or before the start (every MJPEG frame is one); of the audio
  // ahead of it in its Cluster only what is not before the start comes too.
  void ExpectSegmentFrom(REFERENCE_TIME start, bool whole) {
    const std::vector<ProbePacket> video = StreamPackets(probePackets, 0);
    size_t key = 0;
    for (size_t i = 0; i < video.size(); ++i) {
      if (video[i].pts * 10000 <= start) key = i;
    }
    const int keyCluster = ClusterOf(clusters, video[key].pos);
    for (size_t pin = 0; pin < 2; ++pin) {
      SCOPED_TRACE("pin " + std::to_string(pin + 1));
      const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
      EXPECT_EQ(LastSegmentStart(events), start);
      const std::vector<RenderedSample> samples = SamplesAfterLastSegment(events);
      ASSERT_FALSE(samples.empty());
      const std::vector<ProbePacket> packets = StreamPackets(probePackets, static_cast<int>(pin));
      const size_t first = FirstPacketIndex(samples, packets, start);
      ASSERT_LT(first, packets.size());
      size_t expected = 0;
      while (expected < packets.size() &&
             (ClusterOf(clusters, packets[expected].pos) < keyCluster ||
              (packets[expected].pos < video[key].pos && packets[expected].pts * 10000 < start)))
        ++expected;
      EXPECT_EQ(first, expected);
      EXPECT_EQ(CompareWithPackets(samples, packets, first, start, pin == 0 ? 400000 : 0, !whole), "");
    }
  }

  std::string path;
  std::vector<ProbePacket> probePackets;
  std::vector<int64_t> clusters;
  ComPtr<IBaseFilter> filter;
  StandardGraph graph;
  ComPtr<IMediaSeeking> seeking[2];
};

TEST_F(SeekingFixture, ThePinsStartWithTheFileDurationAndTheFixedCapabilities) {
  LONGLONG duration = 0;
  ASSERT_EQ(seeking[0]->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration), 6.0 * kSecond, 0.1 * kSecond);
  LONGLONG start = -1;
  LONGLONG stop = -1;
  ASSERT_EQ(seeking[1]->GetPositions(&start, &stop), S_OK);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(stop, duration);
  DWORD caps = 0;
  ASSERT_EQ(seeking[0]->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x37u);
  DWORD current = AM_SEEKING_CanGetCurrentPos;
  EXPECT_EQ(seeking[0]->CheckCapabilities(&current), S_FALSE);
  LONGLONG position = 0;
  EXPECT_EQ(seeking[0]->GetCurrentPosition(&position), E_NOTIMPL);
  LONGLONG earliest = -1;
  LONGLONG latest = -1;
  ASSERT_EQ(seeking[0]->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, duration);
}

TEST_F(SeekingFixture, AStartAndAStopTogetherMoveTheReaderOnce) {
  Watchdog watchdog("seek", kWatchdogLimit);
  PauseAndSettle();
  LONGLONG duration = 0;
  ASSERT_EQ(seeking[0]->GetDuration(&duration), S_OK);
  LONGLONG start = 5 * kSecond;
  LONGLONG stop = duration;
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                       AM_SEEKING_AbsolutePositioning),
            S_OK);
  for (size_t pin = 0; pin < 2; ++pin) {
    ASSERT_TRUE(WaitForSegment(pin, 2));
    EXPECT_EQ(Flushes(pin), 1u);
  }
  EXPECT_EQ(AsSplitter(filter)->Reader().StartTime(), 5 * kSecond);
  ASSERT_EQ(graph.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  ExpectSegmentFrom(5 * kSecond, true);
}

TEST_F(SeekingFixture, TheSameStartAgainRepositionsAgain) {
  // Playback moves on after a seek: a second seek to the same place must go back there, also
  // after a seek that set a stop as well (its positions are not this seek's).
  Watchdog watchdog("seek twice", kWatchdogLimit);
  PauseAndSettle();
  LONGLONG duration = 0;
  ASSERT_EQ(seeking[0]->GetDuration(&duration), S_OK);
  LONGLONG start = 2 * kSecond;
  LONGLONG stop = duration;
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                       AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_TRUE(WaitForSegment(0, 2));
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_TRUE(WaitForSegment(0, 3));
  ASSERT_EQ(graph.graph->Run(), S_OK);
  ASSERT_TRUE(graph.Renderer(0).WaitForSamples(40, kWaitMs));
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  for (size_t pin = 0; pin < 2; ++pin) {
    ASSERT_TRUE(WaitForSegment(pin, 4));
    EXPECT_EQ(Flushes(pin), 3u);
  }
  LONG code = 0;
  ASSERT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  ExpectSegmentFrom(2 * kSecond, true);
}

TEST_F(SeekingFixture, AStopEndsEveryPinAtItsFirstFrameAtOrAfterIt) {
  Watchdog watchdog("seek with a stop", kWatchdogLimit);
  PauseAndSettle();
  LONGLONG duration = 0;
  ASSERT_EQ(seeking[0]->GetDuration(&duration), S_OK);
  // A stop past the duration is the duration.
  LONGLONG stop = duration + kSecond;
  ASSERT_EQ(seeking[0]->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  LONGLONG got = 0;
  ASSERT_EQ(seeking[0]->GetStopPosition(&got), S_OK);
  EXPECT_EQ(got, duration);

  LONGLONG start = kSecond;
  stop = 3 * kSecond + kSecond / 2;
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                       AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_EQ(seeking[1]->GetStopPosition(&got), S_OK);
  EXPECT_EQ(got, stop);
  ASSERT_EQ(graph.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ExpectSegmentFrom(start, false);
  for (size_t pin = 0; pin < 2; ++pin) {
    SCOPED_TRACE("pin " + std::to_string(pin + 1));
    const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
    EXPECT_EQ(events.back().kind, RenderEventKind::EndOfStream);
    const std::vector<RenderedSample> samples = SamplesAfterLastSegment(events);
    const std::vector<ProbePacket> packets = StreamPackets(probePackets, static_cast<int>(pin));
    const size_t first = FirstPacketIndex(samples, packets, start);
    ASSERT_LT(first, packets.size());
    // Every frame that starts before the stop, none at or after it.
    size_t end = first;
    while (end < packets.size() && packets[end].pts * 10000 < stop) ++end;
    EXPECT_EQ(samples.size(), end - first);
  }
}

TEST_F(SeekingFixture, AStartBeyondTheDurationIsClamped) {
  Watchdog watchdog("seek past the end", kWatchdogLimit);
  PauseAndSettle();
  LONGLONG duration = 0;
  ASSERT_EQ(seeking[0]->GetDuration(&duration), S_OK);
  LONGLONG start = duration + 3 * kSecond;
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  LONGLONG current = 0;
  LONGLONG stop = 0;
  ASSERT_EQ(seeking[0]->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, duration);
  EXPECT_EQ(AsSplitter(filter)->Reader().StartTime(), duration);
  ASSERT_EQ(graph.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  for (size_t pin = 0; pin < 2; ++pin) {
    const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
    EXPECT_EQ(LastSegmentStart(events), duration);
    EXPECT_EQ(events.back().kind, RenderEventKind::EndOfStream);
  }
}

TEST_F(SeekingFixture, OnlyTheFirstConnectedPinMovesTheReader) {
  PauseAndSettle();
  LONGLONG start = 3 * kSecond;
  ASSERT_EQ(seeking[1]->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  LONGLONG current = 0;
  LONGLONG stop = 0;
  ASSERT_EQ(seeking[1]->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 3 * kSecond);
  ASSERT_EQ(seeking[0]->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(Flushes(0), 0u);
  EXPECT_EQ(Flushes(1), 0u);
  EXPECT_EQ(AsSplitter(filter)->Reader().StartTime(), 0);
}

TEST_F(SeekingFixture, TheRateIsStoredAndRestartsAtTheStartWithRateOne) {
  Watchdog watchdog("rate", kWatchdogLimit);
  PauseAndSettle();
  ASSERT_EQ(graph.graph->SetRate(2.0), S_OK);
  double rate = 0;
  ASSERT_EQ(seeking[0]->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  for (size_t pin = 0; pin < 2; ++pin) {
    ASSERT_TRUE(WaitForSegment(pin, 2));
    EXPECT_EQ(Flushes(pin), 1u);
    const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
    for (const RenderEvent& event : events) {
      if (event.kind == RenderEventKind::NewSegment) {
        EXPECT_EQ(event.rate, 1.0);
      }
    }
  }
  ASSERT_EQ(graph.graph->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  ExpectSegmentFrom(0, true);
}

TEST_F(SeekingFixture, ASeekWhileRunningRestartsAtTheClusterOfTheNewStart) {
  Watchdog watchdog("seek while running", kWatchdogLimit);
  ASSERT_TRUE(SUCCEEDED(graph.graph->Run()));
  ASSERT_TRUE(graph.Renderer(0).WaitForSamples(10, kWaitMs));
  for (REFERENCE_TIME start : {3 * kSecond + 130000, kSecond / 2, 4 * kSecond}) {
    SCOPED_TRACE("start " + std::to_string(start));
    const uint64_t segments = graph.Renderer(0).Counts().newSegments;
    LONGLONG position = start;
    ASSERT_EQ(graph.graph->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    for (size_t pin = 0; pin < 2; ++pin) ASSERT_TRUE(WaitForSegment(pin, segments + 1));
    // Nothing holds delivery back to a clock, so the new segment may run to its end at once.
    ASSERT_TRUE(graph.Renderer(0).WaitFor(
        [](const RenderLog& log) {
          size_t samples = 0;
          for (auto it = log.events.rbegin(); it != log.events.rend(); ++it) {
            if (it->kind == RenderEventKind::NewSegment) break;
            if (it->kind == RenderEventKind::EndOfStream) return true;
            if (it->kind == RenderEventKind::Sample) ++samples;
          }
          return samples >= 5;
        },
        kWaitMs));
    ExpectSegmentFrom(start, false);
  }
  LONG code = 0;
  ASSERT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ExpectSegmentFrom(4 * kSecond, true);
  // A segment may reach its end before the next seek flushes it; the last one ends once.
  for (size_t pin = 0; pin < 2; ++pin) {
    const std::vector<RenderEvent> events = graph.Renderer(pin).Events();
    size_t ends = 0;
    for (auto it = events.rbegin(); it != events.rend() && it->kind != RenderEventKind::NewSegment; ++it) {
      if (it->kind == RenderEventKind::EndOfStream) ++ends;
    }
    EXPECT_EQ(ends, 1u);
  }
}

// A recording renderer that runs a hook when a flush begins, on the thread that flushes.
class FlushHookRenderer : public RecordingRenderer {
 public:
  static ComPtr<FlushHookRenderer> Create() {
    HRESULT hr = S_OK;
    ComPtr<FlushHookRenderer> held(new FlushHookRenderer(&hr));
    return FAILED(hr) ? nullptr : held;
  }
  std::function<void()> onFlushing;

 protected:
  explicit FlushHookRenderer(HRESULT* phr) : RecordingRenderer(OLESTR("In"), phr) {}
  void Flushing() override {
    if (onFlushing) onFlushing();
  }
};

// The seek file's two pins in a graph: the first with a renderer of the given kind, the other
// with a recording one; the file's source is kept in *source. False when a step fails.
template <class FirstRenderer>
bool BuildWithFirstRenderer(const std::string& path, StandardGraph* graph, ComPtr<AsyncFileSource>& source,
                            ComPtr<FirstRenderer>& first) {
  if (AsyncFileSource::CreateFromFile(path.c_str(), &source) != S_OK) return false;
  if (AddSourceAndFilter(source->Reader(), CreateSplitter(), graph) != S_OK) return false;
  if (ConnectSourceToFilter(graph) != S_OK) return false;
  AddRenderers(graph, nullptr, nullptr, [&first](size_t pin) {
    if (pin != 0) return RecordingRenderer::Create();
    first = FirstRenderer::Create();
    return ComPtr<RecordingRenderer>(first.Get());
  });
  if (graph->outputs.size() != 2u) return false;
  for (HRESULT hr : graph->rendererConnects) {
    if (hr != S_OK) return false;
  }
  return true;
}

TEST(SeekingOrder, APinSeekedBeforeTheFirstKeepsTheOldTimesUntilItsFlush) {
  // The graph may give the new positions to the second pin before the first, which moves the
  // reader and flushes the pins one after the other. The second pin goes on delivering the old
  // segment until its own flush: those samples keep their times in the old segment.
  Watchdog watchdog("second pin seeked first", kWatchdogLimit);
  const std::string path = SeekFile();
  if (path.empty() || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::vector<ProbePacket> packets = ProbePackets(path);
  const std::vector<int64_t> clusters = ClusterStarts(path);
  if (clusters.empty()) GTEST_SKIP() << "needs mkvinfo";
  const std::vector<ProbePacket> audio = StreamPackets(packets, 1);

  StandardGraph graph;
  ComPtr<AsyncFileSource> source;
  ComPtr<FlushHookRenderer> first;
  ASSERT_TRUE(BuildWithFirstRenderer(path, &graph, source, first));
  ComPtr<IMediaSeeking> seeking[2];
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(graph.outputs[i]->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking[i])),
              S_OK);
  }

  // The audio renderer holds every buffer the pin has: the pin waits for one with the next frame
  // stamped, and stamps the frame after that (another follows it in its Cluster) only once the
  // buffers come back.
  RecordingRenderer& second = graph.Renderer(1);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(second.NotifiedAllocator()->GetProperties(&props), S_OK);
  const auto held = static_cast<size_t>(props.cBuffers);
  ASSERT_LT(held + 2, audio.size());
  ASSERT_EQ(ClusterOf(clusters, audio[held + 1].pos), ClusterOf(clusters, audio[held + 2].pos));
  second.SetHoldCount(held);
  // The first pin's flush comes before the second's: meanwhile the second pin gets its buffers
  // back and delivers on.
  first->onFlushing = [&second, held] {
    second.ReleaseHeld();
    second.WaitForSamples(held + 2, kWaitMs);
  };

  ASSERT_TRUE(SUCCEEDED(graph.graph->Run()));
  // Every buffer delivered and the Cluster of the frame after the stamped one in hand: the pin is
  // at that wait, or about to be.
  CSplitterOutputPin* secondPin = AsSplitter(graph.filter)->OutputAt(1);
  const auto nextCluster = static_cast<ULONG>(ClusterOf(clusters, audio[held + 1].pos));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return second.Counts().samples >= held && secondPin->ClusterCounter() >= nextCluster &&
               !secondPin->AwaitingCluster();
      },
      kWaitMs));
  LONGLONG start = 5 * kSecond;
  ASSERT_EQ(seeking[1]->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  ASSERT_EQ(seeking[0]->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  for (size_t pin = 0; pin < 2; ++pin) {
    ASSERT_TRUE(graph.Renderer(pin).WaitFor(
        [](const RenderLog& log) {
          return log.counts.newSegments >= 2 && !SamplesAfterLastSegment(log.events).empty();
        },
        kWaitMs));
    LONGLONG current = 0;
    LONGLONG stop = 0;
    ASSERT_EQ(seeking[pin]->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, start);
  }
  first->onFlushing = nullptr;

  const std::vector<RenderEvent> events = second.Events();
  std::vector<RenderedSample> before;
  size_t flush = 0;
  while (flush < events.size() && events[flush].kind != RenderEventKind::BeginFlush) {
    if (events[flush].kind == RenderEventKind::Sample) before.push_back(events[flush].sample);
    ++flush;
  }
  ASSERT_GE(before.size(), held + 2);
  EXPECT_EQ(CompareWithPackets(before, audio, 0, 0, 0, true), "");
  // After the flush, the new segment counts from the new start.
  const std::vector<RenderedSample> after = SamplesAfterLastSegment(events);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(LastSegmentStart(events), start);
  const size_t from = FirstPacketIndex(after, audio, start);
  ASSERT_LT(from, audio.size());
  EXPECT_EQ(CompareWithPackets(after, audio, from, start, 0, true), "");
  graph.graph->Stop();
}

// A renderer that keeps every sample it accepts, through flushes too, until told to let go: a
// downstream filter that gives its buffers back late.
class KeepingRenderer : public RecordingRenderer {
 public:
  static ComPtr<KeepingRenderer> Create() {
    HRESULT hr = S_OK;
    ComPtr<KeepingRenderer> held(new KeepingRenderer(&hr));
    return FAILED(hr) ? nullptr : held;
  }
  void LetGo() {
    std::vector<ComPtr<IMediaSample>> released;
    std::lock_guard<std::mutex> hold(lock);
    keeping = false;
    released.swap(kept);
  }

 protected:
  explicit KeepingRenderer(HRESULT* phr) : RecordingRenderer(OLESTR("In"), phr) {}
  void Accepted(IMediaSample* sample) override {
    std::lock_guard<std::mutex> hold(lock);
    if (keeping) kept.emplace_back(sample);
  }

 private:
  std::mutex lock;
  bool keeping = true;
  std::vector<ComPtr<IMediaSample>> kept;
};

TEST(SeekingOrder, APinWaitingForABufferTakesTheFlushWithoutOne) {
  // The video renderer keeps every buffer, also through the seek's flush: the pin waits for a
  // buffer that does not come back. The seek must still flush it and deliver the new segment
  // on the other pin; the video follows from the new start once the buffers return.
  Watchdog watchdog("flush while waiting for a buffer", kWatchdogLimit);
  const std::string path = SeekFile();
  if (path.empty() || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::vector<ProbePacket> video = StreamPackets(ProbePackets(path), 0);

  StandardGraph graph;
  ComPtr<AsyncFileSource> source;
  ComPtr<KeepingRenderer> keeping;
  ASSERT_TRUE(BuildWithFirstRenderer(path, &graph, source, keeping));

  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(graph.Renderer(0).NotifiedAllocator()->GetProperties(&props), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph.graph->Pause()));
  ASSERT_TRUE(graph.Renderer(0).WaitForSamples(static_cast<uint64_t>(props.cBuffers), kWaitMs));
  ASSERT_TRUE(graph.Renderer(1).WaitForSamples(1, kWaitMs));

  LONGLONG start = 5 * kSecond;
  ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  for (size_t pin = 0; pin < 2; ++pin) {
    ASSERT_TRUE(graph.Renderer(pin).WaitFor([](const RenderLog& log) { return log.counts.newSegments >= 2; },
                                            kWaitMs));
  }
  ASSERT_TRUE(graph.Renderer(1).WaitFor(
      [](const RenderLog& log) { return !SamplesAfterLastSegment(log.events).empty(); }, kWaitMs));

  keeping->LetGo();
  ASSERT_TRUE(graph.Renderer(0).WaitFor(
      [](const RenderLog& log) { return !SamplesAfterLastSegment(log.events).empty(); }, kWaitMs));
  const std::vector<RenderEvent> events = graph.Renderer(0).Events();
  EXPECT_EQ(LastSegmentStart(events), start);
  const std::vector<RenderedSample> after = SamplesAfterLastSegment(events);
  const size_t from = FirstPacketIndex(after, video, start);
  ASSERT_LT(from, video.size());
  EXPECT_LE(video[from].pts * 10000, start);
  EXPECT_EQ(CompareWithPackets(after, video, from, start, 400000, true), "");
  graph.graph->Stop();
}

TEST(SeekPreRoll, DeliveryStartsThatFarBeforeTheTargetAsPreroll) {
  // Clusters of 200 ms, ten 20-ms audio frames each; a start of 400 ms is a Cluster's first
  // frame, so only the track's SeekPreRoll brings the frames before it.
  constexpr REFERENCE_TIME kMs = 10000;
  for (const uint64_t preRollMs : {0, 80}) {
    SCOPED_TRACE("SeekPreRoll " + std::to_string(preRollMs) + " ms");
    FixtureSpec spec;
    spec.duration = 1000;
    FixtureTrack track = AudioTrack(1, "A_AC3");
    track.seekPreRoll = preRollMs * 1000000;
    spec.tracks = {track};
    for (uint64_t cluster = 0; cluster < 5; ++cluster) {
      FixtureCluster c{cluster * 200, {}};
      for (int16_t i = 0; i < 10; ++i)
        c.blocks.push_back(Simple(1, static_cast<int16_t>(i * 20), true, {Pattern(16, static_cast<uint8_t>(i))}));
      spec.clusters.push_back(c);
    }
    ComPtr<IBaseFilter> filter = CreateSplitter();
    StandardGraph graph;
    ASSERT_EQ(BuildStandardGraph(MemoryReader(MakeFixtureFile(spec)), filter, &graph), S_OK);
    ASSERT_EQ(graph.rendererConnects.at(0), S_OK);
    LONGLONG start = 400 * kMs;
    ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
    graph.graph->Stop();

    const std::vector<RenderedSample> samples = graph.Renderer(0).Samples();
    const size_t preroll = preRollMs / 20;
    ASSERT_EQ(samples.size(), 30 + preroll);
    for (size_t i = 0; i < samples.size(); ++i) {
      // Times are relative to the start of the segment, 400 ms.
      EXPECT_EQ(samples[i].start, (static_cast<REFERENCE_TIME>(i) * 20 - static_cast<REFERENCE_TIME>(preRollMs)) * kMs)
          << i;
      EXPECT_EQ(samples[i].preroll, i < preroll) << i;
    }
  }
}

}  // namespace
}  // namespace vexa::test
