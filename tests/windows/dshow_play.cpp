// Plays a file through the system's DirectShow with the splitter registered on the machine, as a
// player would: Filter Graph Manager, File Source (Async), the splitter by its CLSID, and per
// output pin a Sample Grabber (its callback hashes every sample) followed by a Null Renderer.
// Prints the samples as JSON Lines in the form of `vexa samples --json`. Other commands check
// what registration gave the system: the filter mapper's answer, the source filter chosen for a
// file, and unloading once the last object is gone.
#include <dshow.h>
#include <fcntl.h>
#include <io.h>
#include <qedit.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dshow_common.h"
#include "filter/metadata_interfaces.h"
#include "filter/splitter.h"
#include "host/md5.h"

// In strmiids, though the mingw-w64 headers do not declare them.
EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;

namespace {

constexpr const char* kUsage =
    "usage: dshow_play play [--start SECONDS] [--stop SECONDS] [--seek-after N --seek-to SECONDS]\n"
    "                       [--timeout SECONDS] FILE\n"
    "       dshow_play info FILE\n"
    "       dshow_play mapper\n"
    "       dshow_play source FILE\n"
    "       dshow_play unload\n";

using dshow_test::FindPin;
using dshow_test::FreeMediaTypeContents;
using dshow_test::GuidText;
using dshow_test::Narrow;
using dshow_test::Quoted;
using dshow_test::Ref;
using dshow_test::Widen;

// Returns the exit status for a run that failed, 2, so that commands can write "return Fail(...)".
// Usage returns 1 for a bad command line.
int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "dshow_play: %s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  std::fflush(stderr);
  return 2;
}

// Prints like Fail but hands the HRESULT back. BuildGraph uses it to name the step that failed,
// which is why its callers return 2 without printing a second message.
HRESULT Report(const char* what, HRESULT hr) {
  Fail(what, hr);
  return hr;
}

// One line per sample, printed under a lock shared by every pin's callback.
class SampleWriter {
 public:
  void Sample(int pin, IMediaSample* sample) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const HRESULT timeResult = sample->GetTime(&start, &stop);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long size = sample->GetActualDataLength();
    const std::string md5 =
        vexa::Md5::HexOf(data, data != nullptr && size > 0 ? static_cast<size_t>(size) : 0);
    char line[400];
    std::snprintf(line, sizeof line,
                  "{\"pin\":%d,\"start\":%s,\"stop\":%s,\"size\":%ld,\"sync\":%s,\"preroll\":%s,"
                  "\"discontinuity\":%s,\"md5\":\"%s\"}\n",
                  pin, SUCCEEDED(timeResult) ? std::to_string(start).c_str() : "null",
                  timeResult == S_OK ? std::to_string(stop).c_str() : "null", size,
                  sample->IsSyncPoint() == S_OK ? "true" : "false",
                  sample->IsPreroll() == S_OK ? "true" : "false",
                  sample->IsDiscontinuity() == S_OK ? "true" : "false", md5.c_str());
    bool hold = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::fputs(line, stdout);
      ++count;
      hold = seekAfter > 0 && count == seekAfter;
      if (hold) SetEvent(seekEvent);
    }
    // The n-th sample's pin waits here while the main thread starts its seek: else a fast
    // splitter can deliver the whole file, and the graph complete, before that thread wakes. The
    // seek's flush waits for this pin, so the wait ends by itself after a while.
    if (hold) WaitForSingleObject(seekStarted, kSeekHoldMs);
  }

  // Signals event once the n-th sample has been written, and holds that sample's pin until
  // SeekStarted (or kSeekHoldMs).
  void SignalAfter(long n, HANDLE event) {
    seekAfter = n;
    seekEvent = event;
  }
  void SeekStarted() { SetEvent(seekStarted); }

  ~SampleWriter() { CloseHandle(seekStarted); }

 private:
  static constexpr DWORD kSeekHoldMs = 500;
  std::mutex mutex;
  long count = 0;
  long seekAfter = 0;
  HANDLE seekEvent = nullptr;
  HANDLE seekStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// The Sample Grabber's callback for one pin.
