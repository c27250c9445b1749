// State changes of the host graph over a CSource filter and recording renderers: pause, run,
// stop, run again, the end of the stream with EC_COMPLETE, and the aggregated GetState.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/memory_reader.h"
#include "host/test_graph_fixture.h"

namespace vexa::test {
namespace {

// The order matters because a stopped renderer refuses samples with VFW_E_WRONG_STATE: a source
// that started first could deliver its first frame to a renderer not yet paused.
TEST(GraphState, StateChangesReachDownstreamFiltersFirst) {
  NumberedGraph g;
  ASSERT_EQ(g.connected, S_OK);
  std::vector<ComPtr<IBaseFilter>> order = g.Graph().FiltersDownstreamFirst();
  ASSERT_EQ(order.size(), 2u);
  // The source was added first, yet the renderer comes first.
  EXPECT_EQ(order[0].Get(), static_cast<IBaseFilter*>(&g.Renderer()));
  EXPECT_EQ(order[1].Get(), static_cast<IBaseFilter*>(g.source.Get()));
}

// Follows one stream through both stages. Pause returns S_FALSE because no frame has arrived,
// GetState then blocks until the first one does, and the run delivers the rest without starting
// the stream over.
TEST(GraphState, PauseCompletesWithTheFirstSampleThenRunPlaysToTheEnd) {
  NumberedSourceConfig config;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);

