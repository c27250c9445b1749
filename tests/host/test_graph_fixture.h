// The numbered source in the host graph with a recording renderer on each pin, and the checks
// the graph tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/graph_helpers.h"
#include "support/numbered_source.h"

namespace vexa::test {

struct NumberedGraph {
  explicit NumberedGraph(const NumberedSourceConfig& config = {},
                         const std::function<void(RecordingRenderer&)>& configure = nullptr)
      : source(NumberedSource::Create(config)) {
    connected = BuildSourceGraph(source, &parts, configure);
  }
  ~NumberedGraph() {
    // Stop under a watchdog: a test that fails midway must not hang in its clean-up.
    Watchdog watchdog("stopping the graph", kWatchdogLimit);
    parts.graph->Stop();
  }

  HostGraph& Graph() { return *parts.graph; }
  RecordingRenderer& Renderer(size_t n = 0) { return parts.Renderer(n); }
  NumberedStream& Stream(int n = 0) { return *source->Stream(n); }

  ComPtr<NumberedSource> source;
  StandardGraph parts;
  HRESULT connected = E_FAIL;
};

// The samples are frames first, first + 1, ... of a segment that began at segmentStart, each
// with its times, flags and bytes, the first of them marked as a discontinuity.
inline void ExpectFrames(const std::vector<RenderedSample>& samples, LONG first, REFERENCE_TIME segmentStart,
                         const NumberedSourceConfig& config) {
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const LONG frame = first + static_cast<LONG>(i);
    const RenderedSample& sample = samples[i];
    EXPECT_TRUE(sample.timeValid);
    EXPECT_TRUE(sample.stopValid);
    EXPECT_EQ(sample.start, frame * config.frameDuration - segmentStart);
    EXPECT_EQ(sample.stop, (frame + 1) * config.frameDuration - segmentStart);
    EXPECT_EQ(sample.syncPoint, frame % config.keyInterval == 0);
    EXPECT_EQ(sample.discontinuity, i == 0);
    EXPECT_FALSE(sample.preroll);
    EXPECT_EQ(sample.length, config.frameSize);
    EXPECT_EQ(sample.md5, NumberedSource::FrameMd5(frame, config.frameSize));
  }
}

inline std::vector<RenderEventKind> Kinds(const std::vector<RenderEvent>& events) {
  std::vector<RenderEventKind> kinds;
  for (const RenderEvent& event : events) kinds.push_back(event.kind);
  return kinds;
}

inline size_t CountEvents(HostGraph& graph, LONG code) {
  size_t count = 0;
  for (const GraphEvent& event : graph.Events()) count += event.code == code ? 1 : 0;
  return count;
}

}  // namespace vexa::test
