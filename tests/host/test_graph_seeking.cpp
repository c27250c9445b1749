// Seeking through the graph's IMediaSeeking into the sources' CSourceSeeking: positions and
// queries, a seek while running, paused and stopped (flush, new segment, restart), the stop
// position, the rate, and a seek while the renderer holds every buffer.
#include <gtest/gtest.h>

#include "host/test_graph_fixture.h"

namespace vexa::test {
namespace {

constexpr REFERENCE_TIME kFrame = 400000;  // the numbered source's default frame duration

// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns a pointer. A failed query is recorded and the caller still gets the
// pointer.
ComPtr<IMediaSeeking> GraphSeeking(NumberedGraph& g) {
  ComPtr<IMediaSeeking> seeking;
  EXPECT_EQ(g.parts.graph.As(IID_IMediaSeeking, seeking), S_OK);
  return seeking;
}

// The events after the last BeginFlush: the flush, the new segment, then frames.
std::vector<RenderEvent> EventsFromLastFlush(RecordingRenderer& renderer) {
  std::vector<RenderEvent> events = renderer.Events();
  // The test runs before the decrement, so the body sees size - 1 down to 0 and an empty log skips
  // the loop. With three events i is 2, 1, 0, and the unsigned index is never used after it wraps.
  for (size_t i = events.size(); i-- > 0;) {
    if (events[i].kind == RenderEventKind::BeginFlush)
      return {events.begin() + static_cast<long>(i), events.end()};
  }
  // Without a flush the result is empty. Callers that index the first three events assert a size
  // of at least 3 beforehand.
  return {};
}

std::vector<RenderedSample> SamplesOf(const std::vector<RenderEvent>& events) {
  std::vector<RenderedSample> samples;
  for (const RenderEvent& event : events) {
    if (event.kind == RenderEventKind::Sample) samples.push_back(event.sample);
  }
  return samples;
}

TEST(GraphSeeking, QueriesAnswerFromTheSourcePins) {
  NumberedSourceConfig config;
  config.pins = 2;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMediaSeeking> seeking = GraphSeeking(g);

  LONGLONG value = 0;
  EXPECT_EQ(seeking->GetDuration(&value), S_OK);
  EXPECT_EQ(value, 20 * kFrame);
  EXPECT_EQ(seeking->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 20 * kFrame);
  DWORD capabilities = 0;
  EXPECT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
  // The mask lacks bit 0x8, AM_SEEKING_CanGetCurrentPos, which agrees with the E_NOTIMPL expected
  // from GetCurrentPosition below.
  EXPECT_EQ(capabilities, 0x37u);
  capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos;
  // The argument goes in as the wanted capabilities and comes back as those present. S_FALSE means
  // some but not all: of the two asked for, only absolute seeking remains.
  EXPECT_EQ(seeking->CheckCapabilities(&capabilities), S_FALSE);
  EXPECT_EQ(capabilities, static_cast<DWORD>(AM_SEEKING_CanSeekAbsolute));
  GUID format = GUID_NULL;
  EXPECT_EQ(seeking->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  // Asking about an unsupported format is answered with S_FALSE, a success code, while trying to
  // set it is an error. Callers that test only SUCCEEDED would take the first for a yes.
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
  EXPECT_EQ(seeking->GetCurrentPosition(&value), E_NOTIMPL);
  LONGLONG earliest = -1;
  LONGLONG latest = -1;
  EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, 20 * kFrame);

  // Missing pointers.
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetCapabilities(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetTimeFormat(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetRate(nullptr), E_POINTER);
  EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
}

TEST(GraphSeeking, WithoutASeekablePinTheGraphCannotSeek) {
  // The graph has no filters, so there is no pin to pass the call to. Both a query and a seek must
  // then fail rather than report a duration of zero.
  ComPtr<HostGraph> graph = HostGraph::Create();
  LONGLONG value = 0;
  EXPECT_EQ(graph->GetDuration(&value), E_NOTIMPL);
  EXPECT_EQ(graph->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);
}

TEST(GraphSeeking, SeekWhileRunningFlushesAndRestartsFromTheNewStart) {
  // Without a clock frames go as fast as they can: a stream without end keeps the first
  // segment from finishing before the seek.
  NumberedSourceConfig config;
  config.frameCount = -1;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMediaSeeking> seeking = GraphSeeking(g);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
  // Three delivered samples prove that the first segment is under way, so the seek really
  // interrupts a running stream.
  ASSERT_TRUE(g.Renderer().WaitForSamples(3, kWaitMs));

  // 10.5 frames in: the first frame that starts at or after it is frame 11.
  LONGLONG start = 10 * kFrame + kFrame / 2;
  // The stop is exclusive. Frame 30 starts exactly at 30 * 400000 = 12000000 and is not delivered,
  // so frame 29 is the last and 30 - 11 = 19 frames remain.
  LONGLONG stop = 30 * kFrame;
  ASSERT_EQ(
      seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
      S_OK);
  EXPECT_EQ(g.Graph().State(), State_Running);
  // The count is read without waiting, so the restart has to be registered before SetPositions
  // returns.
  EXPECT_EQ(g.Stream().Seeks(), 1);

  LONG code = 0;
  // The source has no end of its own here. Only the stop position given with the seek lets the
  // stream finish.
  ASSERT_EQ(g.Graph().WaitForCompletion(kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // The log still holds frames of the first segment, in a number that depends on timing. Cutting
  // it at the last flush leaves only what the seek produced.
  const std::vector<RenderEvent> after = EventsFromLastFlush(g.Renderer());
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[0].kind, RenderEventKind::BeginFlush);
  EXPECT_EQ(after[1].kind, RenderEventKind::EndFlush);
  EXPECT_EQ(after[2].kind, RenderEventKind::NewSegment);
  EXPECT_EQ(after[2].segmentStart, start);
  EXPECT_EQ(after[2].segmentStop, stop);
  EXPECT_EQ(after.back().kind, RenderEventKind::EndOfStream);
  const std::vector<RenderedSample> samples = SamplesOf(after);
  EXPECT_EQ(samples.size(), 19u);  // frames 11 to 29
  // The segment starts at 4200000 and frame 11 at 4400000, so the first frame number and the
  // segment start are passed separately.
  ExpectFrames(samples, 11, start, config);

  LONGLONG current = 0;
  EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  // Even after playback has finished, the position reported is the start that was set, not how far
  // the stream has come.
  EXPECT_EQ(current, start);
  EXPECT_EQ(stop, 30 * kFrame);
  // Only the completion of the new segment counts, and there was only one.
  EXPECT_EQ(CountEvents(g.Graph(), EC_COMPLETE), 1u);
}

TEST(GraphSeeking, SeekWhilePausedDeliversTheNewSegmentAndStaysPaused) {
  NumberedSourceConfig config;
  config.frameCount = 200;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMediaSeeking> seeking = GraphSeeking(g);
  g.Graph().Pause();
  ASSERT_TRUE(g.Renderer().WaitForSamples(1, kWaitMs));

  LONGLONG start = 150 * kFrame;
  // NoPositioning leaves the stop at the end of the stream, frame 200, so 200 - 150 = 50 frames
  // follow.
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(g.Graph().State(), State_Paused);
  // The renderer takes samples while paused instead of blocking on the first, so the whole segment
  // and its end arrive without Run.
  ASSERT_TRUE(g.Renderer().WaitForEndOfStream(kWaitMs));
  const std::vector<RenderEvent> after = EventsFromLastFlush(g.Renderer());
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[2].kind, RenderEventKind::NewSegment);
  EXPECT_EQ(after[2].segmentStart, start);
  const std::vector<RenderedSample> samples = SamplesOf(after);
  EXPECT_EQ(samples.size(), 50u);
  ExpectFrames(samples, 150, start, config);
  // The state stored with each sample shows that the seek did not pass through Running on the way.
  for (const RenderedSample& sample : samples) EXPECT_EQ(sample.state, State_Paused);

  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(g.Graph().GetState(kWaitMs, &state), S_OK);
  EXPECT_EQ(g.Graph().Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(g.Graph().WaitForCompletion(kWaitMs, &code), S_OK);
}

TEST(GraphSeeking, SeekWhileStoppedTakesEffectAtTheNextRun) {
  NumberedSourceConfig config;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMediaSeeking> seeking = GraphSeeking(g);
  LONGLONG start = 15 * kFrame;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  // A stopped graph has no stream to interrupt: the start is only stored, with no restart and no
  // flush.
  EXPECT_EQ(g.Stream().Seeks(), 0);
  EXPECT_EQ(g.Renderer().Counts().flushes, 0u);

  ASSERT_EQ(RunToCompletion(&g.Graph(), kWaitMs), S_OK);
  const std::vector<RenderEvent> events = g.Renderer().Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, RenderEventKind::NewSegment);
  EXPECT_EQ(events.front().segmentStart, start);
  ExpectFrames(g.Renderer().Samples(), 15, start, config);
  // 20 frames less the 15 skipped leave 5.
  EXPECT_EQ(g.Renderer().Counts().samples, 5u);
}

TEST(GraphSeeking, RelativeAndIncrementalPositions) {
  NumberedSourceConfig config;
  config.frameCount = 100;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMediaSeeking> seeking = GraphSeeking(g);
  LONGLONG start = 10 * kFrame;
  LONGLONG stop = 5 * kFrame;
  // Start at 10 frames, stop 5 frames after it.
  ASSERT_EQ(
      seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_IncrementalPositioning),
      S_OK);
  // The relative start is added to the stored one, 10 + 2 = 12 frames. The stop flags of 0 mean no
  // positioning, so the stop stays at 10 + 5 = 15, leaving frames 12, 13 and 14.
  start = 2 * kFrame;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_RelativePositioning, nullptr, 0), S_OK);
  LONGLONG current = 0;
  ASSERT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 12 * kFrame);
  EXPECT_EQ(stop, 15 * kFrame);

  ASSERT_EQ(RunToCompletion(&g.Graph(), kWaitMs), S_OK);
  ExpectFrames(g.Renderer().Samples(), 12, 12 * kFrame, config);
  EXPECT_EQ(g.Renderer().Counts().samples, 3u);
}

