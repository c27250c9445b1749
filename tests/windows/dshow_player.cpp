// A small media player on the system's DirectShow, as an application writes one: the graph is
// built by IGraphBuilder::RenderFile alone (the system picks the source, the splitter, the
// decoders and the renderers), played with the graph's clock, waited on through IMediaEvent's
// event handle with a message loop, paused, resumed and seeked through the graph's interfaces,
// and its audio track chosen through the IAMStreamSelect of whichever filter in the graph offers
// it. It knows nothing of the splitter it tests. Each step prints one JSON line.
//
//   play FILE    the filters of the graph, the duration, a run to the end with a pause and a
//                resume on the way, then a seek half-way and a run to the end again; each run
//                lists the chapter-change events it received
//   select FILE  the streams IAMStreamSelect lists, and the samples each audio renderer
//                receives in a run from the start with the first choice, after enabling another
//                audio stream while stopped, and around enabling the first again while running
#include <dshow.h>
#include <dvdevcod.h>
#include <fcntl.h>
#include <io.h>
#include <mmreg.h>
#include <qedit.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dshow_common.h"

// In strmiids, though the mingw-w64 headers do not declare it.
EXTERN_C const CLSID CLSID_SampleGrabber;

namespace {

using dshow_test::FindPin;
using dshow_test::FreeMediaTypeContents;
using dshow_test::GuidText;
using dshow_test::HresultText;
using dshow_test::Narrow;
using dshow_test::Quoted;
using dshow_test::Ref;
using dshow_test::Widen;

constexpr const char* kUsage =
    "usage: dshow_player play FILE [--timeout SECONDS]\n"
    "       dshow_player select FILE [--timeout SECONDS]\n";

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "dshow_player: %s: %s\n", what, HresultText(hr).c_str());
  std::fflush(stderr);
  return 2;
}

void Line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Number(long long value) { return std::to_string(value); }

// The graph and the interfaces an application keeps of it.
struct Player {
  Ref<IGraphBuilder> graph;
  Ref<IMediaControl> control;
  Ref<IMediaEventEx> events;
  Ref<IMediaSeeking> seeking;
  DWORD timeoutMs = 30000;

  HRESULT Open(const char* file) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph.OutVoid());
    if (FAILED(hr)) return hr;
    hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid());
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEventEx, events.OutVoid());
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaSeeking, seeking.OutVoid());
    if (FAILED(hr)) return hr;
    hr = graph->RenderFile(Widen(file).c_str(), nullptr);
    Line("{\"step\":\"render\",\"hr\":" + Quoted(HresultText(hr)) + "}");
    return hr;
  }

  LONGLONG Position() const {
    LONGLONG position = -1;
    seeking->GetCurrentPosition(&position);
    return position;
  }
};

// What one wait for the end of the stream saw.
struct Events {
  std::vector<long> chapters;  // the first parameter of each EC_DVD_CHAPTER_START, in order
  std::vector<long> others;    // the codes of the other events that reached the application
};

std::string ListText(const std::vector<long>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + Number(values[i]);
  return out + "]";
}

// Takes the graph's events, dispatching window messages meanwhile, until EC_COMPLETE (S_OK),
// until stop says so (S_FALSE), or until the time-out (VFW_E_TIMEOUT); an EC_ERRORABORT gives its
// HRESULT.
HRESULT Pump(Player& player, Events* seen, const std::function<bool()>& stop = nullptr) {
  OAEVENT handle = 0;
  HRESULT hr = player.events->GetEventHandle(&handle);
  if (FAILED(hr)) return hr;
  const HANDLE event = reinterpret_cast<HANDLE>(handle);
  const DWORD begin = GetTickCount();
  for (;;) {
    long code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    while (player.events->GetEvent(&code, &first, &second, 0) == S_OK) {
      player.events->FreeEventParams(code, first, second);
      if (code == EC_COMPLETE) return S_OK;
      if (code == EC_ERRORABORT || code == EC_USERABORT) return FAILED(first) ? static_cast<HRESULT>(first) : E_ABORT;
      if (code == EC_DVD_CHAPTER_START) {
        seen->chapters.push_back(static_cast<long>(first));
      } else {
        seen->others.push_back(code);
      }
    }
    if (stop && stop()) return S_FALSE;
    if (GetTickCount() - begin > player.timeoutMs) return VFW_E_TIMEOUT;
    MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

std::string EventsText(const Events& seen) {
  return "\"chapters\":" + ListText(seen.chapters) + ",\"events\":" + ListText(seen.others);
}

// Every filter in the graph, in the graph's order.
std::vector<IBaseFilter*> Filters(IGraphBuilder* graph) {
  std::vector<IBaseFilter*> out;
  Ref<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.Out()))) return out;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) out.push_back(filter);
  return out;
}

