/*
 * Assembles a playback graph in the caller's StandardGraph, one step at a time. Source and filter
 * are added first, then connected, and only then are the output pins read and given renderers;
 * each step uses what the one before left in the struct. A failing Build function returns at once
 * and removes nothing, so the struct can hold a partly built graph. Renderer failures are kept per
 * pin in rendererConnects: BuildStandardGraph leaves them there, while BuildSourceGraph returns
 * the first.
 */
#include "host/standard_graph.h"

#include "platform/com.h"

std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> pinEnum;
  // A null filter or a failed enumeration gives an empty list, the same as a filter without pins.
  if (filter == nullptr || FAILED(filter->EnumPins(&pinEnum)) || pinEnum == nullptr) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (pinEnum->Next(1, &pin, &fetched) != S_OK || fetched != 1) break;
    ComPtr<IPin> held;
    // Next hands over a reference the caller must release, so Attach takes it without another
    // AddRef, which would leak the pin.
    held.Attach(pin);
    pins.push_back(std::move(held));
  }
  return pins;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<ComPtr<IPin>> pins;
  for (ComPtr<IPin>& pin : Pins(filter)) {
    PIN_DIRECTION actual = PINDIR_INPUT;
    // A pin that cannot tell its direction is left out of both lists.
    if (SUCCEEDED(pin->QueryDirection(&actual)) && actual == direction) pins.push_back(std::move(pin));
  }
  return pins;
}

