/*
 * Builds and runs a playback graph around the splitter module. Open loads the module, creates the
 * filter, connects a file source to it and lists its output pins; AddRenderers then attaches
 * renderers to the chosen pins, and Play runs the graph and polls until it completes, aborts or
 * stalls. The pins vector carries the state between these steps: its renderers' counts tell Play
 * whether data still arrives. SetPositions, Duration and Damage work on the same graph and pins,
 * so they need a successful Open first.
 */
#include "splitter_graph.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter/splitter.h"
#include "host/file_reader.h"
#include "names.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "refusal.h"

namespace {

// Nothing at all arriving at the renderers for this long means the graph is stuck.
constexpr auto kStallLimit = std::chrono::seconds(60);
// Also how long one wait in Play lasts, so the stall check runs at this pace.
constexpr DWORD kProgressIntervalMs = 100;

bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::optional<uint32_t> StreamId(IPin* pin) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(pin->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || bag == nullptr)
    return std::nullopt;
  VARIANT value;
  // The type stays VT_EMPTY, which asks for the property in its own type; anything but VT_UI4
  // counts as no id.
  VariantInit(&value);
  const HRESULT hr = bag->Read(OLESTR("stream_id"), &value, nullptr);
  std::optional<uint32_t> id;
  if (SUCCEEDED(hr) && value.vt == VT_UI4) id = value.ulVal;
  VariantClear(&value);
  return id;
}

std::optional<uint64_t> PinProperty(IPin* pin, const WCHAR* name) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(pin->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || bag == nullptr)
    return std::nullopt;
  VARIANT value;
  VariantInit(&value);
  // A property bag reads the incoming type as the one wanted, so this asks for 64 bits whatever
  // width the filter keeps.
  value.vt = VT_UI8;
  const HRESULT hr = bag->Read(name, &value, nullptr);
  std::optional<uint64_t> result;
  if (SUCCEEDED(hr) && value.vt == VT_UI8) result = value.ullVal;
  VariantClear(&value);
  return result;
}

std::optional<CMediaType> FirstOfferedType(IPin* pin) {
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || types == nullptr) return std::nullopt;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  if (types->Next(1, &type, &fetched) != S_OK || fetched != 1 || type == nullptr) return std::nullopt;
  std::optional<CMediaType> copy(std::in_place, *type);
  // The enumerator allocated both the structure and its format block, so both are freed, and only
  // after the copy is taken.
  DeleteMediaType(type);
  return copy;
}

std::optional<CMediaType> ConnectionType(IPin* pin) {
  AM_MEDIA_TYPE type{};
  if (FAILED(pin->ConnectionMediaType(&type))) return std::nullopt;
  std::optional<CMediaType> copy(std::in_place, type);
  // The structure is on the stack here, so only what it points to is freed, unlike in
  // FirstOfferedType.
  FreeMediaType(type);
  return copy;
}

// Everything the renderers have seen, as one number that grows while the graph makes progress.
uint64_t Activity(const std::vector<OutputPinInfo>& pins) {
  uint64_t total = 0;
  for (const OutputPinInfo& pin : pins) {
    if (!pin.Connected()) continue;
    const RenderCounts counts = pin.renderer->Counts();
    total += counts.samples + counts.endOfStreams + counts.newSegments + counts.flushes;
  }
  return total;
}

}  // namespace

std::string SplitterModulePath() {
  // A variable that is set but empty counts as not set.
  if (const char* path = std::getenv("VEXA_MODULE"); path != nullptr && path[0] != '\0') return path;
  const std::string folder = ExecutableFolder();
  if (!folder.empty()) {
    for (const std::string& candidate :
         {folder + "/" VEXA_SPLITTER_MODULE_NAME, folder + "/../" VEXA_SPLITTER_MODULE_NAME}) {
      if (IsFile(candidate)) return candidate;
    }
  }
  return VEXA_SPLITTER_MODULE;
}

bool LoadSplitterModule(std::shared_ptr<ComModule>* module, GraphFailure* failure) {
  const std::string path = SplitterModulePath();
  std::string error;
  const HRESULT hr = ComModule::Load(path.c_str(), module, &error);
  if (FAILED(hr)) {
    *failure = {"cannot load the splitter module " + path, hr, error};
    return false;
  }
  return true;
}

SplitterGraph::~SplitterGraph() { Stop(); }

