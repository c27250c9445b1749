#include "graph_helpers.h"

#include <cstdio>
#include <cstdlib>

namespace vexa::test {

std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> pinEnum;
  if (filter == nullptr || FAILED(filter->EnumPins(&pinEnum)) || pinEnum == nullptr) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (pinEnum->Next(1, &pin, &fetched) != S_OK || fetched != 1) break;
    ComPtr<IPin> held;
    held.Attach(pin);
    pins.push_back(std::move(held));
  }
  return pins;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<ComPtr<IPin>> pins;
  for (ComPtr<IPin>& pin : Pins(filter)) {
    PIN_DIRECTION actual = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&actual)) && actual == direction) pins.push_back(std::move(pin));
  }
  return pins;
}

std::string PinName(IPin* pin) {
  PIN_INFO info{};
  if (pin == nullptr || FAILED(pin->QueryPinInfo(&info))) return {};
  if (info.pFilter != nullptr) info.pFilter->Release();
  return Utf16ToUtf8(info.achName);
}

void AddRenderers(StandardGraph* out, const std::function<void(RecordingRenderer&)>& configure) {
  out->outputs = PinsOf(out->filter, PINDIR_OUTPUT);
  for (size_t i = 0; i < out->outputs.size(); ++i) {
    ComPtr<RecordingRenderer> renderer = RecordingRenderer::Create();
    if (configure) configure(*renderer);
    const std::u16string name = Utf8ToUtf16("Renderer " + std::to_string(i + 1));
    HRESULT hr = out->graph->AddFilter(renderer, name.c_str());
    if (SUCCEEDED(hr)) hr = out->graph->Connect(out->outputs[i], renderer->InputPin());
    out->renderers.push_back(renderer);
    out->rendererConnects.push_back(hr);
  }
}

HRESULT BuildStandardGraph(IAsyncReader* reader, IBaseFilter* filter, StandardGraph* out,
                           const std::function<void(RecordingRenderer&)>& configure) {
  if (reader == nullptr || filter == nullptr || out == nullptr) return E_POINTER;
  if (out->graph == nullptr) out->graph = HostGraph::Create();
  out->source = AsyncFileSource::Create(reader);
  out->filter = filter;
  HRESULT hr = out->graph->AddFilter(out->source, u"File Source");
  if (FAILED(hr)) return hr;
  hr = out->graph->AddFilter(filter, nullptr);
  if (FAILED(hr)) return hr;
  std::vector<ComPtr<IPin>> inputs = PinsOf(filter, PINDIR_INPUT);
  if (inputs.empty()) return VFW_E_NOT_FOUND;
  hr = out->graph->Connect(out->source->OutputPin(), inputs.front());
  if (FAILED(hr)) return hr;
  AddRenderers(out, configure);
  return hr;
}

HRESULT BuildStandardGraphFromFile(const std::string& path, IBaseFilter* filter, StandardGraph* out,
                                   const std::function<void(RecordingRenderer&)>& configure) {
  if (filter == nullptr || out == nullptr) return E_POINTER;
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
  const HRESULT hr = out->graph->AddFilter(sourceFilter, u"Source");
  if (FAILED(hr)) return hr;
  AddRenderers(out, configure);
  for (HRESULT connect : out->rendererConnects) {
    if (FAILED(connect)) return connect;
  }
  return S_OK;
}

HRESULT CreateFilterFromModule(const std::string& path, REFCLSID clsid, IBaseFilter** filter,
                               std::shared_ptr<ComModule>* module) {
  if (filter == nullptr || module == nullptr) return E_POINTER;
  *filter = nullptr;
  std::string error;
  HRESULT hr = ComModule::Load(path.c_str(), module, &error);
  if (FAILED(hr)) {
    std::fprintf(stderr, "loading %s: %s\n", path.c_str(), error.c_str());
    return hr;
  }
  return (*module)->CreateInstance(clsid, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

HRESULT RunToCompletion(HostGraph* graph, DWORD timeoutMs, LONG* eventCode) {
  if (graph == nullptr) return E_POINTER;
  HRESULT hr = graph->Run();
  if (FAILED(hr)) return hr;
  LONG code = 0;
  hr = graph->WaitForCompletion(timeoutMs, &code);
  if (eventCode != nullptr) *eventCode = code;
  if (FAILED(hr)) return hr;
  return code == EC_COMPLETE ? S_OK : E_FAIL;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Watchdog::Watchdog(std::string what, std::chrono::milliseconds limit)
    : thread_([this, what = std::move(what), limit] {
        std::unique_lock<std::mutex> lock(lock_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
          std::fprintf(stderr, "watchdog: %s did not finish within %lld ms; giving up\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          std::fflush(stderr);
          std::_Exit(EXIT_FAILURE);
        }
      }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
  }
  done_.notify_all();
  thread_.join();
}

}  // namespace vexa::test