std::string PinName(IPin* pin) {
  PIN_INFO info{};
  if (pin == nullptr || FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo returns pFilter with a reference added; keeping it would keep the filter alive.
  if (info.pFilter != nullptr) info.pFilter->Release();
  info.achName[MAX_PIN_NAME - 1] = 0;
  return vexa::Utf16ToUtf8(info.achName);
}

HRESULT CreateFilterFromModule(const std::string& path, REFCLSID clsid, IBaseFilter** filter,
                               std::shared_ptr<ComModule>* module, std::string* error) {
  if (filter == nullptr || module == nullptr) return E_POINTER;
  *filter = nullptr;
  const HRESULT hr = ComModule::Load(path.c_str(), module, error);
  if (FAILED(hr)) {
    module->reset();
    return hr;
  }
  return (*module)->CreateInstance(clsid, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

HRESULT AddSourceAndFilter(IAsyncReader* reader, IBaseFilter* filter, StandardGraph* out,
                           LPCWSTR filterName) {
  if (reader == nullptr || filter == nullptr || out == nullptr) return E_POINTER;
  if (out->graph == nullptr) out->graph = HostGraph::Create();
  out->source = AsyncFileSource::Create(reader);
  out->filter = filter;
  // Checked only after out is filled in, so out->filter is already set when this fails.
  if (out->graph == nullptr || out->source == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = out->graph->AddFilter(out->source, OLESTR("File Source"));
  if (FAILED(hr)) return hr;
  return out->graph->AddFilter(filter, filterName);
}

HRESULT ConnectSourceToFilter(StandardGraph* out, IPin** input) {
  if (out == nullptr || out->graph == nullptr || out->source == nullptr) return E_POINTER;
  std::vector<ComPtr<IPin>> inputs = PinsOf(out->filter, PINDIR_INPUT);
  if (inputs.empty()) return VFW_E_NOT_FOUND;
  // The reference is handed out before connecting, so the caller must release *input even when
  // Connect fails.
  if (input != nullptr) {
    *input = inputs.front().Get();
    (*input)->AddRef();
  }
  return out->graph->Connect(out->source->OutputPin(), inputs.front());
}

void AddRenderers(StandardGraph* out, const std::function<void(RecordingRenderer&)>& configure,
                  const PinChoice& chosen, const RendererMaker& make) {
  out->outputs = PinsOf(out->filter, PINDIR_OUTPUT);
  out->renderers.assign(out->outputs.size(), nullptr);
  // S_FALSE marks a pin that was never tried. It passes a FAILED test as success, so pins left out
  // by choice do not count as errors.
  out->rendererConnects.assign(out->outputs.size(), S_FALSE);
  for (size_t i = 0; i < out->outputs.size(); ++i) {
    if (chosen && !chosen(i)) continue;
    ComPtr<RecordingRenderer> renderer = make ? make(i) : RecordingRenderer::Create();
    if (renderer == nullptr) {
      out->rendererConnects[i] = E_OUTOFMEMORY;
      continue;
    }
    if (configure) configure(*renderer);
    // Numbered by pin, not by renderer: if only pin index 2 is chosen, its renderer is "Renderer
    // 3".
    const vexa::WString name = vexa::Utf8ToUtf16("Renderer " + std::to_string(i + 1));
    HRESULT hr = out->graph->AddFilter(renderer, name.c_str());
    if (SUCCEEDED(hr)) hr = out->graph->Connect(out->outputs[i], renderer->InputPin());
    out->renderers[i] = renderer;
    out->rendererConnects[i] = hr;
  }
}

HRESULT EnableEveryStream(IBaseFilter* filter) {
  if (filter == nullptr) return E_POINTER;
  ComPtr<IAMStreamSelect> select;
  HRESULT hr = filter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select));
  if (FAILED(hr) || select == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  DWORD count = 0;
  hr = select->Count(&count);
  // ENABLEALL acts on the whole group of the given stream, so going through every index reaches
  // every group. The first failure ends the loop.
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i)
    hr = select->Enable(static_cast<LONG>(i), AMSTREAMSELECTENABLE_ENABLEALL);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT BuildStandardGraph(IAsyncReader* reader, IBaseFilter* filter, StandardGraph* out,
                           const std::function<void(RecordingRenderer&)>& configure) {
  HRESULT hr = AddSourceAndFilter(reader, filter, out);
  if (FAILED(hr)) return hr;
  hr = ConnectSourceToFilter(out);
  if (FAILED(hr)) return hr;
  // Runs after the input is connected because a filter may create its output pins only once it
  // knows the stream.
  AddRenderers(out, configure);
  return hr;
}

HRESULT BuildStandardGraphFromFile(const std::string& path, IBaseFilter* filter, StandardGraph* out,
                                   const std::function<void(RecordingRenderer&)>& configure) {
  if (filter == nullptr || out == nullptr) return E_POINTER;
  // Serves only to open the file: BuildStandardGraph makes another source on its reader, and that
  // one joins the graph.
  ComPtr<AsyncFileSource> source;
  const HRESULT hr = AsyncFileSource::CreateFromFile(path.c_str(), &source);
  if (FAILED(hr)) return hr;
  return BuildStandardGraph(source->Reader(), filter, out, configure);
}

HRESULT BuildSourceGraph(IBaseFilter* sourceFilter, StandardGraph* out,
                         const std::function<void(RecordingRenderer&)>& configure) {
  if (sourceFilter == nullptr || out == nullptr) return E_POINTER;
  if (out->graph == nullptr) out->graph = HostGraph::Create();
  out->filter = sourceFilter;
  const HRESULT hr = out->graph->AddFilter(sourceFilter, OLESTR("Source"));
  if (FAILED(hr)) return hr;
  AddRenderers(out, configure);
  for (HRESULT connect : out->rendererConnects) {
    if (FAILED(connect)) return connect;
  }
  return S_OK;
}

HRESULT RunToCompletion(HostGraph* graph, DWORD timeoutMs, LONG* eventCode) {
  if (graph == nullptr) return E_POINTER;
  HRESULT hr = graph->Run();
  if (FAILED(hr)) return hr;
  LONG code = 0;
  hr = graph->WaitForCompletion(timeoutMs, &code);
  // Written on a timeout too, but left untouched when Run fails.
  if (eventCode != nullptr) *eventCode = code;
  if (FAILED(hr)) return hr;
  // The wait also ends on an abort event, such as EC_ERRORABORT, which becomes E_FAIL here.
  return code == EC_COMPLETE ? S_OK : E_FAIL;
}
