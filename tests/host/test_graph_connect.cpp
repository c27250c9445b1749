// Connections in the host graph: agreeing on a type, the codes of a refused connection,
// reconnection and disconnection, the filter list, the pull-mode connection of the file source,
// and missing pointers.
#include <gtest/gtest.h>

#include <cerrno>

#include "host/file_reader.h"
#include "host/memory_reader.h"
#include "host/test_graph_fixture.h"
#include "support/temp_file.h"

namespace vexa::test {
namespace {

// Exercises how the host graph joins, rejoins and separates filters, using a numbered source that
// pushes, a recording renderer and a small filter that pulls. Most tests start from Unconnected,
// which puts a source and a renderer in a fresh graph; they make a call, check its exact code, and
// then ask both pins for their peers, since the two ends of a connection can differ. The pull
// tests join a file source to PullFilter, which fetches IAsyncReader from its peer and reads
// through it. Graph calls that change connections need a stopped graph, so tests that play stop it
// before going on.
bool Connected(IPin* pin) {
  ComPtr<IPin> peer;
  return pin->ConnectedTo(&peer) == S_OK && peer != nullptr;
}

// Gives the type the source's pin is expected to offer. With another major type it becomes a
// complete type that the source refuses.
CMediaType NumberedType(const GUID& major = MEDIATYPE_Video) {
  CMediaType type;
  type.SetType(&major);
  type.SetSubtype(&MEDIASUBTYPE_VexaNumbered);
  type.SetFormatType(&FORMAT_None);
  type.SetSampleSize(256);
  type.SetTemporalCompression(TRUE);
  return type;
}

// A source and an unconnected renderer, both in the graph.
struct Unconnected {
  Unconnected() : source(NumberedSource::Create()), renderer(RecordingRenderer::Create()) {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed add
    // is only recorded here.
    EXPECT_EQ(graph->AddFilter(source, u"source"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer, u"renderer"), S_OK);
  }
  // Out and In lend pointers that callers do not release; they are good for as long as the filters
  // live.
  IPin* Out() { return source->Pin(0); }
  IPin* In() { return renderer->InputPin(); }