void ReleaseAll(std::vector<IBaseFilter*>& filters) {
  for (IBaseFilter* filter : filters) filter->Release();
  filters.clear();
}

std::string FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return {};
  if (info.pGraph != nullptr) info.pGraph->Release();
  return Narrow(info.achName);
}

void PrintFilters(IGraphBuilder* graph) {
  std::vector<IBaseFilter*> filters = Filters(graph);
  for (IBaseFilter* filter : filters) {
    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    Line("{\"filter\":" + Quoted(FilterName(filter)) + ",\"clsid\":" + Quoted(GuidText(clsid)) + "}");
  }
  ReleaseAll(filters);
}

HRESULT SeekTo(Player& player, LONGLONG position) {
  return player.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning);
}

int Play(const char* file, DWORD timeoutMs) {
  Player player;
  player.timeoutMs = timeoutMs;
  HRESULT hr = player.Open(file);
  if (FAILED(hr)) return Fail("IGraphBuilder::RenderFile", hr);
  PrintFilters(player.graph.Get());

  LONGLONG duration = 0;
  hr = player.seeking->GetDuration(&duration);
  Line("{\"step\":\"duration\",\"hr\":" + Quoted(HresultText(hr)) + ",\"duration\":" + Number(duration) + "}");
  if (FAILED(hr) || duration <= 0) return Fail("IMediaSeeking::GetDuration", FAILED(hr) ? hr : E_FAIL);

  // Run, and pause once a quarter of the file has played.
  Events seen;
  hr = player.control->Run();
  if (FAILED(hr)) return Fail("IMediaControl::Run", hr);
  hr = Pump(player, &seen, [&] { return player.Position() >= duration / 4; });
  if (hr != S_FALSE) return Fail("playing up to a quarter of the file", hr == S_OK ? E_UNEXPECTED : hr);
  hr = player.control->Pause();
  OAFilterState state = State_Stopped;
  const HRESULT stateResult = player.control->GetState(static_cast<LONG>(timeoutMs), &state);
  const LONGLONG pausedAt = player.Position();
  Sleep(300);
  const LONGLONG stillAt = player.Position();
  Line("{\"step\":\"pause\",\"hr\":" + Quoted(HresultText(hr)) + ",\"state_hr\":" +
       Quoted(HresultText(stateResult)) + ",\"state\":" + Number(state) + ",\"position\":" + Number(pausedAt) +
       ",\"later\":" + Number(stillAt) + "}");
  if (FAILED(hr) || stateResult != S_OK || state != State_Paused) return Fail("IMediaControl::Pause", E_FAIL);

  hr = player.control->Run();
  if (FAILED(hr)) return Fail("IMediaControl::Run after the pause", hr);
  hr = Pump(player, &seen);
  Line("{\"step\":\"complete\",\"hr\":" + Quoted(HresultText(hr)) + ",\"position\":" + Number(player.Position()) +
       "," + EventsText(seen) + "}");
  if (hr != S_OK) return Fail("waiting for EC_COMPLETE", hr);

  // Half-way back while the graph still runs, as a player's seek bar does, and to the end again.
  Events afterSeek;
  hr = SeekTo(player, duration / 2);
  if (FAILED(hr)) return Fail("IMediaSeeking::SetPositions", hr);
  hr = Pump(player, &afterSeek);
  Line("{\"step\":\"seek\",\"to\":" + Number(duration / 2) + ",\"hr\":" + Quoted(HresultText(hr)) + "," +
       EventsText(afterSeek) + "}");
  if (hr != S_OK) return Fail("waiting for EC_COMPLETE after the seek", hr);
  player.control->Stop();
  return 0;
}

