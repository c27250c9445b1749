// The splitter in the standard graph (host/standard_graph.h), as a player builds it: the splitter
// module loaded the way a COM host loads an in-process server, a file source on the file, the
// splitter, and a renderer on each chosen output pin; with the error lines of each step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph_failure.h"
#include "host/standard_graph.h"
#include "platform/media_type.h"
#include "schema/tracks.h"


// Where the splitter module is: $VEXA_MODULE when set, else the first that exists of the module
// beside the executable, one folder up from it (the build tree), and where the build put it.
std::string SplitterModulePath();

// Loads the module at SplitterModulePath(); its failure as a GraphFailure.
bool LoadSplitterModule(std::shared_ptr<ComModule>* module, GraphFailure* failure);

struct OutputPinInfo {
  int index = 0;  // 1-based, in the filter's order
  ComPtr<IPin> pin;
  std::string name;
  std::optional<uint32_t> track;  // "stream_id"
  // The connection's type, or the first type the pin offers when it is not connected.
  std::optional<CMediaType> type;
  ComPtr<RecordingRenderer> renderer;  // none for a pin left without one
  HRESULT connect = S_OK;              // how connecting the renderer went
  bool Connected() const { return renderer != nullptr && SUCCEEDED(connect); }
};

// What the splitter left out of damaged data while it played (the output pins' "skipped_blocks",
// "resynced_gaps", "skipped_bytes", "damage_end" and "damage_end_at").
struct DamageReport {
  uint64_t skippedBlocks = 0;
  uint64_t resyncedGaps = 0;
  uint64_t skippedBytes = 0;
  uint32_t end = 0;  // why the rest of the file was given up; 0 when it was not
  uint64_t endAt = 0;
  bool Any() const { return skippedBlocks != 0 || resyncedGaps != 0 || end != 0; }
};

class SplitterGraph {
 public:
  SplitterGraph() = default;
  ~SplitterGraph();
  SplitterGraph(const SplitterGraph&) = delete;
  SplitterGraph& operator=(const SplitterGraph&) = delete;

  // Builds file source -> splitter and reads the output pins. False with the failure when the
  // module, the file or the connection fails.
  bool Open(const std::string& path, GraphFailure* failure);

  // Gives each chosen pin (1-based indices; every pin when empty) a recording renderer in the
  // given mode, or the one make makes (a decoding one), and connects it. A pin that does not
  // connect keeps its result in `connect`.
  void AddRenderers(const std::vector<int>& chosen, RenderMode mode, const RendererMaker& make = nullptr);

  // Positions through the graph's IMediaSeeking, absolute, in 100 ns; either may be absent.
  HRESULT SetPositions(std::optional<int64_t> start, std::optional<int64_t> stop);
  // The duration from the output pins' IMediaSeeking (the graph's when a renderer is connected).
  HRESULT Duration(int64_t* duration);

  // Runs the graph until every connected renderer has its end of stream. progress, when given,
  // is called about every 100 ms while it plays. False with the failure when the graph does
  // not run, a filter aborts the stream, or nothing arrives for a long time.
  bool Play(const std::function<void()>& progress, GraphFailure* failure);
  void Stop();

  // The damage counts of the file, as its first output pin reports them.
  DamageReport Damage();

  std::vector<OutputPinInfo>& Pins() { return pins; }
  IBaseFilter* Filter() { return graph.filter.Get(); }
  HostGraph* Graph() { return graph.graph.Get(); }

 private:
  HRESULT SplitterAnswer(IPin* input, HRESULT graphResult);

  // The pins' renderers go before the graph that holds them.
  StandardGraph graph;
  std::vector<OutputPinInfo> pins;
};

// Times for people: seconds with the seven decimals a 100-ns count has ("1.2500000").
std::string Seconds(int64_t time);