class GrabberCallback : public ISampleGrabberCB {
 public:
  GrabberCallback(int pin, SampleWriter* writer) : pin(pin), writer(writer) {}
  virtual ~GrabberCallback() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE SampleCB(double /*time*/, IMediaSample* sample) override {
    writer->Sample(pin, sample);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BufferCB(double /*time*/, BYTE* /*buffer*/, long /*length*/) override {
    return S_OK;
  }

 private:
  LONG refs = 1;
  int pin;
  SampleWriter* writer;
};

// Times are in seconds. A negative start or stop means "not set" and leaves that position alone,
// and a seekAfter of 0 means no seek during playback.
struct PlayOptions {
  const char* file = nullptr;
  double start = -1;
  double stop = -1;
  long seekAfter = 0;
  double seekTo = 0;
  double timeout = 60;
};

// Reference time counts units of 100 ns, 10,000,000 to the second. The cast cuts off the fraction,
// so adding 0.5 first rounds to the nearest unit: 2.5 seconds gives 25,000,000.5 and then
// 25,000,000. This rounding holds for values of zero and above, the only ones SetPositions
// converts.
REFERENCE_TIME ToReferenceTime(double seconds) { return static_cast<REFERENCE_TIME>(seconds * 1e7 + 0.5); }

HRESULT AddFilter(IGraphBuilder* graph, REFCLSID clsid, const WCHAR* name, IBaseFilter** filter) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
  // If creation succeeds but adding to the graph fails, the caller still gets the pointer and owns
  // its reference.
  if (FAILED(hr)) return hr;
  return graph->AddFilter(*filter, name);
}

// Builds the graph for the file: source, splitter, and a grabber and a null renderer per output.
HRESULT BuildGraph(IGraphBuilder* graph, const char* file, SampleWriter* writer, IBaseFilter** splitterOut) {
  Ref<IBaseFilter> source;
  HRESULT hr = AddFilter(graph, CLSID_AsyncReader, L"File Source (Async)", source.Out());
  if (FAILED(hr)) return Report("File Source (Async)", hr);
  Ref<IFileSourceFilter> load;
  hr = source->QueryInterface(IID_IFileSourceFilter, load.OutVoid());
  if (SUCCEEDED(hr)) hr = load->Load(Widen(file).c_str(), nullptr);
  if (FAILED(hr)) return Report("cannot load the file", hr);

  hr = AddFilter(graph, CLSID_VexaMatroskaSplitter, kSplitterName, splitterOut);
  if (FAILED(hr)) return Report("the splitter (not registered?)", hr);
  IBaseFilter* splitter = *splitterOut;
  Ref<IPin> sourceOut;
  Ref<IPin> splitterIn;
  hr = FindPin(source.Get(), PINDIR_OUTPUT, 0, sourceOut.Out());
  if (SUCCEEDED(hr)) hr = FindPin(splitter, PINDIR_INPUT, 0, splitterIn.Out());
  // ConnectDirect joins exactly these two pins and lets them agree on a media type. The graph's
  // intelligent connection could insert other filters between them, and the samples would no
  // longer be the splitter's own.
  if (SUCCEEDED(hr)) hr = graph->ConnectDirect(sourceOut.Get(), splitterIn.Get(), nullptr);
  if (FAILED(hr)) return Report("the splitter refuses the file", hr);

  for (int index = 0;; ++index) {
    Ref<IPin> out;
    // The loop has no count of the outputs: the first index without a pin ends it. It runs after
    // the input is connected, and a splitter without output pins gives a graph without grabbers,
    // not an error.
    if (FindPin(splitter, PINDIR_OUTPUT, index, out.Out()) != S_OK) break;
    const std::wstring number = std::to_wstring(index + 1);
    Ref<IBaseFilter> grabber;
    hr = AddFilter(graph, CLSID_SampleGrabber, (L"Sample Grabber " + number).c_str(), grabber.Out());
    if (FAILED(hr)) return Report("Sample Grabber", hr);
    Ref<ISampleGrabber> control;
    hr = grabber->QueryInterface(IID_ISampleGrabber, control.OutVoid());
    if (FAILED(hr)) return Report("ISampleGrabber", hr);
    // One-shot mode would stop the graph after the first sample. Buffering would keep a copy that
    // nobody reads, as the callback looks at the sample itself.
    control->SetOneShot(FALSE);
    control->SetBufferSamples(FALSE);
    auto* callback = new GrabberCallback(index + 1, writer);
    // The 0 selects SampleCB, which gets the whole IMediaSample with its times and flags; BufferCB
    // would get only the bytes and a time.
    hr = control->SetCallback(callback, 0);
    // Gives up the creator's reference before the result is checked. On success the grabber's own
    // reference keeps the callback alive, and on failure this deletes it.
    callback->Release();
    if (FAILED(hr)) return Report("ISampleGrabber::SetCallback", hr);
    Ref<IBaseFilter> renderer;
    hr = AddFilter(graph, CLSID_NullRenderer, (L"Null Renderer " + number).c_str(), renderer.Out());
    if (FAILED(hr)) return Report("Null Renderer", hr);
    Ref<IPin> grabberIn;
    Ref<IPin> grabberOut;
    Ref<IPin> rendererIn;
    hr = FindPin(grabber.Get(), PINDIR_INPUT, 0, grabberIn.Out());
    if (SUCCEEDED(hr)) hr = FindPin(grabber.Get(), PINDIR_OUTPUT, 0, grabberOut.Out());
    if (SUCCEEDED(hr)) hr = FindPin(renderer.Get(), PINDIR_INPUT, 0, rendererIn.Out());
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(out.Get(), grabberIn.Get(), nullptr);
    if (FAILED(hr)) return Report("output pin to Sample Grabber", hr);
    hr = graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr);
    if (FAILED(hr)) return Report("Sample Grabber to Null Renderer", hr);
  }
  // No clock: the renderers take every sample at once instead of waiting for its time.
  Ref<IMediaFilter> mediaFilter;
  hr = graph->QueryInterface(IID_IMediaFilter, mediaFilter.OutVoid());
  if (SUCCEEDED(hr)) hr = mediaFilter->SetSyncSource(nullptr);
  if (FAILED(hr)) return Report("IMediaFilter::SetSyncSource", hr);
  return S_OK;
}

