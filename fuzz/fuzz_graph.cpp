// Fuzz target: the whole filter in the host graph on an in-memory reader, as a player drives it:
// the source connects (the file opens and the pins are built), a renderer connects to every pin
// that takes one, the graph plays, seeks to the middle, stops and plays again. The delivery
// threads, the reader's worker, the pool and the seeking interface all see hostile input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/splitter.h"
#include "fuzz_targets.h"
#include "host/memory_reader.h"
#include "host/standard_graph.h"

namespace {

// Playback of a fuzzer-sized input ends in milliseconds; a wait this long means a hang, which
// the fuzzer's own timeout then reports.
constexpr DWORD kPlayMs = 5000;

}  // namespace

int FuzzGraph(const uint8_t* data, size_t size) {
  ComPtr<CMemoryAsyncReader> reader;
  reader.Attach(new CMemoryAsyncReader(std::vector<BYTE>(data, data + size)));
  ComPtr<IBaseFilter> filter = splitter::CreateFilter();
  if (filter == nullptr) return 0;
  {
    StandardGraph graph;
    const HRESULT hr =
        BuildStandardGraph(reader.Get(), filter.Get(), &graph, [](RecordingRenderer& r) { r.SetMode(RenderMode::Touch); });
    if (SUCCEEDED(hr)) {
      RunToCompletion(graph.graph.Get(), kPlayMs);
      LONGLONG duration = 0;
      if (SUCCEEDED(graph.graph->GetDuration(&duration))) {
        LONGLONG middle = duration / 2;
        graph.graph->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        LONG code = 0;
        graph.graph->WaitForCompletion(kPlayMs, &code);
      }
      graph.graph->Stop();
      RunToCompletion(graph.graph.Get(), kPlayMs);
      graph.graph->Stop();
    }
  }
  return 0;
}

VEXA_FUZZ_ENTRY(FuzzGraph)