// Counts the samples that reach one renderer (a Sample Grabber's callback in front of it).
class SampleCounter : public ISampleGrabberCB {
 public:
  virtual ~SampleCounter() = default;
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
  // Lives as long as the program; the grabber's references are not counted.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SampleCB(double /*time*/, IMediaSample* /*sample*/) override {
    InterlockedIncrement(&count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BufferCB(double /*time*/, BYTE* /*buffer*/, long /*length*/) override { return S_OK; }

  long Take() { return InterlockedExchange(&count, 0); }

 private:
  LONG count = 0;
};

// An audio renderer of the graph, the sample rate of what it plays, and a counter in front of it.
struct AudioRenderer {
  std::string name;
  unsigned long rate = 0;
  SampleCounter counter;
};

unsigned long RateOf(const AM_MEDIA_TYPE& type) {
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.cbFormat < sizeof(WAVEFORMATEX) ||
      type.pbFormat == nullptr)
    return 0;
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat)->nSamplesPerSec;
}

bool HasOutputPin(IBaseFilter* filter) {
  Ref<IPin> out;
  return FindPin(filter, PINDIR_OUTPUT, 0, out.Out()) == S_OK;
}

// Puts a Sample Grabber between each audio renderer (a filter without outputs whose input takes
// audio) and the pin that feeds it, with the connection's own media type, so that the graph plays
// as RenderFile built it and every sample a renderer receives is counted.
HRESULT CountAudioSamples(IGraphBuilder* graph, std::vector<AudioRenderer>* renderers) {
  std::vector<IBaseFilter*> filters = Filters(graph);
  std::vector<IBaseFilter*> audio;
  for (IBaseFilter* filter : filters) {
    Ref<IPin> in;
    AM_MEDIA_TYPE type{};
    if (HasOutputPin(filter) || FindPin(filter, PINDIR_INPUT, 0, in.Out()) != S_OK ||
        in->ConnectionMediaType(&type) != S_OK)
      continue;
    if (IsEqualGUID(type.majortype, MEDIATYPE_Audio)) audio.push_back(filter);
    FreeMediaTypeContents(type);
  }
  renderers->resize(audio.size());
  HRESULT hr = S_OK;
  for (size_t i = 0; i < audio.size() && SUCCEEDED(hr); ++i) {
    AudioRenderer& renderer = (*renderers)[i];
    renderer.name = FilterName(audio[i]);
    Ref<IPin> in;
    Ref<IPin> feeder;
    AM_MEDIA_TYPE type{};
    hr = FindPin(audio[i], PINDIR_INPUT, 0, in.Out());
    if (SUCCEEDED(hr)) hr = in->ConnectedTo(feeder.Out());
    if (SUCCEEDED(hr)) hr = in->ConnectionMediaType(&type);
    if (FAILED(hr)) break;
    renderer.rate = RateOf(type);
    Ref<IBaseFilter> grabber;
    Ref<ISampleGrabber> grab;
    Ref<IPin> grabberIn;
    Ref<IPin> grabberOut;
    hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.OutVoid());
    if (SUCCEEDED(hr)) hr = graph->AddFilter(grabber.Get(), (L"Counter " + std::to_wstring(i + 1)).c_str());
    if (SUCCEEDED(hr)) hr = grabber->QueryInterface(IID_ISampleGrabber, grab.OutVoid());
    if (SUCCEEDED(hr)) hr = grab->SetMediaType(&type);
    if (SUCCEEDED(hr)) hr = grab->SetBufferSamples(FALSE);
    if (SUCCEEDED(hr)) hr = grab->SetCallback(&renderer.counter, 0);
    if (SUCCEEDED(hr)) hr = FindPin(grabber.Get(), PINDIR_INPUT, 0, grabberIn.Out());
    if (SUCCEEDED(hr)) hr = FindPin(grabber.Get(), PINDIR_OUTPUT, 0, grabberOut.Out());
    if (SUCCEEDED(hr)) hr = graph->Disconnect(feeder.Get());
    if (SUCCEEDED(hr)) hr = graph->Disconnect(in.Get());
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(feeder.Get(), grabberIn.Get(), &type);
    if (SUCCEEDED(hr)) hr = graph->ConnectDirect(grabberOut.Get(), in.Get(), &type);
    FreeMediaTypeContents(type);
  }
  ReleaseAll(filters);
  return hr;
}