TEST(GraphSeeking, SetRateIsStoredAndRestartsTheStream) {
  NumberedSourceConfig config;
  config.frameCount = -1;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMediaSeeking> seeking = GraphSeeking(g);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
  ASSERT_TRUE(g.Renderer().WaitForSamples(2, kWaitMs));
  ASSERT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0.0;
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  // A rate change while running goes through the same restart as a seek, so it is counted as one.
  EXPECT_EQ(g.Stream().Seeks(), 1);
  // The new segment arrives on the streaming thread after SetRate has returned. Two segments, the
  // first and the one at the new rate, with a sample last ensure that the slice below holds the
  // flush, the segment and a frame.
  ASSERT_TRUE(g.Renderer().WaitFor(
      [](const RenderLog& log) {
        return log.events.size() > 2 && log.events.back().kind == RenderEventKind::Sample &&
               log.counts.newSegments == 2;
      },
      kWaitMs));
  const std::vector<RenderEvent> after = EventsFromLastFlush(g.Renderer());
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[2].kind, RenderEventKind::NewSegment);
  EXPECT_EQ(after[2].rate, 2.0);
  // A rate the source refuses is reported.
  EXPECT_EQ(seeking->SetRate(-1.0), E_INVALIDARG);
}

TEST(GraphSeeking, SeekWhileTheRendererHoldsEveryBufferDoesNotDeadlock) {
  // The source blocks in GetDeliveryBuffer; the flush of the seek frees its buffers.
  NumberedSourceConfig config;
  config.frameCount = 100;
  NumberedGraph g(config, [](RecordingRenderer& renderer) { renderer.SetHoldCount(1000); });
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMediaSeeking> seeking = GraphSeeking(g);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
  // The hold count of 1000 is beyond what the source can fill, so once as many samples as there
  // are buffers have arrived, the renderer keeps them all and the source has none left.
  ASSERT_TRUE(g.Renderer().WaitForSamples(static_cast<uint64_t>(config.buffers), kWaitMs));
  ASSERT_EQ(g.Renderer().HeldCount(), static_cast<size_t>(config.buffers));

  LONGLONG start = 50 * kFrame;
  {
    // The inner scope confines the watchdog to the one call that could hang.
    Watchdog watchdog("seeking with every buffer held", kWatchdogLimit);
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  }
  // The new segment fills the renderer's hold again, from frame 50.
  ASSERT_TRUE(g.Renderer().WaitFor(
      [&](const RenderLog& log) { return log.counts.samples >= 2 * static_cast<uint64_t>(config.buffers); },
      kWaitMs));
  const std::vector<RenderedSample> samples = SamplesOf(EventsFromLastFlush(g.Renderer()));
  ExpectFrames(samples, 50, start, config);
  {
    // The renderer has filled up again, so Stop meets the same blocked source as the seek did and
    // must also free it.
    Watchdog watchdog("stopping with every buffer held", kWatchdogLimit);
    EXPECT_EQ(g.Graph().Stop(), S_OK);
  }
}

}  // namespace
}  // namespace vexa::test