HRESULT SetPositions(IGraphBuilder* graph, double start, double stop) {
  Ref<IMediaSeeking> seeking;
  HRESULT hr = graph->QueryInterface(IID_IMediaSeeking, seeking.OutVoid());
  if (FAILED(hr)) return hr;
  LONGLONG startTime = start >= 0 ? ToReferenceTime(start) : 0;
  LONGLONG stopTime = stop >= 0 ? ToReferenceTime(stop) : 0;
  // A position that is not set is passed as a null pointer with the NoPositioning flag, so the
  // graph keeps its current value. Play's seek during playback relies on this: it passes -1 for
  // stop, and an earlier --stop stays in force.
  return seeking->SetPositions(start >= 0 ? &startTime : nullptr,
                               start >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
                               stop >= 0 ? &stopTime : nullptr,
                               stop >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
}

// Waits for the end of the stream: S_OK at EC_COMPLETE, VFW_E_TIMEOUT when it does not come in time,
// the failure an abort event carries otherwise.
HRESULT WaitForEnd(IGraphBuilder* graph, DWORD timeoutMs) {
  Ref<IMediaEvent> events;
  HRESULT hr = graph->QueryInterface(IID_IMediaEvent, events.OutVoid());
  if (FAILED(hr)) return hr;
  long code = 0;
  hr = events->WaitForCompletion(static_cast<long>(timeoutMs), &code);
  // WaitForCompletion reports an expired wait as E_ABORT. It is turned into the one code that Play
  // tests for.
  if (hr == E_ABORT || hr == VFW_E_TIMEOUT) return VFW_E_TIMEOUT;
  if (FAILED(hr)) return hr;
  // The wait also ends when playback is aborted, for instance with EC_ERRORABORT, so the event
  // code decides and anything but EC_COMPLETE counts as a failure.
  return code == EC_COMPLETE ? S_OK : E_FAIL;
}

int Play(const PlayOptions& options) {
  SampleWriter writer;
  Ref<IGraphBuilder> graph;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.OutVoid());
  if (FAILED(hr)) return Fail("Filter Graph Manager", hr);
  Ref<IBaseFilter> splitter;
  if (FAILED(BuildGraph(graph.Get(), options.file, &writer, splitter.Out()))) return 2;
  if (options.start >= 0 || options.stop >= 0) {
    hr = SetPositions(graph.Get(), options.start, options.stop);
    if (FAILED(hr)) return Fail("IMediaSeeking::SetPositions", hr);
  }
  HANDLE seekEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (options.seekAfter > 0) writer.SignalAfter(options.seekAfter, seekEvent);

  Ref<IMediaControl> control;
  hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid());
  if (SUCCEEDED(hr)) hr = control->Run();
  if (FAILED(hr)) return Fail("IMediaControl::Run", hr);
  const DWORD timeoutMs = static_cast<DWORD>(options.timeout * 1000);
  if (options.seekAfter > 0) {
    if (WaitForSingleObject(seekEvent, timeoutMs) != WAIT_OBJECT_0)
      return Fail("no sample to seek after", E_FAIL);
    hr = SetPositions(graph.Get(), options.seekTo, -1);
    writer.SeekStarted();
    if (FAILED(hr)) return Fail("IMediaSeeking::SetPositions while running", hr);
  }
  hr = WaitForEnd(graph.Get(), timeoutMs);
  control->Stop();
  CloseHandle(seekEvent);
  std::fflush(stdout);
  if (hr == VFW_E_TIMEOUT) return Fail("timed out waiting for the end of the stream", hr);
  return FAILED(hr) ? Fail("waiting for the end of the stream", hr) : 0;
}