// A pin that connects through its types passes a refusal such as E_FAIL on as "no acceptable
// type", as the DirectShow base classes do. When the connection failed, the splitter's own
// answer is what tells why: its input pin is asked directly to take the source's type (the
// input side of the same handshake). graphResult stands when that somehow succeeds.
HRESULT SplitterGraph::SplitterAnswer(IPin* input, HRESULT graphResult) {
  IPin* output = graph.source->OutputPin();
  // ReceiveConnection needs a concrete type to judge, so without an offered type the graph's
  // result is all there is.
  const std::optional<CMediaType> type = FirstOfferedType(output);
  if (!type) return graphResult;
  const HRESULT hr = input->ReceiveConnection(output, &*type);
  if (SUCCEEDED(hr)) {
    // Accepting has connected the input pin, so this is undone before the graph's failure is
    // reported.
    input->Disconnect();
    return graphResult;
  }
  return hr;
}

bool SplitterGraph::Open(const std::string& path, GraphFailure* failure) {
  if (!LoadSplitterModule(&graph.module, failure)) return false;
  ComPtr<IBaseFilter> filter;
  HRESULT hr = graph.module->CreateInstance(CLSID_VexaMatroskaSplitter, IID_IBaseFilter,
                                             reinterpret_cast<void**>(&filter));
  // A success code with no object would read as success in the failure, so E_UNEXPECTED takes its
  // place.
  if (FAILED(hr) || filter == nullptr) {
    *failure = {
        "cannot create the splitter from " + graph.module->Path(), FAILED(hr) ? hr : E_UNEXPECTED, {}};
    return false;
  }

  CFileAsyncReader* reader = nullptr;
  int error = 0;
  hr = CFileAsyncReader::Open(path.c_str(), &reader, &error);
  if (FAILED(hr)) {
    *failure = {"cannot open the file", hr, error != 0 ? std::strerror(error) : std::string()};
    return false;
  }
  ComPtr<IAsyncReader> held;
  // Attach takes over the reference Open gave out, so the reader is released on every return
  // below.
  held.Attach(reader);
  hr = AddSourceAndFilter(held.Get(), filter.Get(), &graph, OLESTR("Vexa Matroska Splitter"));
  if (FAILED(hr)) {
    *failure = {"cannot build the graph", hr, {}};
    return false;
  }
  ComPtr<IPin> input;
  hr = ConnectSourceToFilter(&graph, &input);
  // Both tests are needed: the same code with an input pin found comes from the connection itself
  // and is handled as a refusal below.
  if (hr == VFW_E_NOT_FOUND && input == nullptr) {
    *failure = {"the splitter has no input pin", VFW_E_NOT_FOUND, {}};
    return false;
  }
  if (FAILED(hr)) {
    // The filter keeps why it refused; only a filter that does not say is asked again.
    if (const std::optional<FilterRefusal> refusal = ReadFilterRefusal(filter.Get())) {
      *failure = {"the splitter refused the file", refusal->result, refusal->reason};
    } else {
      *failure = {"the splitter refused the file", SplitterAnswer(input.Get(), hr), {}};
    }
    return false;
  }

  // The outputs are listed only after the input is connected. The type noted here is the first one
  // offered, which AddRenderers replaces once a pin connects.
  const std::vector<ComPtr<IPin>> outputs = PinsOf(filter.Get(), PINDIR_OUTPUT);
  for (size_t i = 0; i < outputs.size(); ++i) {
    OutputPinInfo info;
    info.index = static_cast<int>(i + 1);
    info.pin = outputs[i];
    info.name = PinName(outputs[i].Get());
    info.track = StreamId(outputs[i].Get());
    info.type = FirstOfferedType(outputs[i].Get());
    pins.push_back(std::move(info));
  }
  return true;
}

void SplitterGraph::AddRenderers(const std::vector<int>& chosen, RenderMode mode, const RendererMaker& make) {
  ::AddRenderers(
      &graph, [mode](RecordingRenderer& renderer) { renderer.SetMode(mode); },
      [&chosen](size_t pin) {
        // The graph counts pins from 0 and the caller from 1, so graph pin 0 is matched by a 1 in
        // chosen.
        return chosen.empty() ||
               std::find(chosen.begin(), chosen.end(), static_cast<int>(pin + 1)) != chosen.end();
      },
      make);
  for (size_t i = 0; i < pins.size() && i < graph.outputs.size(); ++i) {
    OutputPinInfo& pin = pins[i];
    // S_FALSE without a renderer marks a pin that was not chosen. It is skipped, so its connect
    // keeps S_OK and the null renderer alone makes Connected() false.
    if (graph.renderers[i] == nullptr && graph.rendererConnects[i] == S_FALSE) continue;
    pin.renderer = graph.renderers[i];
    pin.connect = graph.rendererConnects[i];
    if (SUCCEEDED(pin.connect)) {
      // When the connection's type cannot be read, the offered type from Open stays.
      if (std::optional<CMediaType> type = ConnectionType(pin.pin.Get())) pin.type = std::move(type);
    }
  }
}

