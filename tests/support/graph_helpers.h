// Integration helpers for tests that run filters in the host graph: building the standard
// graph (file source -> filter -> one recording renderer per output pin), creating a filter
// from its module, running to the end with a time limit, and a watchdog that turns a hang into
// a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/async_file_source.h"
#include "host/com_module.h"
#include "host/graph.h"
#include "host/renderer.h"
#include "platform/baseclasses.h"

namespace vexa::test {

// A graph with its filters. Members are destroyed in reverse order: the renderers and filters
// go before the graph that holds them, and the module whose code they run goes last.
struct StandardGraph {
  std::shared_ptr<ComModule> module;  // set when the filter came from a module
  ComPtr<HostGraph> graph;
  ComPtr<AsyncFileSource> source;  // none for a graph built on a source filter
  ComPtr<IBaseFilter> filter;
  // The filter's output pins, the renderer made for each, and how its connection went.
  std::vector<ComPtr<IPin>> outputs;
  std::vector<ComPtr<RecordingRenderer>> renderers;
  std::vector<HRESULT> rendererConnects;

  RecordingRenderer& Renderer(size_t n) { return *renderers.at(n); }
};

// Every pin of a filter, and those of one direction.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter);
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction);
// The pin's name (QueryPinInfo) as UTF-8.
std::string PinName(IPin* pin);

// Adds a recording renderer for every output pin of filter (already in out->graph) and
// connects it with the graph's Connect. Pins that do not connect keep their renderer, which
// stays unconnected; their results are in rendererConnects.
void AddRenderers(StandardGraph* out, const std::function<void(RecordingRenderer&)>& configure = nullptr);

// reader -> AsyncFileSource -> filter's first input pin, then a renderer per output pin. The
// result is that of connecting the source to the filter (the renderers' results are in
// rendererConnects). configure, when given, sets up each renderer before it connects.
HRESULT BuildStandardGraph(IAsyncReader* reader, IBaseFilter* filter, StandardGraph* out,
                           const std::function<void(RecordingRenderer&)>& configure = nullptr);
HRESULT BuildStandardGraphFromFile(const std::string& path, IBaseFilter* filter, StandardGraph* out,
                                   const std::function<void(RecordingRenderer&)>& configure = nullptr);
// A source filter with a renderer on each output pin.
HRESULT BuildSourceGraph(IBaseFilter* sourceFilter, StandardGraph* out,
                         const std::function<void(RecordingRenderer&)>& configure = nullptr);

// Loads the module at path and creates the class's filter from it, as a COM host does. The
// module must outlive the filter (StandardGraph::module keeps it).
HRESULT CreateFilterFromModule(const std::string& path, REFCLSID clsid, IBaseFilter** filter,
                               std::shared_ptr<ComModule>* module);

// Runs the graph and waits for every renderer's EC_COMPLETE. S_OK when it came in time;
// otherwise the failing result (E_ABORT for the timeout). The graph is left running.
HRESULT RunToCompletion(HostGraph* graph, DWORD timeoutMs, LONG* eventCode = nullptr);

// Polls condition every millisecond until it holds; false when timeoutMs passes first.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// Ends the test process with a message when the guarded scope is still running after the
// limit, so that a deadlock fails at once instead of hanging the suite.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::milliseconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Generous limits for waits in tests: long enough for a loaded machine under a sanitizer.
constexpr DWORD kWaitMs = 20000;
constexpr std::chrono::milliseconds kWatchdogLimit{60000};

}  // namespace vexa::test