// The metadata interfaces through the filter in the graph: chapters (IAviInfo and IAviInfo2
// must agree), and the language and name of every track number that has them.
int ShowInfo(const char* file) {
  // The graph is built but not run, so no samples are written; the writer is here because
  // BuildGraph gives one to the callbacks.
  SampleWriter writer;
  Ref<IGraphBuilder> graph;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.OutVoid());
  if (FAILED(hr)) return Fail("Filter Graph Manager", hr);
  Ref<IBaseFilter> splitter;
  if (FAILED(BuildGraph(graph.Get(), file, &writer, splitter.Out()))) return 2;
  Ref<IAviInfo> info;
  Ref<IAviInfo2> info2;
  hr = splitter->QueryInterface(IID_IAviInfo, info.OutVoid());
  if (FAILED(hr)) return Fail("IAviInfo", hr);
  hr = splitter->QueryInterface(IID_IAviInfo2, info2.OutVoid());
  if (FAILED(hr)) return Fail("IAviInfo2", hr);
  LONG count = 0;
  LONG count2 = 0;
  info->GetChapterCount(&count);
  info2->GetChapterCount(&count2);
  if (count != count2) return Fail("IAviInfo and IAviInfo2 count different chapters", E_FAIL);
  // The whole line is collected first and printed at the end, so a mismatch found on the way
  // leaves stdout empty.
  std::string line = "{\"chapters\":[";
  for (LONG i = 1; i <= count; ++i) {
    LONG size = 0;
    std::string title;
    // Chapter numbers start at 1. The first call has no buffer and asks only for the size, the
    // second fills a buffer of that size. A chapter without a title keeps an empty string.
    if (info->GetChapterTitle(static_cast<ULONG>(i), nullptr, &size) == S_OK && size > 0) {
      std::vector<char> buffer(static_cast<size_t>(size));
      if (SUCCEEDED(info->GetChapterTitle(static_cast<ULONG>(i), buffer.data(), &size)))
        title = buffer.data();
    }
    // Starting from null covers a call that sets nothing: Narrow turns null into an empty string
    // and SysFreeString ignores it.
    BSTR wide = nullptr;
    info2->GetChapterTitle(static_cast<ULONG>(i), &wide);
    const std::string title2 = Narrow(wide);
    SysFreeString(wide);
    // The wide title has been converted to UTF-8, so the two agree only if IAviInfo gives its
    // titles in UTF-8 too.
    if (title != title2) return Fail("IAviInfo and IAviInfo2 give different chapter titles", E_FAIL);
    line += (i > 1 ? "," : "") + std::string("{\"index\":") + std::to_string(i) +
            ",\"title\":" + Quoted(title) + "}";
  }
  line += "],\"tracks\":[";
  bool first = true;
  // Tracks are found by asking for each number from 1 to 64, so gaps in the numbering do no harm.
  // A number for which neither language call returns S_OK adds nothing to the list.
  for (ULONG track = 1; track <= 64; ++track) {
    LONG lcid = 0;
    std::string entry;
    if (info2->GetAudioLanguage(track, &lcid) == S_OK) {
      entry = "{\"number\":" + std::to_string(track) + ",\"type\":\"audio\",\"lcid\":" + std::to_string(lcid);
      BSTR name = nullptr;
      if (info2->GetAudioName(track, &name) == S_OK && name != nullptr && name[0] != 0)
        entry += ",\"name\":" + Quoted(Narrow(name));
      SysFreeString(name);
      entry += "}";
    } else if (info2->GetSubtitleLanguage(track, &lcid) == S_OK) {
      entry = "{\"number\":" + std::to_string(track) +
              ",\"type\":\"subtitle\",\"lcid\":" + std::to_string(lcid) + "}";
    }
    if (entry.empty()) continue;
    line += (first ? "" : ",") + entry;
    first = false;
  }
  line += "]}\n";
  std::fputs(line.c_str(), stdout);
  return 0;
}