// An absent position is sent as AM_SEEKING_NoPositioning, so its placeholder 0 is ignored and that
// end of the segment stays as it was.
HRESULT SplitterGraph::SetPositions(std::optional<int64_t> start, std::optional<int64_t> stop) {
  if (!start && !stop) return S_OK;
  LONGLONG current = start.value_or(0);
  LONGLONG end = stop.value_or(0);
  return graph.graph->SetPositions(&current,
                                    start ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning, &end,
                                    stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
}

DamageReport SplitterGraph::Damage() {
  DamageReport report;
  // A property that cannot be read counts as 0, so a filter without these properties looks the
  // same as an undamaged file.
  if (pins.empty()) return report;
  IPin* pin = pins.front().pin.Get();
  report.skippedBlocks = PinProperty(pin, OLESTR("skipped_blocks")).value_or(0);
  report.resyncedGaps = PinProperty(pin, OLESTR("resynced_gaps")).value_or(0);
  report.skippedBytes = PinProperty(pin, OLESTR("skipped_bytes")).value_or(0);
  report.end = static_cast<uint32_t>(PinProperty(pin, OLESTR("damage_end")).value_or(0));
  report.endAt = PinProperty(pin, OLESTR("damage_end_at")).value_or(0);
  return report;
}

HRESULT SplitterGraph::Duration(int64_t* duration) {
  LONGLONG value = 0;
  HRESULT hr = E_NOTIMPL;
  const bool anyConnected = std::any_of(pins.begin(), pins.end(), [](auto& p) { return p.Connected(); });
  // With no renderer connected the first pin is asked directly. hr starts as E_NOTIMPL, so having
  // no pins is a failure too, and *duration is written only on success.
  if (anyConnected) {
    hr = graph.graph->GetDuration(&value);
  } else if (!pins.empty()) {
    ComPtr<IMediaSeeking> seeking;
    hr = pins.front().pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    if (SUCCEEDED(hr) && seeking != nullptr) hr = seeking->GetDuration(&value);
  }
  if (SUCCEEDED(hr)) *duration = value;
  return hr;
}

// Alternates short waits for completion with a look at the renderers' counts. It returns without
// stopping the graph, so that is left to Stop or the destructor.
bool SplitterGraph::Play(const std::function<void()>& progress, GraphFailure* failure) {
  if (std::none_of(pins.begin(), pins.end(), [](auto& p) { return p.Connected(); })) {
    *failure = {"no output pin could be connected", VFW_E_NOT_CONNECTED, {}};
    return false;
  }
  HRESULT hr = graph.graph->Run();
  if (FAILED(hr)) {
    *failure = {"the graph does not run", hr, {}};
    return false;
  }
  // Taken after Run, so the stall clock starts with the graph already running.
  uint64_t seen = Activity(pins);
  auto lastChange = std::chrono::steady_clock::now();
  for (;;) {
    LONG code = 0;
    hr = graph.graph->WaitForCompletion(kProgressIntervalMs, &code);
    if (hr == S_OK) {
      if (code == EC_COMPLETE) break;
      // An abort: the filter's result is the event's first parameter.
      HRESULT reason = E_FAIL;
      // The last event with this code wins, and a parameter that is not a failure code is reported
      // as E_FAIL.
      for (const GraphEvent& event : graph.graph->Events()) {
        if (event.code == code) reason = static_cast<HRESULT>(event.param1);
      }
      *failure = {"the stream was aborted", FAILED(reason) ? reason : E_FAIL, {}};
      return false;
    }
    // E_ABORT is how WaitForCompletion says its time ran out, the normal case while playing. Any
    // other result ends the play.
    if (hr != E_ABORT) {
      *failure = {"the graph cannot finish", hr, {}};
      return false;
    }
    if (progress) progress();
    const uint64_t now = Activity(pins);
    if (now != seen) {
      seen = now;
      // Measured from the last change and not from the start, so a long file can play for hours as
      // long as some count moves within each minute.
      lastChange = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastChange > kStallLimit) {
      *failure = {"playback stalled: nothing arrived for a minute", VFW_E_TIMEOUT, {}};
      return false;
    }
  }
  // One more call after completion, so the caller sees the final counts even when the graph
  // finished during the last wait.
  if (progress) progress();
  return true;
}

void SplitterGraph::Stop() {
  // The destructor calls this too, including when Open failed before a graph existed, hence the
  // null test.
  if (graph.graph != nullptr) graph.graph->Stop();
}

std::string Seconds(int64_t time) {
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose positive value does
  // not fit the signed type. For example, -12500000 has magnitude 12500000 and prints as
  // "-1.2500000".
  const uint64_t magnitude = time < 0 ? 0 - static_cast<uint64_t>(time) : static_cast<uint64_t>(time);
  char text[40];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%07" PRIu64, time < 0 ? "-" : "", magnitude / 10000000,
                magnitude % 10000000);
  return text;
}
