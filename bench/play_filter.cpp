// A full play-through of a file by the splitter module, created the way a COM host creates it,
// in the host graph: file source -> splitter -> one renderer per output pin that reads every
// byte of every sample and records only counts. Prints one line:
//   seconds=S bytes=B samples=N pins=P peak_rss_kb=K
// Usage: bench_play_filter MODULE FILE
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "filter/splitter.h"
#include "host/async_file_source.h"
#include "host/com_module.h"
#include "host/graph.h"
#include "host/renderer.h"
#include "platform/com.h"

namespace {

// The returned 2 is the process exit status, so a caller can print the message and leave with a
// single return statement.
int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "bench_play_filter: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 2;
}

// Next hands over a reference with each pin and Attach takes it over without adding another, so
// input pins that are skipped are released too. A failed enumeration gives an empty list, which
// Play treats as no pins to connect.
std::vector<ComPtr<IPin>> OutputPins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> pinEnum;
  if (FAILED(filter->EnumPins(&pinEnum))) return pins;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pinEnum->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    ComPtr<IPin> held;
    held.Attach(pin);
    PIN_DIRECTION direction = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) pins.push_back(held);
  }
  return pins;
}

// The module handle is declared outside the inner block. An early return from that block therefore
// also releases the splitter and the graph before the module can unload.
int Play(const char* modulePath, const char* filePath) {
  std::shared_ptr<ComModule> module;
  HRESULT hr = ComModule::Load(modulePath, &module);
  if (FAILED(hr)) return Fail("loading the module", hr);
  int result = 0;
  {
    ComPtr<IBaseFilter> splitter;
    hr = module->CreateInstance(CLSID_VexaMatroskaSplitter, IID_IBaseFilter,
                                reinterpret_cast<void**>(&splitter));
    if (FAILED(hr)) return Fail("creating the splitter", hr);
    AsyncFileSource* rawSource = nullptr;
    hr = AsyncFileSource::CreateFromFile(filePath, &rawSource);
    if (FAILED(hr)) return Fail("opening the file", hr);
    ComPtr<AsyncFileSource> source;
    source.Attach(rawSource);

    // The clock starts after the module is loaded and the file source opened, so the figure covers
    // connecting, playing and waiting.
    const auto begin = std::chrono::steady_clock::now();
    ComPtr<HostGraph> graph = HostGraph::Create();
    graph->AddFilter(source, u"File Source");
    graph->AddFilter(splitter, u"Splitter");
    ComPtr<IEnumPins> inputs;
    ComPtr<IPin> input;
    ULONG fetched = 0;
    // Takes the first pin the splitter lists as its input, so the enumeration order matters here.
    if (FAILED(splitter->EnumPins(&inputs)) || inputs->Next(1, &input, &fetched) != S_OK)
      return Fail("finding the input pin", E_FAIL);
    hr = graph->Connect(source->OutputPin(), input);
    if (FAILED(hr)) return Fail("connecting the splitter", hr);
    std::vector<ComPtr<RecordingRenderer>> renderers;
    // The output pins are listed after the source is connected, because the splitter builds them
    // when it opens the file.
    for (ComPtr<IPin>& output : OutputPins(splitter)) {
      ComPtr<RecordingRenderer> renderer = RecordingRenderer::Create();
      renderer->SetTouchOnly(true);
      graph->AddFilter(renderer, nullptr);
      // Renderers that failed to connect stay out of the list, so the printed pins value counts
      // connected outputs.
      if (SUCCEEDED(graph->Connect(output, renderer->InputPin()))) renderers.push_back(renderer);
    }
    hr = graph->Run();
    LONG code = 0;
    // Waits at most 600000 ms, ten minutes. If Run failed, its code stays in hr and is the one
    // reported below.
    if (SUCCEEDED(hr)) hr = graph->WaitForCompletion(600000, &code);
    // Read before Stop, so shutting the graph down is not timed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    graph->Stop();
    if (FAILED(hr) || code != EC_COMPLETE) {
      // A wait can succeed with an event code other than EC_COMPLETE; hr then holds a success
      // value, so E_FAIL is printed in its place.
      result = Fail("playing to the end", FAILED(hr) ? hr : E_FAIL);
    } else {
      uint64_t bytes = 0;
      uint64_t samples = 0;
      for (ComPtr<RecordingRenderer>& renderer : renderers) {
        const RenderCounts counts = renderer->Counts();
        bytes += counts.bytes;
        samples += counts.samples;
      }
      rusage usage{};
      // The peak covers the whole process since its start, module loading included; Linux gives
      // ru_maxrss in kilobytes.
      getrusage(RUSAGE_SELF, &usage);
      std::printf("seconds=%.3f bytes=%" PRIu64 " samples=%" PRIu64 " pins=%zu peak_rss_kb=%ld\n", seconds,
                  bytes, samples, renderers.size(), usage.ru_maxrss);
    }
    // The filters and the graph go before the module whose code they run.
    for (ComPtr<RecordingRenderer>& renderer : renderers) graph->RemoveFilter(renderer);
    graph->RemoveFilter(splitter);
    graph->RemoveFilter(source);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_play_filter MODULE FILE\n");
    return 1;
  }
  return Play(argv[1], argv[2]);
}