// What IFilterMapper2 finds for a Matroska stream: one line per filter, with its CLSID and name.
int Mapper() {
  Ref<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.OutVoid());
  if (FAILED(hr)) return Fail("Filter Mapper 2", hr);
  // This is one pair of major type and subtype, which is why the call below passes a count of 1
  // and not 2.
  const GUID types[2] = {MEDIATYPE_Stream, MEDIASUBTYPE_VexaMatroska};
  Ref<IEnumMoniker> monikers;
  hr = mapper->EnumMatchingFilters(monikers.Out(), 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE,
                                   0, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return Fail("IFilterMapper2::EnumMatchingFilters", hr);
  IMoniker* moniker = nullptr;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    Ref<IPropertyBag> bag;
    std::string name;
    std::string clsid;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) {
      VARIANT value;
      VariantInit(&value);
      if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR)
        name = Narrow(value.bstrVal);
      // Frees the string, already copied by Narrow, and empties the variant for the next read. A
      // property that is missing or is not a string is printed as "".
      VariantClear(&value);
      if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR)
        clsid = Narrow(value.bstrVal);
      VariantClear(&value);
    }
    moniker->Release();
    std::printf("{\"clsid\":%s,\"name\":%s}\n", Quoted(clsid).c_str(), Quoted(name).c_str());
  }
  return 0;
}

// The source filter the graph picks for a file, and the media type its output offers.
int Source(const char* file) {
  Ref<IGraphBuilder> graph;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.OutVoid());
  if (FAILED(hr)) return Fail("Filter Graph Manager", hr);
  Ref<IBaseFilter> source;
  hr = graph->AddSourceFilter(Widen(file).c_str(), L"Source", source.Out());
  if (FAILED(hr)) return Fail("IGraphBuilder::AddSourceFilter", hr);
  CLSID clsid = GUID_NULL;
  source->GetClassID(&clsid);
  Ref<IPin> out;
  hr = FindPin(source.Get(), PINDIR_OUTPUT, 0, out.Out());
  if (FAILED(hr)) return Fail("the source has no output", hr);
  Ref<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* type = nullptr;
  std::string major;
  std::string sub;
  if (SUCCEEDED(out->EnumMediaTypes(types.Out())) && types->Next(1, &type, nullptr) == S_OK) {
    major = GuidText(type->majortype);
    sub = GuidText(type->subtype);
    FreeMediaTypeContents(*type);
    CoTaskMemFree(type);
  }
  std::printf("{\"clsid\":%s,\"majortype\":%s,\"subtype\":%s}\n", Quoted(GuidText(clsid)).c_str(),
              Quoted(major).c_str(), Quoted(sub).c_str());
  return 0;
}