  // The renderer pauses before its source starts, so it is still waiting for data.
  EXPECT_EQ(g.Graph().Pause(), S_FALSE);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(g.Graph().GetState(kWaitMs, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  ASSERT_TRUE(g.Renderer().WaitForSamples(1, kWaitMs));
  // The sample carries the state it was received in, so State_Paused shows that the first frame
  // came before any run.
  EXPECT_EQ(g.Renderer().Samples().front().state, State_Paused);
  LONG code = 0;
  // With a timeout of 0 this only polls. E_ABORT is the timed-out answer, and a paused graph has
  // not completed.
  EXPECT_EQ(g.Graph().WaitForCompletion(0, &code), E_ABORT);

  ASSERT_EQ(RunToCompletion(&g.Graph(), kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(g.Graph().GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);

  const std::vector<RenderEvent> events = g.Renderer().Events();
  // The two extra events are the NewSegment before the frames and the EndOfStream after them. An
  // exact count also shows that going from pause to run sends no second segment and repeats no
  // frame.
  ASSERT_EQ(events.size(), static_cast<size_t>(config.frameCount) + 2);
  EXPECT_EQ(events.front().kind, RenderEventKind::NewSegment);
  EXPECT_EQ(events.front().segmentStart, 0);
  EXPECT_EQ(events.front().segmentStop, config.frameCount * config.frameDuration);
  EXPECT_EQ(events.front().rate, 1.0);
  EXPECT_EQ(events.back().kind, RenderEventKind::EndOfStream);
  ExpectFrames(g.Renderer().Samples(), 0, 0, config);

  // One EC_COMPLETE, from the renderer, naming it.
  ASSERT_EQ(CountEvents(g.Graph(), EC_COMPLETE), 1u);
  for (const GraphEvent& event : g.Graph().Events()) {
    if (event.code == EC_COMPLETE) {
      // Both sides are compared as IBaseFilter addresses, since a pointer to another base of the
      // same object may differ in value.
      EXPECT_EQ(event.param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(&g.Renderer())));
    }
  }
}

TEST(GraphState, RunAfterStopPlaysTheStreamAgain) {
  NumberedSourceConfig config;
  config.frameCount = 8;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_EQ(RunToCompletion(&g.Graph(), kWaitMs), S_OK);
  EXPECT_EQ(g.Graph().Stop(), S_OK);
  EXPECT_EQ(g.Graph().State(), State_Stopped);
  EXPECT_FALSE(g.Stream().ThreadExists());

  // Empties the renderer's log and counts, so the checks below see the second run alone: 8 samples
  // rather than 16, again from frame 0.
  g.Renderer().ClearLog();
  ASSERT_EQ(RunToCompletion(&g.Graph(), kWaitMs), S_OK);
  const std::vector<RenderEvent> events = g.Renderer().Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, RenderEventKind::NewSegment);
  ExpectFrames(g.Renderer().Samples(), 0, 0, config);
  EXPECT_EQ(g.Renderer().Counts().samples, 8u);
  // The graph's own events are not cleared with the renderer's log, so this counts one completion
  // for each of the two runs.
  EXPECT_EQ(CountEvents(g.Graph(), EC_COMPLETE), 2u);
}

TEST(GraphState, StopEndsDeliveryAndLeavesNoThread) {
  NumberedSourceConfig config;
  config.frameCount = -1;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
  ASSERT_TRUE(g.Renderer().WaitForSamples(10, kWaitMs));
  {
    // The inner scope limits the watchdog to the Stop call, which has to end a source thread that
    // is still delivering.
    Watchdog watchdog("Stop while streaming", kWatchdogLimit);
    EXPECT_EQ(g.Graph().Stop(), S_OK);
  }
  EXPECT_FALSE(g.Stream().ThreadExists());
  const uint64_t samples = g.Renderer().Counts().samples;
  // Leaves time for a late delivery to show up in the count, which must not move once Stop has
  // returned.
  Sleep(20);
  EXPECT_EQ(g.Renderer().Counts().samples, samples);
  // A stop is not the end of the stream.
  EXPECT_EQ(g.Renderer().Counts().endOfStreams, 0u);
  EXPECT_EQ(CountEvents(g.Graph(), EC_COMPLETE), 0u);
}

// All three frames and the end of the stream reach the renderer during the pause. The renderer
// records the end at once, but EC_COMPLETE appears only after Run.
TEST(GraphState, EndOfStreamWhilePausedCompletesOnlyWhenRun) {
  NumberedSourceConfig config;
  config.frameCount = 3;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  g.Graph().Pause();
  ASSERT_TRUE(g.Renderer().WaitForEndOfStream(kWaitMs));
  LONG code = 0;
  EXPECT_EQ(g.Graph().WaitForCompletion(50, &code), E_ABORT);
  EXPECT_EQ(CountEvents(g.Graph(), EC_COMPLETE), 0u);

  // S_OK rather than S_FALSE: the renderer already has its data, so the change to running has
  // nothing to wait for.
  EXPECT_EQ(g.Graph().Run(), S_OK);
  EXPECT_EQ(g.Graph().WaitForCompletion(kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(CountEvents(g.Graph(), EC_COMPLETE), 1u);
}

TEST(GraphState, CompletionWaitsForEveryRenderer) {
  // The second renderer keeps every buffer it gets, so its stream cannot finish.
  NumberedSourceConfig config;
  config.pins = 2;
  config.frameCount = 10;
  // With noWait the stalled pin counts timeouts when it finds no free buffer, which gives the test
  // something to wait on below.
  config.noWait = true;
  int made = 0;
  NumberedGraph g(config, [&](RecordingRenderer& renderer) {
    // The callback runs once per renderer, so the counter picks the second. A hold count of 100 is
    // more than the pin's buffers, so none of them goes back to the allocator.
    if (made++ == 1) renderer.SetHoldCount(100);
  });
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_EQ(g.Graph().Run(), S_FALSE);
  ASSERT_TRUE(g.Renderer(0).WaitForEndOfStream(kWaitMs));
  ASSERT_TRUE(WaitUntil([&] { return g.Stream(1).Timeouts() > 0; }, kWaitMs));
  EXPECT_EQ(g.Renderer(1).HeldCount(), static_cast<size_t>(config.buffers));

  LONG code = 0;
  EXPECT_EQ(g.Graph().WaitForCompletion(50, &code), E_ABORT);
  // The first renderer has already sent its EC_COMPLETE, yet the wait above timed out: a single
  // renderer's event does not complete the graph.
  EXPECT_EQ(CountEvents(g.Graph(), EC_COMPLETE), 1u);

  // The hold count goes to 0 before the release. In the other order, frames arriving in between
  // would be held again and could stall the stream once more.
  g.Renderer(1).SetHoldCount(0);
  g.Renderer(1).ReleaseHeld();
  EXPECT_EQ(g.Graph().WaitForCompletion(kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("renderer " + std::to_string(i));
    // Checked for the stalled renderer too: the timeouts delayed its frames but lost none and left
    // no gap in the numbering.
    ExpectFrames(g.Renderer(i).Samples(), 0, 0, config);
    EXPECT_EQ(g.Renderer(i).Counts().samples, 10u);
  }
}

TEST(GraphState, AnAbortEndsTheCompletionWait) {
  NumberedSourceConfig config;
  config.frameCount = -1;
  NumberedGraph g(config);
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
  g.Graph().Notify(EC_ERRORABORT, E_FAIL, 0);
  LONG code = 0;
  // S_OK says only that the wait ended; whether the graph completed or aborted is told by the
  // code.
  EXPECT_EQ(g.Graph().WaitForCompletion(kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  // The queue gives the events in order.
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  // The event is still queued here, so waiting for completion does not consume it. The second
  // GetEvent finds the queue empty and gives E_ABORT at once.
  EXPECT_EQ(g.Graph().GetEvent(&code, &param1, &param2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(param1, E_FAIL);
  EXPECT_EQ(g.Graph().GetEvent(&code, &param1, &param2, 0), E_ABORT);
}

TEST(GraphState, WaitForCompletionWithoutRenderers) {
  ComPtr<HostGraph> graph = HostGraph::Create();
  LONG code = 0;
  EXPECT_EQ(graph->WaitForCompletion(0, &code), VFW_E_NOT_CONNECTED);
}

// A renderer that never gets data stays intermediate; a filter that cannot cue ends the wait.
class CannotCueFilter : public CBaseFilter {
 public:
  CannotCueFilter() : CBaseFilter(u"cannot cue", nullptr, &lock, GUID_NULL) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  // Lets the base class answer first and replaces only a plain S_OK in the paused state, so
  // stopped and running are reported as usual even with the flag set.
  HRESULT STDMETHODCALLTYPE GetState(DWORD ms, FILTER_STATE* state) override {
    const HRESULT hr = CBaseFilter::GetState(ms, state);
    return hr == S_OK && *state == State_Paused && cannotCue ? VFW_S_CANT_CUE : hr;
  }
  // Atomic because the test sets it from a second thread while the graph is polling GetState.
  std::atomic<bool> cannotCue{false};

 private:
  CCritSec lock;
};

TEST(GraphState, GetStateIsIntermediateUntilTheRendererHasDataUnlessAFilterCannotCue) {
  // A file source only offers bytes to be pulled: nothing ever reaches the renderer.
  ComPtr<HostGraph> graph = HostGraph::Create();
  ComPtr<IAsyncReader> reader;
  reader.Attach(new CMemoryAsyncReader(std::vector<BYTE>(16)));
  ComPtr<AsyncFileSource> source = AsyncFileSource::Create(reader);
  ComPtr<RecordingRenderer> renderer = RecordingRenderer::Create();
  ComPtr<CannotCueFilter> other(new CannotCueFilter());
  ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer, u"renderer"), S_OK);
  ASSERT_EQ(graph->AddFilter(other, u"other"), S_OK);
  ASSERT_EQ(graph->Connect(source->OutputPin(), renderer->InputPin()), S_OK);

  FILTER_STATE state = State_Stopped;
  // A stopped graph needs no data, so it answers S_OK at once. Only the pause that follows makes
  // the missing data count.
  EXPECT_EQ(graph->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(graph->Pause(), S_FALSE);
  EXPECT_EQ(graph->GetState(30, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);

  // A filter that finds it cannot cue while the graph waits in the renderer ends the wait too.
  std::thread later([&] {
    // The delay is there to let the main thread enter GetState first, so that the flag changes
    // during the wait and not before it.
    Sleep(50);
    other->cannotCue = true;
  });
  const auto before = std::chrono::steady_clock::now();
  // The renderer never gets data, so with an INFINITE timeout only the other filter's changed
  // answer can end this call. The graph therefore has to keep asking all its filters and not block
  // in one.
  EXPECT_EQ(graph->GetState(INFINITE, &state), VFW_S_CANT_CUE);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(state, State_Paused);
  later.join();

  EXPECT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(graph->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST(GraphState, RepeatedStateChangesThreadSafety) {
  NumberedSourceConfig config;
  config.pins = 2;
  config.frameCount = -1;
  config.noWait = true;
  // Each renderer keeps up to two buffers, so Stop often has to take back held samples while a
  // source thread may be short of buffers.
  NumberedGraph g(config, [](RecordingRenderer& renderer) { renderer.SetHoldCount(2); });
  ASSERT_EQ(g.connected, S_OK);
  Watchdog watchdog("pause, run and stop cycles", kWatchdogLimit);
  for (int cycle = 0; cycle < 30; ++cycle) {
    ASSERT_TRUE(SUCCEEDED(g.Graph().Pause()));
    // Cycles 0, 3, 6 and so on are stopped from pause and the others from running, so over 30
    // cycles Stop is tried 10 times from pause and 20 times from run.
    if (cycle % 3 != 0) {
      ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
    }
    if (cycle % 2 == 0) g.Renderer(cycle % 4 == 0 ? 0 : 1).WaitForSamples(1, kWaitMs);
    ASSERT_EQ(g.Graph().Stop(), S_OK);
    // Checked after each Stop, because a buffer or thread left over from one cycle would carry
    // into the next Pause.
    EXPECT_EQ(g.Renderer(0).HeldCount(), 0u);
    EXPECT_FALSE(g.Stream(0).ThreadExists());
    EXPECT_FALSE(g.Stream(1).ThreadExists());
  }
}

}  // namespace
}  // namespace vexa::test
