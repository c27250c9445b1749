// The graph a player builds to play a file, as one set of steps for the tool, the tests and the
// benchmarks: a file source on the bytes, the filter (created directly or from its module, as a
// COM host creates an in-process server), and a recording renderer on each output pin.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/async_file_source.h"
#include "host/com_module.h"
#include "host/graph.h"
#include "host/renderer.h"

// A graph with its filters. Members are destroyed in reverse order: the renderers and filters
// go before the graph that holds them, and the module whose code they run goes last.
struct StandardGraph {
  std::shared_ptr<ComModule> module;  // set when the filter came from a module
  ComPtr<HostGraph> graph;
  ComPtr<AsyncFileSource> source;  // none for a graph built on a source filter
  ComPtr<IBaseFilter> filter;
  // The filter's output pins, the renderer made for each (none for a pin left out), and how its
  // connection went.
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

// Loads the module at path and creates the class's filter from it, as a COM host does. The
// module must outlive the filter (StandardGraph::module keeps it). When loading fails, *module
// stays empty and *error, when given, says why.
HRESULT CreateFilterFromModule(const std::string& path, REFCLSID clsid, IBaseFilter** filter,
                               std::shared_ptr<ComModule>* module, std::string* error = nullptr);

// Adds a file source on reader and the filter (named filterName, or a name of its own) to
// out->graph, which is made when there is none.
HRESULT AddSourceAndFilter(IAsyncReader* reader, IBaseFilter* filter, StandardGraph* out,
                           LPCWSTR filterName = nullptr);
// Connects the source's output pin to the filter's first input pin; VFW_E_NOT_FOUND when the
// filter has no input pin. *input, when given, is that pin (with a reference for the caller).
HRESULT ConnectSourceToFilter(StandardGraph* out, IPin** input = nullptr);

// Which output pins get a renderer: by their 0-based index in the filter's order.
using PinChoice = std::function<bool(size_t pin)>;

// Makes the renderer for an output pin (0-based index): a renderer that does more than record,
// such as one that decodes.
using RendererMaker = std::function<ComPtr<RecordingRenderer>(size_t pin)>;

// Reads the filter's output pins and, for each chosen one (all when chosen is empty), adds a
// recording renderer named "Renderer N" (N 1-based), or the one make makes, and connects it with
// the graph's Connect. configure, when given, sets each renderer up before it connects. Pins
// that do not connect keep their renderer, which stays unconnected; the results are in
// rendererConnects.
void AddRenderers(StandardGraph* out, const std::function<void(RecordingRenderer&)>& configure = nullptr,
                  const PinChoice& chosen = nullptr, const RendererMaker& make = nullptr);

// Every stream the filter offers through IAMStreamSelect delivers (AMSTREAMSELECTENABLE_ENABLEALL
// on each), for a graph that records every track rather than play one of each kind. S_OK, or
// the filter's failure (E_NOINTERFACE when it offers no IAMStreamSelect).
HRESULT EnableEveryStream(IBaseFilter* filter);

// reader -> AsyncFileSource -> filter's first input pin, then a renderer per output pin. The
// result is that of connecting the source to the filter (the renderers' results are in
// rendererConnects).
HRESULT BuildStandardGraph(IAsyncReader* reader, IBaseFilter* filter, StandardGraph* out,
                           const std::function<void(RecordingRenderer&)>& configure = nullptr);
HRESULT BuildStandardGraphFromFile(const std::string& path, IBaseFilter* filter, StandardGraph* out,
                                   const std::function<void(RecordingRenderer&)>& configure = nullptr);
// A source filter with a renderer on each output pin.
HRESULT BuildSourceGraph(IBaseFilter* sourceFilter, StandardGraph* out,
                         const std::function<void(RecordingRenderer&)>& configure = nullptr);

// Runs the graph and waits for every renderer's EC_COMPLETE. S_OK when it came in time;
// otherwise the failing result (E_ABORT for the timeout). The graph is left running.
HRESULT RunToCompletion(HostGraph* graph, DWORD timeoutMs, LONG* eventCode = nullptr);