// Creates and releases the splitter three times; each time, once the last object is gone, the
// DLL must say it can unload, and the system must unload it.
int Unload() {
  for (int round = 1; round <= 3; ++round) {
    Ref<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(CLSID_VexaMatroskaSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  filter.OutVoid());
    if (FAILED(hr)) return Fail("the splitter (not registered?)", hr);
    // GetModuleHandleW takes no reference on the DLL, so asking for the handle cannot itself keep
    // the DLL loaded and spoil the check.
    HMODULE module = GetModuleHandleW(L"vexa_splitter.dll");
    if (module == nullptr) return Fail("the splitter's DLL is not loaded", E_FAIL);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    const auto canUnload =
        reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    if (canUnload == nullptr) return Fail("no DllCanUnloadNow", E_FAIL);
    const HRESULT whileAlive = canUnload();
    // Released by hand because the next call must see the DLL with no objects left. Calling into
    // it is still possible then: COM unloads the DLL only when the loop below asks for it.
    filter.Reset();
    const HRESULT afterRelease = canUnload();
    // CoFreeUnusedLibraries waits the system's delay (ten minutes) before it unloads a DLL whose
    // objects may live in any apartment; with no delay it unloads at once.
    // The system may take a moment to notice; a DLL that stays loaded is a failure.
    bool unloaded = false;
    for (int attempt = 0; attempt < 50 && !unloaded; ++attempt) {
      // The first attempt comes without a pause. At most 49 pauses of 20 ms follow, so a round
      // gives up after about one second.
      if (attempt > 0) Sleep(20);
      CoFreeUnusedLibrariesEx(0, 0);
      unloaded = GetModuleHandleW(L"vexa_splitter.dll") == nullptr;
    }
    // DllCanUnloadNow answers S_FALSE, 0x00000001, while the DLL is in use and S_OK, 0x00000000,
    // when it can go. The answers are printed for the caller to judge; they do not change the exit
    // status.
    std::printf("{\"round\":%d,\"alive\":\"0x%08lX\",\"released\":\"0x%08lX\",\"unloaded\":%s}\n", round,
                static_cast<unsigned long>(whileAlive), static_cast<unsigned long>(afterRelease),
                unloaded ? "true" : "false");
  }
  return 0;
}

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  // The text must be a number to its last character: "2.5" passes, "2.5s" and an empty string do
  // not. The value is written in either case, so callers check the result first.
  return end != text && *end == '\0';
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  PlayOptions options;
  std::vector<const char*> files;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    double value = 0;
    if ((arg == "--start" || arg == "--stop" || arg == "--seek-to" || arg == "--seek-after" ||
         arg == "--timeout")) {
      // hasValue is tested first, so argv is not read past its end when an option comes last. The
      // increment also keeps the value from being taken for a file name.
      if (!hasValue || !ParseNumber(argv[++i], &value)) return Usage();
      if (arg == "--start") options.start = value;
      if (arg == "--stop") options.stop = value;
      if (arg == "--seek-to") options.seekTo = value;
      // Parsed as a decimal like the others and then cut to a whole number: 3.7 becomes 3.
      if (arg == "--seek-after") options.seekAfter = static_cast<long>(value);
      if (arg == "--timeout") options.timeout = value;
    } else {
      // An unknown option lands here as if it were a file, so "play --x a.mkv" has two files and
      // is turned away by the count below.
      files.push_back(argv[i]);
    }
  }
  const bool needsFile = command == "play" || command == "info" || command == "source";
  if (files.size() != (needsFile ? 1u : 0u)) return Usage();
  options.file = needsFile ? files[0] : nullptr;

  // The lines are compared byte for byte with the Linux tool's: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  // In the multithreaded apartment this thread needs no message loop, so Play can block in its
  // waits.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return Fail("CoInitializeEx", hr);
  int status = 1;
  if (command == "play")
    status = Play(options);
  else if (command == "info")
    status = ShowInfo(options.file);
  else if (command == "mapper")
    status = Mapper();
  else if (command == "source")
    status = Source(options.file);
  else if (command == "unload")
    status = Unload();
  else
    status = Usage();
  // Each command has released its interfaces by the time it returns, as its Ref objects are
  // locals. An interface held in main would be released too late, after COM is shut down.
  CoUninitialize();
  return status;
}