  // Created by its initializer before the two filters, and ready when the constructor body adds
  // them.
  ComPtr<HostGraph> graph = HostGraph::Create();
  ComPtr<NumberedSource> source;
  ComPtr<RecordingRenderer> renderer;
};

TEST(GraphConnect, ConnectAgreesOnTheOutputPinsType) {
  Unconnected u;
  ASSERT_EQ(u.graph->Connect(u.Out(), u.In()), S_OK);
  EXPECT_TRUE(Connected(u.Out()));
  EXPECT_TRUE(Connected(u.In()));
  EXPECT_TRUE(u.renderer->ConnectionType() == NumberedType());
  // ConnectionMediaType fills a structure that the caller then owns, which is why it is freed
  // after the check.
  AM_MEDIA_TYPE type{};
  ASSERT_EQ(u.Out()->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_VexaNumbered);
  FreeMediaType(type);
}

// How each way of connecting reports a type that one side will not take.
TEST(GraphConnect, RefusedTypesGiveTheCodesOfEachWayOfConnecting) {
  struct Case {
    const char* name;
    bool rendererRefusesAll;
    std::function<HRESULT(Unconnected&)> connect;
    HRESULT expected;
  };
  // The lambdas below hold these types by reference, so the types have to outlive the table.
  const CMediaType audio = NumberedType(MEDIATYPE_Audio);
  const CMediaType video = NumberedType();
  // Only the major type is set. The subtype and format stay GUID_NULL, which makes this a partial
  // type to be matched against the offered ones.
  CMediaType audioMajorOnly;
  audioMajorOnly.SetType(&MEDIATYPE_Audio);
  // The same refusal is reported differently by route. The graph's Connect gives the general
  // VFW_E_CANNOT_CONNECT, a full type passed in gives VFW_E_TYPE_NOT_ACCEPTED, and a search
  // through offered types, with no type or a partial one, ends in VFW_E_NO_ACCEPTABLE_TYPES.
  const std::vector<Case> cases = {
      {"graph Connect, renderer refuses", true,
       [](Unconnected& u) { return u.graph->Connect(u.Out(), u.In()); }, VFW_E_CANNOT_CONNECT},
      {"pin Connect without a type, renderer refuses", true,
       [](Unconnected& u) { return u.Out()->Connect(u.In(), nullptr); }, VFW_E_NO_ACCEPTABLE_TYPES},
      {"ConnectDirect with the source's type, renderer refuses", true,
       [&](Unconnected& u) { return u.graph->ConnectDirect(u.Out(), u.In(), &video); },
       VFW_E_TYPE_NOT_ACCEPTED},
      {"ConnectDirect with a type the source refuses", false,
       [&](Unconnected& u) { return u.graph->ConnectDirect(u.Out(), u.In(), &audio); },
       VFW_E_TYPE_NOT_ACCEPTED},
      {"ConnectDirect with a partial type nobody offers", false,
       [&](Unconnected& u) { return u.graph->ConnectDirect(u.Out(), u.In(), &audioMajorOnly); },
       VFW_E_NO_ACCEPTABLE_TYPES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case keeps one refusal from affecting the next.
    Unconnected u;
    // S_FALSE passes SUCCEEDED but still means no: a type is accepted only with S_OK.
    if (c.rendererRefusesAll) u.renderer->SetTypeCheck([](const CMediaType&) { return S_FALSE; });
    EXPECT_EQ(c.connect(u), c.expected);
    EXPECT_FALSE(Connected(u.Out()));
    EXPECT_FALSE(Connected(u.In()));
    // A refused attempt must not leave the renderer holding an allocator either.
    EXPECT_EQ(u.renderer->NotifiedAllocator(), nullptr);
  }

  // A partial type that matches the offered one connects with the full type.
  Unconnected u;
  CMediaType videoMajorOnly;
  videoMajorOnly.SetType(&MEDIATYPE_Video);
  EXPECT_EQ(u.graph->ConnectDirect(u.Out(), u.In(), &videoMajorOnly), S_OK);
  EXPECT_TRUE(u.renderer->ConnectionType() == NumberedType());
}

TEST(GraphConnect, ConnectionRulesOfThePinsAndTheGraph) {
  Unconnected u;
  // Two output pins.
  ComPtr<IAsyncReader> reader;
  // Attach adds no reference, so the pointer takes over the one the new reader starts with.
  reader.Attach(new CMemoryAsyncReader(std::vector<BYTE>(8)));
  ComPtr<AsyncFileSource> file = AsyncFileSource::Create(reader);
  ASSERT_EQ(u.graph->AddFilter(file, u"file"), S_OK);
  // The file source's output pin stands where an input pin belongs.
  EXPECT_EQ(u.graph->ConnectDirect(u.Out(), file->OutputPin(), nullptr), VFW_E_INVALID_DIRECTION);

  // A pin of a filter outside the graph.
  ComPtr<RecordingRenderer> outside = RecordingRenderer::Create();
  EXPECT_EQ(u.graph->Connect(u.Out(), outside->InputPin()), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(u.graph->ConnectDirect(u.Out(), outside->InputPin(), nullptr), VFW_E_NOT_IN_GRAPH);

  ASSERT_EQ(u.graph->Connect(u.Out(), u.In()), S_OK);
  ComPtr<RecordingRenderer> second = RecordingRenderer::Create();
  ASSERT_EQ(u.graph->AddFilter(second, u"second"), S_OK);
  // The second renderer is free, so the code is about the source's pin, which already has a peer.
  EXPECT_EQ(u.graph->Connect(u.Out(), second->InputPin()), VFW_E_ALREADY_CONNECTED);

  // Nothing is connected or disconnected while the graph is active.
  ASSERT_TRUE(SUCCEEDED(u.graph->Pause()));
  // Neither of these two pins is connected, so the code comes from the graph's state and not from
  // an existing connection.
  EXPECT_EQ(u.graph->ConnectDirect(file->OutputPin(), second->InputPin(), nullptr), VFW_E_NOT_STOPPED);
  EXPECT_EQ(u.graph->Connect(file->OutputPin(), second->InputPin()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(u.graph->Reconnect(u.In()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(u.graph->Disconnect(u.In()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(u.graph->RemoveFilter(second), VFW_E_NOT_STOPPED);
  EXPECT_EQ(u.graph->Stop(), S_OK);
  // The refused calls, Disconnect among them, must have left the connection whole.
  EXPECT_TRUE(Connected(u.In()));
}

TEST(GraphConnect, ReconnectAgreesAgainAndDisconnectBreaksOneEnd) {
  Unconnected u;
  ASSERT_EQ(u.graph->Reconnect(u.In()), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(u.graph->Connect(u.Out(), u.In()), S_OK);

  // Reconnect from either end, then play over the new connection.
  EXPECT_EQ(u.graph->Reconnect(u.In()), S_OK);
  EXPECT_EQ(u.graph->Reconnect(u.Out()), S_OK);
  EXPECT_TRUE(Connected(u.Out()));
  EXPECT_NE(u.renderer->NotifiedAllocator(), nullptr);
  ASSERT_EQ(RunToCompletion(u.graph, kWaitMs), S_OK);
  ExpectFrames(u.renderer->Samples(), 0, 0, u.source->Config());
  // Reaching the end of the stream does not stop the graph, and Reconnect is refused while it is
  // active.
  ASSERT_EQ(u.graph->Stop(), S_OK);

  // A reconnection the renderer now refuses leaves both ends free.
  u.renderer->SetTypeCheck([](const CMediaType&) { return VFW_E_TYPE_NOT_ACCEPTED; });
  // The old connection is broken before the new attempt and is not restored when that fails. The
  // caller sees the result of the search through types, not the code the check returned.
  EXPECT_EQ(u.graph->Reconnect(u.Out()), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(Connected(u.Out()));
  EXPECT_FALSE(Connected(u.In()));

  // Disconnect breaks only the end it is given.
  u.renderer->SetTypeCheck(nullptr);
  ASSERT_EQ(u.graph->Connect(u.Out(), u.In()), S_OK);
  EXPECT_EQ(u.graph->Disconnect(u.In()), S_OK);
  EXPECT_FALSE(Connected(u.In()));
  EXPECT_TRUE(Connected(u.Out()));
  // Disconnecting a free pin is no error but says, with S_FALSE, that nothing was done. The
  // source's end still needs its own call.
  EXPECT_EQ(u.graph->Disconnect(u.In()), S_FALSE);
  EXPECT_EQ(u.graph->Disconnect(u.Out()), S_OK);
  // The renderer let the allocator go with its connection.
  EXPECT_EQ(u.renderer->NotifiedAllocator(), nullptr);
}

TEST(GraphConnect, FiltersAreNamedFoundEnumeratedAndRemoved) {
  ComPtr<HostGraph> graph = HostGraph::Create();
  ComPtr<NumberedSource> source = NumberedSource::Create();
  ComPtr<RecordingRenderer> first = RecordingRenderer::Create();
  ComPtr<RecordingRenderer> second = RecordingRenderer::Create();
  ComPtr<RecordingRenderer> unnamed = RecordingRenderer::Create();
  ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(first, u"renderer"), S_OK);
  // This is a success code: the filter is in the graph, but under a name the graph changed to keep
  // names distinct.
  EXPECT_EQ(graph->AddFilter(second, u"renderer"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(unnamed, nullptr), S_OK);
  // The same filter object cannot be added twice, even under a new name.
  EXPECT_EQ(graph->AddFilter(first, u"again"), E_INVALIDARG);

  // Each filter knows its graph and its own, distinct name.
  std::vector<std::u16string> names;
  for (IBaseFilter* filter : std::vector<IBaseFilter*>{source, first, second, unnamed}) {
    FILTER_INFO info{};
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.Get()));
    // QueryFilterInfo hands out the graph with a reference, which would keep the graph alive if it
    // were not released.
    if (info.pGraph != nullptr) info.pGraph->Release();
    names.emplace_back(info.achName);
    EXPECT_FALSE(names.back().empty());
  }
  EXPECT_EQ(names[1], u"renderer");
  EXPECT_NE(names[2], names[1]);
  ComPtr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(names[2].c_str(), &found), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(second.Get()));
  // found still held the second renderer from the lookup above, so this also shows that a failed
  // lookup clears its result.
  EXPECT_EQ(graph->FindFilterByName(u"nobody", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  // The enumerator gives the filters in the order they were added.
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
  IBaseFilter* batch[3] = {};
  ULONG fetched = 0;
  // Four filters are in the graph, so the first batch of three is full and the next call finds one
  // left.
  ASSERT_EQ(filters->Next(3, batch, &fetched), S_OK);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(batch[0], static_cast<IBaseFilter*>(source.Get()));
  EXPECT_EQ(batch[2], static_cast<IBaseFilter*>(second.Get()));
  // Next gives each filter with a reference that the caller has to release.
  for (IBaseFilter* filter : batch) filter->Release();
  EXPECT_EQ(filters->Next(3, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  // Only the first entry is new after the short batch; the other two are old pointers whose
  // references are already gone.
  batch[0]->Release();
  EXPECT_EQ(filters->Reset(), S_OK);
  // After the reset there are four filters to pass over, so skipping five runs off the end and
  // gives S_FALSE.
  EXPECT_EQ(filters->Skip(5), S_FALSE);

  // Removing a filter breaks both ends of its connections and leaves it without a graph.
  ASSERT_EQ(graph->Connect(source->Pin(0), first->InputPin()), S_OK);
  EXPECT_EQ(graph->RemoveFilter(first), S_OK);
  EXPECT_FALSE(Connected(first->InputPin()));
  EXPECT_FALSE(Connected(source->Pin(0)));
  FILTER_INFO info{};
  ASSERT_EQ(first->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph->RemoveFilter(first), VFW_E_NOT_FOUND);
  // The name went with the first renderer; the second was added under the same name but got a
  // different one.
  EXPECT_EQ(graph->FindFilterByName(u"renderer", &found), VFW_E_NOT_FOUND);
}

TEST(GraphConnect, ReleasingTheGraphLeavesItsFiltersStoppedAndUnconnected) {
  ComPtr<NumberedSource> source = NumberedSource::Create();
  ComPtr<RecordingRenderer> renderer = RecordingRenderer::Create();
  {
    // The graph's only pointer ends with this scope while the graph is running, whereas the
    // filters live on outside. The release itself therefore has to stop them, end the source's
    // thread and break the connection.
    ComPtr<HostGraph> graph = HostGraph::Create();
    ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"renderer"), S_OK);
    ASSERT_EQ(graph->Connect(source->Pin(0), renderer->InputPin()), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
  }
  // Starts as running, so a GetState that wrote nothing would fail the check.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(Connected(renderer->InputPin()));
  EXPECT_FALSE(source->Stream(0)->ThreadExists());
  FILTER_INFO info{};
  ASSERT_EQ(renderer->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
}

// An input pin that pulls: it wants IAsyncReader from its peer and keeps it while connected.
class PullFilter : public CBaseFilter {
 public:
  class Pin : public CBasePin {
   public:
    Pin(PullFilter* filter, HRESULT* phr)
        : CBasePin(u"pull input", filter, &filter->lock, phr, u"In", PINDIR_INPUT) {}
    // Takes every type, so a refused connection with this pin has another cause.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // The base class rules come first. The interface is then only probed for, and its reference is
    // dropped on return, so a peer without IAsyncReader is turned away before any type is
    // discussed.
    HRESULT CheckConnect(IPin* pin) override {
      HRESULT hr = CBasePin::CheckConnect(pin);
      if (FAILED(hr)) return hr;
      ComPtr<IAsyncReader> probe;
      return pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&probe));
    }
    // Here the reference is kept, and reader stays set until BreakConnect.
    HRESULT CompleteConnect(IPin* pin) override {
      return pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    }
    HRESULT BreakConnect() override {
      // Gives up the reference to the peer, so that a disconnected pin no longer keeps it alive or
      // reads through it.
      reader = nullptr;
      return S_OK;
    }
    // The pin queues nothing, so a flush has nothing to discard.
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    ComPtr<IAsyncReader> reader;
  };

  PullFilter() : CBaseFilter(u"pull filter", nullptr, &lock, GUID_NULL), pin(this, nullptr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
  Pin& InputPin() { return pin; }

 private:
  // Declared before the pin, whose constructor is given its address, and so destroyed after it.
  CCritSec lock;
  Pin pin;
};

TEST(GraphConnect, TheFileSourceOffersItsBytesThroughIAsyncReader) {
  std::vector<BYTE> bytes(300);
  // Values wrap at 256: byte 100 is 300 - 256 = 44 and byte 103 is 309 - 256 = 53, which is what
  // the read at 100 must give.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 3);
  TempFile file(bytes);
  ComPtr<AsyncFileSource> source;
  ASSERT_EQ(AsyncFileSource::CreateFromFile(file.Path().c_str(), &source), S_OK);
  source->SetSubtype(MEDIASUBTYPE_VexaNumbered);
  // The constructor of ComPtr adds the first reference to the new filter, unlike the Attach used
  // for the memory reader.
  ComPtr<PullFilter> puller(new PullFilter());
  ComPtr<HostGraph> graph = HostGraph::Create();
  ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(puller, u"puller"), S_OK);
  ASSERT_EQ(graph->Connect(source->OutputPin(), &puller->InputPin()), S_OK);

  // The stream type, with no allocator between the two.
  const CMediaType& type = puller->InputPin().CurrentMediaType();
  EXPECT_EQ(*type.Type(), MEDIATYPE_Stream);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_VexaNumbered);
  EXPECT_TRUE(type.IsFixedSize());

  // Borrowed from the pin, which holds the reference while connected.
  IAsyncReader* reader = puller->InputPin().reader;
  ASSERT_NE(reader, nullptr);
  LONGLONG total = 0;
  LONGLONG available = 0;
  EXPECT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 300);
  BYTE read[4] = {};
  EXPECT_EQ(reader->SyncRead(100, 4, read), S_OK);
  EXPECT_EQ(read[0], static_cast<BYTE>(300));
  EXPECT_EQ(read[3], static_cast<BYTE>(309));
  // Bytes 298 and 299 are all that is left of the 300, so asking for four is a short read.
  EXPECT_EQ(reader->SyncRead(298, 4, read), S_FALSE);

  // The reader is the pin: one identity, and the pin's flush calls stay the pin's.
  ComPtr<IPin> back;
  ASSERT_EQ(reader->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back.Get(), source->OutputPin());
  EXPECT_EQ(reader->BeginFlush(), S_OK);
  EXPECT_EQ(reader->EndFlush(), S_OK);
  // IPin and IAsyncReader both declare BeginFlush with the same signature, so one override would
  // answer for both. The reader's call succeeds while the pin's is refused, which shows that the
  // two are kept apart.
  EXPECT_EQ(source->OutputPin()->BeginFlush(), E_UNEXPECTED);

  // The offered type, and the types the pin accepts.
  CMediaType other = type;
  EXPECT_EQ(source->OutputPin()->QueryAccept(&other), S_OK);
  // A null subtype is still accepted, while a different major type is not.
  other.SetSubtype(&GUID_NULL);
  EXPECT_EQ(source->OutputPin()->QueryAccept(&other), S_OK);
  other.SetType(&MEDIATYPE_Video);
  EXPECT_EQ(source->OutputPin()->QueryAccept(&other), S_FALSE);

  // A pushing output pin and a pulling input pin have no transport in common.
  ComPtr<NumberedSource> numbered = NumberedSource::Create();
  ComPtr<PullFilter> secondPuller(new PullFilter());
  ASSERT_EQ(graph->AddFilter(numbered, u"numbered"), S_OK);
  ASSERT_EQ(graph->AddFilter(secondPuller, u"second puller"), S_OK);
  // PullFilter agrees to any type, so this code is about the way data moves and not about the
  // type.
  EXPECT_EQ(graph->Connect(numbered->Pin(0), &secondPuller->InputPin()), VFW_E_NO_TRANSPORT);
}

TEST(GraphConnect, AMissingFileGivesTheReadersError) {
  ComPtr<AsyncFileSource> source;
  // The expected code is made from ENOENT, so the reader's own error has to come through the
  // source unchanged.
  EXPECT_EQ(AsyncFileSource::CreateFromFile("/nonexistent/vexa/file.mkv", &source), HResultFromErrno(ENOENT));
  EXPECT_EQ(source, nullptr);
  // A null path gives E_POINTER here, where the reader's own Open gives E_INVALIDARG.
  EXPECT_EQ(AsyncFileSource::CreateFromFile(nullptr, &source), E_POINTER);
  EXPECT_EQ(AsyncFileSource::Create(nullptr), nullptr);
}

TEST(GraphConnect, MissingPointersGiveEPointer) {
  Unconnected u;
  IMemInputPin* input = nullptr;
  ASSERT_EQ(u.In()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  ComPtr<IMemInputPin> memInput;
  // Takes over the reference from QueryInterface, so the interface is released when the test ends.
  memInput.Attach(input);
  LONG code = 0;
  LONG_PTR param = 0;
  LONG processed = 0;

  // The calls are stored and made later in the loop, so the variables they use by reference must
  // live as long as the table. Those that take a timeout get 0, so a missing pointer check cannot
  // make the test wait.
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
      {"AddFilter", [&] { return u.graph->AddFilter(nullptr, u"x"); }},
      {"RemoveFilter", [&] { return u.graph->RemoveFilter(nullptr); }},
      {"EnumFilters", [&] { return u.graph->EnumFilters(nullptr); }},
      {"FindFilterByName name",
       [&] {
         ComPtr<IBaseFilter> f;
         return u.graph->FindFilterByName(nullptr, &f);
       }},
      {"FindFilterByName out", [&] { return u.graph->FindFilterByName(u"source", nullptr); }},
      {"ConnectDirect", [&] { return u.graph->ConnectDirect(u.Out(), nullptr, nullptr); }},
      {"Connect", [&] { return u.graph->Connect(nullptr, u.In()); }},
      {"Reconnect", [&] { return u.graph->Reconnect(nullptr); }},
      {"Disconnect", [&] { return u.graph->Disconnect(nullptr); }},
      {"GetState", [&] { return u.graph->GetState(0, nullptr); }},
      {"GetEvent", [&] { return u.graph->GetEvent(&code, nullptr, &param, 0); }},
      {"WaitForCompletion", [&] { return u.graph->WaitForCompletion(0, nullptr); }},
      {"QueryInterface", [&] { return u.graph->QueryInterface(IID_IFilterGraph, nullptr); }},
      {"renderer GetState", [&] { return u.renderer->GetState(0, nullptr); }},
      {"Receive", [&] { return memInput->Receive(nullptr); }},
      {"ReceiveMultiple", [&] { return memInput->ReceiveMultiple(nullptr, 1, &processed); }},
      {"GetAllocator", [&] { return memInput->GetAllocator(nullptr); }},
      {"NotifyAllocator", [&] { return memInput->NotifyAllocator(nullptr, FALSE); }},
      {"GetAllocatorRequirements", [&] { return memInput->GetAllocatorRequirements(nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    // Names the entry in a failure message, as all calls share the one check below.
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), E_POINTER);
  }
}

}  // namespace
}  // namespace vexa::test