std::string CountsText(std::vector<AudioRenderer>& renderers) {
  std::string out = "[";
  for (size_t i = 0; i < renderers.size(); ++i) {
    out += std::string(i ? "," : "") + "{\"renderer\":" + Quoted(renderers[i].name) +
           ",\"rate\":" + Number(renderers[i].rate) + ",\"samples\":" + Number(renderers[i].counter.Take()) + "}";
  }
  return out + "]";
}

// The first filter of the graph that offers IAMStreamSelect, as a player looks for it.
HRESULT FindStreamSelect(IGraphBuilder* graph, IAMStreamSelect** select, std::string* name) {
  std::vector<IBaseFilter*> filters = Filters(graph);
  HRESULT hr = E_NOINTERFACE;
  for (IBaseFilter* filter : filters) {
    if (SUCCEEDED(filter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(select)))) {
      *name = FilterName(filter);
      hr = S_OK;
      break;
    }
  }
  ReleaseAll(filters);
  return hr;
}

struct StreamEntry {
  DWORD group = 0;
  DWORD flags = 0;
};

// Prints every stream IAMStreamSelect lists; the entries, for choosing.
HRESULT ListStreams(IAMStreamSelect* select, std::vector<StreamEntry>* entries) {
  DWORD count = 0;
  HRESULT hr = select->Count(&count);
  Line("{\"step\":\"count\",\"hr\":" + Quoted(HresultText(hr)) + ",\"count\":" + Number(count) + "}");
  if (FAILED(hr)) return hr;
  entries->clear();
  for (DWORD i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    StreamEntry entry;
    LCID lcid = 0;
    WCHAR* name = nullptr;
    IUnknown* object = nullptr;
    IUnknown* unknown = nullptr;
    hr = select->Info(static_cast<LONG>(i), &type, &entry.flags, &lcid, &entry.group, &name, &object, &unknown);
    if (FAILED(hr)) {
      Line("{\"stream\":" + Number(i) + ",\"hr\":" + Quoted(HresultText(hr)) + "}");
      return hr;
    }
    const unsigned long rate = type != nullptr ? RateOf(*type) : 0;
    if (type != nullptr) {
      FreeMediaTypeContents(*type);
      CoTaskMemFree(type);
    }
    Line("{\"stream\":" + Number(i) + ",\"group\":" + Number(entry.group) + ",\"flags\":" + Number(entry.flags) +
         ",\"lcid\":" + Number(lcid) + ",\"name\":" + Quoted(Narrow(name)) + ",\"rate\":" + Number(rate) + "}");
    CoTaskMemFree(name);
    if (object != nullptr) object->Release();
    if (unknown != nullptr) unknown->Release();
    entries->push_back(entry);
  }
  return S_OK;
}

// The index of the first stream of the group whose enabled flag is as asked, or -1.
long FirstInGroup(const std::vector<StreamEntry>& entries, DWORD group, bool enabled) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].group == group && ((entries[i].flags & AMSTREAMSELECTINFO_ENABLED) != 0) == enabled)
      return static_cast<long>(i);
  }
  return -1;
}

constexpr DWORD kAudioGroup = 1;

// Runs from the start to EC_COMPLETE and prints what each audio renderer received.
int RunPass(Player& player, std::vector<AudioRenderer>& renderers, const char* pass) {
  HRESULT hr = SeekTo(player, 0);
  if (SUCCEEDED(hr)) hr = player.control->Run();
  if (FAILED(hr)) return Fail("IMediaControl::Run", hr);
  Events seen;
  hr = Pump(player, &seen);
  player.control->Stop();
  Line("{\"pass\":" + Quoted(pass) + ",\"hr\":" + Quoted(HresultText(hr)) + ",\"renderers\":" +
       CountsText(renderers) + "}");
  return hr == S_OK ? 0 : Fail("waiting for EC_COMPLETE", hr);
}

int Select(const char* file, DWORD timeoutMs) {
  // The counters outlive the graph, whose grabbers call them.
  std::vector<AudioRenderer> renderers;
  Player player;
  player.timeoutMs = timeoutMs;
  HRESULT hr = player.Open(file);
  if (FAILED(hr)) return Fail("IGraphBuilder::RenderFile", hr);
  PrintFilters(player.graph.Get());
  hr = CountAudioSamples(player.graph.Get(), &renderers);
  if (FAILED(hr)) return Fail("a Sample Grabber in front of each audio renderer", hr);
  Ref<IAMStreamSelect> select;
  std::string owner;
  const HRESULT found = FindStreamSelect(player.graph.Get(), select.Out(), &owner);
  Line("{\"step\":\"IAMStreamSelect\",\"hr\":" + Quoted(HresultText(found)) + ",\"filter\":" + Quoted(owner) +
       "}");
  std::vector<StreamEntry> entries;
  if (SUCCEEDED(found) && FAILED(ListStreams(select.Get(), &entries))) return 2;
  // Played also without IAMStreamSelect, to show what the renderers receive then.
  if (int status = RunPass(player, renderers, "first choice")) return status;
  if (FAILED(found)) return Fail("no filter in the graph offers IAMStreamSelect", found);

  // Another audio stream while stopped: the next run plays that one only.
  const long first = FirstInGroup(entries, kAudioGroup, true);
  const long other = FirstInGroup(entries, kAudioGroup, false);
  if (first < 0 || other < 0) return Fail("no enabled and no other audio stream", E_FAIL);
  hr = select->Enable(other, AMSTREAMSELECTENABLE_ENABLE);
  Line("{\"step\":\"enable\",\"stream\":" + Number(other) + ",\"hr\":" + Quoted(HresultText(hr)) + "}");
  if (FAILED(hr)) return Fail("IAMStreamSelect::Enable", hr);
  if (FAILED(ListStreams(select.Get(), &entries))) return 2;
  if (int status = RunPass(player, renderers, "enabled while stopped")) return status;

  // Back to the first while running, half-way through: up to then the other stream plays, after
  // it the first, from where the playback is.
  LONGLONG duration = 0;
  player.seeking->GetDuration(&duration);
  hr = SeekTo(player, 0);
  if (SUCCEEDED(hr)) hr = player.control->Run();
  if (FAILED(hr)) return Fail("IMediaControl::Run", hr);
  Events seen;
  hr = Pump(player, &seen, [&] { return player.Position() >= duration / 2; });
  if (hr != S_FALSE) return Fail("playing up to half of the file", hr == S_OK ? E_UNEXPECTED : hr);
  const LONGLONG switchedAt = player.Position();
  const std::string before = CountsText(renderers);
  hr = select->Enable(first, AMSTREAMSELECTENABLE_ENABLE);
  Line("{\"step\":\"enable\",\"stream\":" + Number(first) + ",\"hr\":" + Quoted(HresultText(hr)) +
       ",\"position\":" + Number(switchedAt) + "}");
  if (FAILED(hr)) return Fail("IAMStreamSelect::Enable while running", hr);
  hr = Pump(player, &seen);
  player.control->Stop();
  Line("{\"pass\":\"enabled while running\",\"hr\":" + Quoted(HresultText(hr)) + ",\"before\":" + before +
       ",\"renderers\":" + CountsText(renderers) + "}");
  return hr == S_OK ? 0 : Fail("waiting for EC_COMPLETE after enabling while running", hr);
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const char* file = nullptr;
  double timeout = 30;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      char* end = nullptr;
      timeout = std::strtod(argv[++i], &end);
      if (*end != '\0' || timeout <= 0) return Usage();
    } else if (file == nullptr) {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (file == nullptr || (command != "play" && command != "select")) return Usage();

  _setmode(_fileno(stdout), _O_BINARY);
  // An application's thread: a single-threaded apartment whose messages Pump dispatches.
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) return Fail("CoInitialize", hr);
  const DWORD timeoutMs = static_cast<DWORD>(timeout * 1000);
  const int status = command == "play" ? Play(file, timeoutMs) : Select(file, timeoutMs);
  CoUninitialize();
  return status;
}
