// The filter object and its input pin: pins and their identifiers, connection and its refusals,
// disconnection and reconnection, the state changes and the cannot-cue answer of GetState.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter/metadata_interfaces.h"
#include "filter/output_pin.h"
#include "filter/splitter.h"
#include "filter_test_util.h"
#include "platform/trace.h"
#include "support/numbered_source.h"

namespace vexa::test {
namespace {

// The casts step down from the interface through CBaseFilter to the concrete class with no check
// at run time, so they hold only for a filter that CreateSplitter made. The pointer returned owns
// no reference; the caller's ComPtr has to outlive it.
splitter* AsSplitter(IBaseFilter* filter) {
  return static_cast<splitter*>(static_cast<CBaseFilter*>(filter));
}

// QueryId hands the caller a string from the COM task allocator, so it is copied to UTF-8 first
// and then freed. A failure gives an empty string, which matches none of the identifiers the tests
// expect.
std::string PinId(IPin* pin) {
  LPWSTR id = nullptr;
  if (FAILED(pin->QueryId(&id)) || id == nullptr) return {};
  std::string text = Utf16ToUtf8(id);
  CoTaskMemFree(id);
  return text;
}

// Two video tracks and a subtitle track in one Cluster.
Bytes TwoVideoTracksAndSubtitles() {
  FixtureSpec spec;
  // The subtitle track sits between the two video tracks and gets no pin, so pin positions and
  // track numbers part ways: output 1 is track 1, but output 2 is track 3. Tests that read a track
  // number through a pin rely on that difference.
  spec.tracks = {VideoTrack(1, "V_UNCOMPRESSED", 4, 4, 40000000), PlainTrack(2, 17, "S_TEXT/UTF8"),
                 VideoTrack(3, "V_MJPEG", 4, 4, 40000000)};
  spec.clusters = {{0, {Simple(1, 0, true, {Pattern(48, 1)}), Simple(3, 0, true, {Pattern(20, 3)})}}};
  return MakeFixtureFile(spec);
}

// Before a file is connected there are no tracks to build outputs from, so position 1 and the
// identifier "1" must both find nothing. Positions outside the range, negative ones included,
// answer with null.
TEST(FilterPins, AFreshFilterHasTheInputPinAlone) {
  ComPtr<IBaseFilter> filter = CreateSplitter();
  ASSERT_NE(filter, nullptr);
  splitter* f = AsSplitter(filter);
  EXPECT_EQ(f->GetPinCount(), 1);
  ASSERT_NE(f->GetPin(0), nullptr);
  EXPECT_EQ(f->GetPin(1), nullptr);
  EXPECT_EQ(f->GetPin(-1), nullptr);
  IPin* in = f->GetPin(0);
  EXPECT_EQ(PinName(in), "In");
  EXPECT_EQ(PinId(in), "In");
  // Set to the opposite of the expected answer, so that a call which succeeds without writing the
  // direction still fails the test.
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  ASSERT_EQ(in->QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_INPUT);
  ComPtr<IPin> found;
  ASSERT_EQ(filter->FindPin(u"In", &found), S_OK);
  EXPECT_EQ(found.Get(), in);
  EXPECT_EQ(filter->FindPin(u"1", &found), VFW_E_NOT_FOUND);

  CLSID clsid = GUID_NULL;
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VexaMatroskaSplitter);
  LPWSTR vendor = nullptr;
  EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
}

// COM requires that asking any interface of an object for IUnknown gives the same pointer. Each
// metadata interface is therefore asked for IUnknown and compared with the filter's own, and must
// also lead back to IBaseFilter.
TEST(FilterPins, TheMetadataInterfacesShareTheFilterIdentity) {
  ComPtr<IBaseFilter> filter = CreateSplitter();
  ComPtr<IUnknown> identity;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  for (const IID* iid : {&IID_IAviInfo, &IID_IAviInfo2, &IID_IAviControl}) {
    ComPtr<IUnknown> part;
    ASSERT_EQ(filter->QueryInterface(*iid, reinterpret_cast<void**>(&part)), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
    ComPtr<IBaseFilter> again;
    EXPECT_EQ(part->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&again)), S_OK);
  }
}

// GoogleTest builds a new fixture for each test, so each starts with a fresh, unconnected filter
// and an empty graph. Members are destroyed in reverse order of declaration: the graph goes first,
// while the test's own reference still keeps the filter alive.
class FilterConnection : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use the filter
  // without checking it for null.
  void SetUp() override {
    filter = CreateSplitter();
    ASSERT_NE(filter, nullptr);
  }
  splitter* Filter() { return AsSplitter(filter); }

  ComPtr<IBaseFilter> filter;
  StandardGraph graph;
};

TEST_F(FilterConnection, AnUpstreamPinWithoutIAsyncReaderIsRefused) {
  ComPtr<NumberedSource> source = NumberedSource::Create();
  CMediaType type;
  ASSERT_EQ(source->Stream(0)->GetMediaType(&type), S_OK);
  // The pin is called directly, not through a graph, so the result is the pin's own answer and not
  // one a graph might put in its place.
  EXPECT_EQ(Filter()->GetPin(0)->ReceiveConnection(source->Pin(0), &type), E_NOINTERFACE);
  EXPECT_EQ(Filter()->GetPinCount(), 1);
  EXPECT_FALSE(Filter()->InputPin()->IsConnected());
}

// The upstream pin is an acceptable one here and only the content is wrong, so the refusal comes
// from reading the bytes. It must leave no output pin behind and the input free for another
// attempt.
TEST_F(FilterConnection, BytesThatAreNoMatroskaFileAreRefusedAndLeaveOnePin) {
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(Pattern(4096, 7));
  ComPtr<AsyncFileSource> source = AsyncFileSource::Create(reader);
  CMediaType type(&MEDIATYPE_Stream);
  EXPECT_EQ(Filter()->GetPin(0)->ReceiveConnection(source->OutputPin(), &type), E_FAIL);
  EXPECT_EQ(Filter()->GetPinCount(), 1);
  EXPECT_FALSE(Filter()->InputPin()->IsConnected());
}

TEST_F(FilterConnection, AFileWithoutAUsableTrackCannotConnect) {
  FixtureSpec spec;
  // Codec identifiers must match exactly: one entry has a trailing space, one is in lower case and
  // one has a suffix after a valid name. With the subtitle track beside them, no track is left
  // that could get a pin.
  spec.tracks = {PlainTrack(1, 17, "S_TEXT/UTF8"), AudioTrack(2, "A_AC3 "), AudioTrack(3, "a_ac3"),
                 AudioTrack(4, "A_AC3/X")};
  spec.clusters = {{0, {Simple(1, 0, true, {Pattern(8)})}}};
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(MakeFixtureFile(spec));
  EXPECT_EQ(BuildStandardGraph(reader, filter, &graph), VFW_E_CANNOT_CONNECT);
  EXPECT_EQ(Filter()->GetPinCount(), 1);
}

// The filter keeps why it refused a connection, with the result it returned, and hands both out
// through its property bag without reading the file again; a connection that takes clears them.
TEST_F(FilterConnection, ARefusalKeepsItsReasonForTheHost) {
  // A TrackNumber of 9 bytes, more than any integer holds: the Tracks element does not load.
  EbmlWriter damaged;
  damaged.EbmlHeader().OpenSegment();
  // The position is taken before the element is opened, so it is where the element itself begins.
  // The expected reason quotes this offset and the one of the TrackNumber below, which keeps the
  // test right if the header's size changes.
  const uint64_t tracksAt = damaged.Tell();
  damaged.Open(ids::kTracks).Open(ids::kTrackEntry);
  const uint64_t numberAt = damaged.Tell();
  damaged.Element(ids::kTrackNumber, Bytes(9, 0)).Close().Close();
  damaged.OpenCluster(0).Close().Close();
  FixtureSpec subtitles;
  subtitles.tracks = {PlainTrack(1, 17, "S_TEXT/UTF8")};
  subtitles.clusters = {{0, {Simple(1, 0, true, {Pattern(8)})}}};
  // The result tells two kinds of refusal apart: E_FAIL for bytes that do not load as a Matroska
  // file, VFW_E_CANNOT_CONNECT for a file that loads but gives no pin. For the text file the
  // reason quotes the first eight bytes, in hex and as characters: "hello world" is cut to "hello
  // wo".
  const struct {
    const char* name;
    Bytes bytes;
    HRESULT result;
    std::string reason;
  } cases[] = {
      {"Text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, E_FAIL,
       "not an EBML file: it begins with 68 65 6C 6C 6F 20 77 6F (\"hello wo\")"},
      {"Empty", {}, E_FAIL, "the file is empty"},
      {"EbmlHeaderCutShort", {0x1A, 0x45, 0xDF, 0xA3, 0x00}, E_FAIL, "the EBML header cannot be read"},
      {"DocType", EbmlWriter().EbmlHeader("WebM").OpenSegment().Close().Data(), E_FAIL,
       "DocType \"WebM\" is neither \"matroska\" nor \"webm\""},
      {"TracksDamaged", damaged.Data(), E_FAIL,
       "no Tracks element: Tracks at byte " + std::to_string(tracksAt) + " cannot be read: its TrackNumber at byte " +
           std::to_string(numberAt) + " (9 bytes) cannot be read"},
      {"NoPin", MakeFixtureFile(subtitles), VFW_E_CANNOT_CONNECT,
       "no track gets a pin: track 1 \"S_TEXT/UTF8\": subtitles are not served yet"},
  };
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(filter->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
  // Returns the VARIANT by value, so a string in it belongs to the caller, who has to clear it.
  // The numeric result holds nothing to free.
  const auto property = [&bag](const WCHAR* name) {
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(bag->Read(name, &value, nullptr), S_OK);
    return value;
  };
  // One filter goes through all the cases in turn, so each refusal must replace the reason of the
  // one before and leave the input pin able to take the next source.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<CMemoryAsyncReader> reader = MemoryReader(c.bytes);
    ComPtr<AsyncFileSource> source = AsyncFileSource::Create(reader);
    CMediaType type(&MEDIATYPE_Stream);
    EXPECT_EQ(Filter()->GetPin(0)->ReceiveConnection(source->OutputPin(), &type), c.result);
    EXPECT_EQ(Filter()->LastRefusal().result, c.result);
    EXPECT_EQ(Filter()->LastRefusal().reason, c.reason);
    // The count is taken after the refusal and compared once both properties have been read, which
    // shows that the answers come from what was kept and not from another look at the file.
    const ULONG reads = reader->SyncReadCalls();
    VARIANT result = property(OLESTR("refusal_result"));
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, c.result);
    VARIANT reason = property(OLESTR("refusal"));
    ASSERT_EQ(reason.vt, VT_BSTR);
    EXPECT_EQ(Utf16ToUtf8(reason.bstrVal), c.reason);
    VariantClear(&reason);
    EXPECT_EQ(reader->SyncReadCalls(), reads);
  }
  // The filter's bag and the pins' bags know different names: "stream_id" is a property of an
  // output pin, so the filter rejects it as an invalid argument. Writing is refused even for a
  // name that can be read.
  VARIANT other;
  VariantInit(&other);
  EXPECT_EQ(bag->Read(OLESTR("stream_id"), &other, nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->Write(OLESTR("refusal"), &other), E_FAIL);

  // The same filter, after all those refusals, now connects. The result must turn to S_OK and the
  // reason must become an empty string, still of type VT_BSTR, so a host can read it the same way
  // in both cases.
  ComPtr<CMemoryAsyncReader> good = MemoryReader(TwoVideoTracksAndSubtitles());
  ASSERT_EQ(BuildStandardGraph(good, filter, &graph), S_OK);
  VARIANT result = property(OLESTR("refusal_result"));
  EXPECT_EQ(result.lVal, S_OK);
  VARIANT reason = property(OLESTR("refusal"));
  ASSERT_EQ(reason.vt, VT_BSTR);
  EXPECT_EQ(Utf16ToUtf8(reason.bstrVal), "");
  VariantClear(&reason);
}

TEST_F(FilterConnection, TrackNumbersAreComparedWholeAndARepeatedNumberBelongsToTheFirstTrack) {
  // 65,537 is 1 in 16 bits; the third and fourth entries repeat earlier numbers and get no pin.
  FixtureSpec spec;
  spec.tracks = {AudioTrack(1, "A_AC3"), AudioTrack(65537, "A_AC3"), AudioTrack(1, "A_AC3"),
                 AudioTrack(65537, "A_AC3")};
  FixtureCluster cluster{0, {}};
  for (int16_t i = 0; i < 2; ++i)
    cluster.blocks.push_back(Simple(1, static_cast<int16_t>(i * 32), true, {Pattern(16, 1)}));
  // Two frames of 16 bytes go to track 1 and five of 24 bytes to track 65537, so both count and
  // content show where a frame went. If the numbers were cut to 16 bits, the second track would
  // pass for a repeat of the first.
  for (int16_t i = 0; i < 5; ++i)
    cluster.blocks.push_back(Simple(65537, static_cast<int16_t>(i * 32), true, {Pattern(24, 2)}));
  spec.clusters = {cluster};
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(MakeFixtureFile(spec));
  ASSERT_EQ(BuildStandardGraph(reader, filter, &graph), S_OK);
  ASSERT_EQ(Filter()->OutputCount(), 2);
  ASSERT_EQ(EnableEveryStream(filter), S_OK);  // both audio tracks deliver
  ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
  const std::vector<RenderedSample> first = SamplesAfterLastSegment(graph.Renderer(0).Events());
  const std::vector<RenderedSample> second = SamplesAfterLastSegment(graph.Renderer(1).Events());
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 5u);
  for (const RenderedSample& sample : first) EXPECT_EQ(sample.md5, Md5Of(Pattern(16, 1)));
  for (const RenderedSample& sample : second) EXPECT_EQ(sample.md5, Md5Of(Pattern(24, 2)));
  graph.graph->Stop();
}

TEST_F(FilterConnection, OutputPinsFollowTheTracksAndFindPinAgreesWithQueryId) {
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(TwoVideoTracksAndSubtitles());
  ASSERT_EQ(BuildStandardGraph(reader, filter, &graph), S_OK);
  ASSERT_EQ(Filter()->GetPinCount(), 3);
  EXPECT_EQ(PinName(Filter()->GetPin(1)), "V_UNCOMPRESSED");
  EXPECT_EQ(PinName(Filter()->GetPin(2)), "V_MJPEG");
  EXPECT_EQ(Filter()->GetPin(3), nullptr);

  // The input's identifier is a name, while an output's is its position among all pins in decimal,
  // so the first output is "1". Looking up each identifier must return the very same pin object.
  for (int n = 0; n < Filter()->GetPinCount(); ++n) {
    IPin* pin = Filter()->GetPin(n);
    const std::string id = PinId(pin);
    EXPECT_EQ(id, n == 0 ? "In" : std::to_string(n));
    ComPtr<IPin> found;
    ASSERT_EQ(filter->FindPin(Utf8ToUtf16(id).c_str(), &found), S_OK) << id;
    EXPECT_EQ(found.Get(), pin) << id;
  }
  // Near misses that must not be taken for a pin: the input's position instead of its name, one
  // past the last output, a digit with text after it, nothing at all, the wrong case, a negative
  // number, and one too large for 32 bits that must not wrap round to a valid position.
  for (const char16_t* id : {u"0", u"3", u"1x", u"", u"in", u"-1", u"99999999999"}) {
    ComPtr<IPin> found;
    EXPECT_EQ(filter->FindPin(id, &found), VFW_E_NOT_FOUND) << Utf16ToUtf8(id);
    EXPECT_EQ(found, nullptr);
  }
}

TEST_F(FilterConnection, DisconnectingHidesAndDisconnectsTheOutputsAndReconnectingBuildsFreshPins) {
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(TwoVideoTracksAndSubtitles());
  ASSERT_EQ(BuildStandardGraph(reader, filter, &graph), S_OK);
  ASSERT_EQ(graph.renderers.size(), 2u);
  for (HRESULT hr : graph.rendererConnects) ASSERT_EQ(hr, S_OK);

  IPin* in = Filter()->GetPin(0);
  // A graph's Disconnect undoes only the side of the pin it is given, so the source's output and
  // the splitter's input each need a call of their own.
  ASSERT_EQ(graph.graph->Disconnect(graph.source->OutputPin()), S_OK);
  ASSERT_EQ(graph.graph->Disconnect(in), S_OK);
  EXPECT_EQ(Filter()->GetPinCount(), 1);
  ComPtr<IPin> hidden;
  EXPECT_EQ(filter->FindPin(u"1", &hidden), VFW_E_NOT_FOUND);
  // The test has cut only the link between source and splitter. That the renderers are unconnected
  // too shows that the filter broke the downstream connections itself, on both ends, when its
  // input went.
  for (ComPtr<RecordingRenderer>& renderer : graph.renderers) {
    ComPtr<IPin> peer;
    EXPECT_EQ(renderer->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  }
  for (ComPtr<IPin>& output : graph.outputs) {
    ComPtr<IPin> peer;
    EXPECT_EQ(output->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  }
  // A length of zero shows that the reader has let go of the file. After the reconnection below it
  // must be above zero again.
  EXPECT_EQ(Filter()->Reader().Length(), 0);

  // Reconnecting destroys the old pins (references to a pin are the filter's, so none may be
  // held across) and builds new, unconnected ones over the reopened file.
  graph.outputs.clear();
  // Emptied so that the two results checked at the end are those of the new connections and not
  // left over from the first round.
  graph.rendererConnects.clear();
  ASSERT_EQ(graph.graph->Connect(graph.source->OutputPin(), in), S_OK);
  ASSERT_EQ(Filter()->GetPinCount(), 3);
  // OutputAt counts the outputs alone, from zero, while GetPin counts the input as position 0;
  // hence the shift by one.
  for (int n = 1; n < 3; ++n) EXPECT_FALSE(Filter()->OutputAt(n - 1)->IsConnected());
  EXPECT_GT(Filter()->Reader().Length(), 0);
  AddRenderers(&graph);
  ASSERT_EQ(graph.rendererConnects.size(), 2u);
  for (HRESULT hr : graph.rendererConnects) EXPECT_EQ(hr, S_OK);
}

TEST_F(FilterConnection, PauseWithoutConnectedOutputsDoesNotStartTheReader) {
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(TwoVideoTracksAndSubtitles());
  // The graph is put together by hand because BuildStandardGraph would also connect renderers, and
  // this test needs a connected input with no connected output. Pausing then succeeds, but no
  // thread may start reading, as nobody would take the samples.
  graph.graph = HostGraph::Create();
  graph.source = AsyncFileSource::Create(reader);
  ASSERT_EQ(graph.graph->AddFilter(graph.source, u"File Source"), S_OK);
  ASSERT_EQ(graph.graph->AddFilter(filter, nullptr), S_OK);
  ASSERT_EQ(graph.graph->Connect(graph.source->OutputPin(), Filter()->GetPin(0)), S_OK);
  EXPECT_EQ(filter->Pause(), S_OK);
  EXPECT_FALSE(Filter()->Reader().ThreadExists());
  EXPECT_EQ(filter->Stop(), S_OK);

  // Unconnected input: S_FALSE.
  ComPtr<IBaseFilter> lone = CreateSplitter();
  EXPECT_EQ(lone->Pause(), S_FALSE);
  EXPECT_EQ(lone->Stop(), S_OK);
}

TEST_F(FilterConnection, GetStateAnswersCantCueWhilePausedUntilRun) {
  // Starts as running so that the first answer, stopped, must really have been written. The input
  // stays unconnected throughout, which is why each Pause returns S_FALSE; that is still a success
  // code, and the state does change to paused.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
  Filter()->SetCannotCue();
  // Only while paused.
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(filter->Pause(), S_FALSE);
  EXPECT_EQ(filter->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  // The flag survives a stop and a later pause; Run clears it.
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->Pause(), S_FALSE);
  EXPECT_EQ(filter->GetState(0, &state), VFW_S_CANT_CUE);
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(filter->Pause(), S_FALSE);
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(filter->Stop(), S_OK);
}

// With tracing on, connecting through the host graph traces the pin methods that come from the
// base classes, entry and result, with the pointers the peers hold; GetState, which hosts poll,
// is traced only when its answer changes.
TEST_F(FilterConnection, TracingShowsInheritedPinMethodsAndOnlyChangesOfGetState) {
  // Tracing that is already on could not be told from what the test turns on itself, and the test
  // ends by turning it off, so it insists on starting with it off.
  ASSERT_FALSE(vexa::Tracing()) << "run without VEXA_TRACE";
  FixtureSpec spec;
  spec.tracks = {VideoTrack(1, "V_MJPEG", 4, 4, 40000000)};
  spec.clusters = {{0, {Simple(1, 0, true, {Pattern(20, 3)})}}};
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(MakeFixtureFile(spec));

  vexa::SetTracing(true);
  testing::internal::CaptureStderr();
  // Between starting the capture and collecting it, results are only stored and not asserted. A
  // fatal assertion returns from the test at once and would leave stderr captured and tracing on
  // for the tests that follow.
  const HRESULT built = BuildStandardGraph(reader, filter, &graph);
  FILTER_STATE state = State_Running;
  const auto poll = [&] {
    for (int i = 0; i < 5; ++i) filter->GetState(0, &state);
  };
  poll();
  const HRESULT paused = SUCCEEDED(built) ? graph.graph->Pause() : E_FAIL;
  poll();
  Filter()->SetCannotCue();
  poll();
  if (SUCCEEDED(built)) graph.graph->Stop();
  poll();
  vexa::SetTracing(false);
  const std::string trace = testing::internal::GetCapturedStderr();
  ASSERT_EQ(built, S_OK);
  ASSERT_TRUE(SUCCEEDED(paused));

  // Formats an address with %p, so that the expected lines can be searched for in the trace as
  // plain text.
  const auto pointer = [](const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return std::string(text);
  };
  ASSERT_EQ(graph.outputs.size(), 1u);
  IPin* out = graph.outputs[0].Get();
  ComPtr<IPin> in;
  ASSERT_EQ(out->ConnectedTo(&in), S_OK);
  const std::string o = pointer(out);
  const std::string i = pointer(in.Get());
  // The output pin's connection, in the order the calls nest.
  std::size_t at = 0;
  // Each search starts where the last line was found, so the lines must appear in this order,
  // though others may stand between them. The renderer's ReceiveConnection returns before the
  // allocator is decided, and the output pin's Connect returns last.
  for (const std::string& line :
       {o + " Connect(" + i + ", ", i + " ReceiveConnection(" + o + ", ", i + " ReceiveConnection -> 0x00000000",
        o + " DecideAllocator(", o + " DecideBufferSize(", o + " DecideBufferSize -> 0x00000000",
        o + " DecideAllocator -> 0x00000000", o + " Connect -> 0x00000000"}) {
    const std::size_t found = trace.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << trace;
    at = found;
  }
  // The splitter's input pin and the questions the graph asks the pins.
  const std::string splitterIn = pointer(static_cast<IPin*>(Filter()->GetPin(0)));
  // These are searched from the start of the trace each time: they must be present, but their
  // order is left open.
  for (const std::string& line :
       {splitterIn + " ReceiveConnection(", splitterIn + " ReceiveConnection -> 0x00000000",
        o + " QueryPinInfo(", o + " QueryPinInfo -> 0x00000000", o + " QueryDirection -> 0x00000000",
        o + " EnumMediaTypes -> 0x00000000", o + " DeliverNewSegment(0, ", i + " NewSegment -> 0x00000000"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  }

  // Twenty polls, four different answers: stopped, paused, paused but unable to cue, stopped.
  std::vector<std::string> answers;
  const std::string getState = pointer(Filter()) + " GetState -> ";
  // Cuts out the rest of each GetState line, from behind the marker up to the line break. The
  // length is the position of the break less where the marker starts and less the marker's own
  // size.
  for (std::size_t next = trace.find(getState); next != std::string::npos; next = trace.find(getState, next + 1))
    answers.push_back(trace.substr(next + getState.size(), trace.find('\n', next) - next - getState.size()));
  // 0x00040268 is VFW_S_CANT_CUE; state 0 is stopped and 1 is paused. The last answer is plain
  // success although the flag was set and Run never cleared it, because the flag counts only while
  // paused.
  EXPECT_EQ(answers, (std::vector<std::string>{"0x00000000, state 0", "0x00000000, state 1",
                                               "0x00040268, state 1", "0x00000000, state 0"}))
      << trace;
}

TEST_F(FilterConnection, StopEndsAPinWaitingForBuffersItsRendererHolds) {
  // The pin waits for a buffer and meanwhile looks at the graph's state; a stop, which holds
  // the filter's state lock while it waits for the pin's thread, must not be waited for in turn.
  FixtureSpec spec;
  spec.tracks = {VideoTrack(1, "V_UNCOMPRESSED", 4, 4, 40000000),
                 VideoTrack(2, "V_UNCOMPRESSED", 4, 4, 40000000)};
  // Each Cluster's 25 frames alternate between the tracks, 13 for track 1 and 12 for track 2, so
  // four Clusters give 52 and 48. Block times reach 24 * 40 = 960 and stay below the next
  // Cluster's start, 1000 later.
  for (uint64_t c = 0; c < 4; ++c) {
    FixtureCluster cluster{c * 1000, {}};
    for (int16_t f = 0; f < 25; ++f)
      cluster.blocks.push_back(Simple(1 + f % 2, f * 40, true, {Pattern(48, 1)}));
    spec.clusters.push_back(cluster);
  }
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(MakeFixtureFile(spec));
  // A hold count of 1000 is more than the file has frames, so the renderers keep every sample they
  // get and the pins run out of free buffers long before the end.
  ASSERT_EQ(BuildStandardGraph(reader, filter, &graph, [](RecordingRenderer& r) { r.SetHoldCount(1000); }),
            S_OK);
  ASSERT_EQ(EnableEveryStream(filter), S_OK);
  for (int round = 0; round < 30; ++round) {
    // A deadlock would show as a Stop that never returns, so each round gets a time limit of its
    // own, named after the round.
    Watchdog watchdog("stop round " + std::to_string(round), kWatchdogLimit);
    ASSERT_TRUE(SUCCEEDED(graph.graph->Pause()));
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(
          graph.Renderer(i).WaitFor([](const RenderLog& log) { return log.counts.samples >= 10; }, kWaitMs));
    }
    // Waits 0 to 3 milliseconds depending on the round, so that Stop meets the pins' threads at
    // different points, some perhaps not yet waiting for a buffer. The many rounds are there
    // because a race shows only now and then.
    Sleep(static_cast<DWORD>(round % 4));
    // The filter alone, its renderers still paused and holding.
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(graph.graph->Stop(), S_OK);
  }
}

TEST_F(FilterConnection, OutputPinsAnswerSeekingAndThePropertyBagWithThePinIdentity) {
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(TwoVideoTracksAndSubtitles());
  ASSERT_EQ(BuildStandardGraph(reader, filter, &graph), S_OK);
  IPin* pin = Filter()->GetPin(2);
  // The queries go round in a ring, from the pin to seeking, from there to the property bag and
  // back to IPin, and must end at the pointer they began with. The IUnknown pointers are compared
  // as well, since they define identity in COM.
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(seeking->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
  ComPtr<IPin> back;
  ASSERT_EQ(bag->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back.Get(), pin);
  ComPtr<IUnknown> a;
  ComPtr<IUnknown> b;
  ASSERT_EQ(pin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(seeking->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  // References taken through any of them count on the filter.
  const ULONG before = filter->AddRef();
  // The interfaces share the filter's reference count: an AddRef through seeking raises it by one,
  // and a Release through the bag brings it back. The filter's own Release then undoes the first
  // AddRef, so the test leaves the count as it found it.
  EXPECT_EQ(seeking->AddRef(), before + 1);
  EXPECT_EQ(bag->Release(), before);
  filter->Release();
}

TEST_F(FilterConnection, TheStreamIdPropertyIsTheTrackNumber) {
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(TwoVideoTracksAndSubtitles());
  ASSERT_EQ(BuildStandardGraph(reader, filter, &graph), S_OK);
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(Filter()->GetPin(2)->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);

  VARIANT value;
  VariantInit(&value);
  // The name is found regardless of case. Into an empty VARIANT the value goes as an unsigned
  // number; it is 3, the track's number, and not 2, the pin's position.
  ASSERT_EQ(bag->Read(u"STREAM_ID", &value, nullptr), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_EQ(value.ulVal, 3u);

  VARIANT text;
  VariantInit(&text);
  // The type already in the VARIANT asks for the form of the answer: one that holds a string gets
  // the number back as text, with "old" replaced by "3".
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"old");
  ASSERT_EQ(bag->Read(u"stream_id", &text, nullptr), S_OK);
  ASSERT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(Utf16ToUtf8(text.bstrVal), "3");
  VariantClear(&text);

  VARIANT other;
  VariantInit(&other);
  EXPECT_EQ(bag->Read(u"stream", &other, nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->Read(nullptr, &other, nullptr), E_POINTER);
  EXPECT_EQ(bag->Read(u"stream_id", nullptr, nullptr), E_POINTER);
  // A type the number cannot be turned into makes the read fail. Only the type tag is set, with no
  // object behind it, so the VARIANT is initialised again afterwards and never cleared as if it
  // held one.
  other.vt = VT_DISPATCH;
  EXPECT_EQ(bag->Read(u"stream_id", &other, nullptr), E_FAIL);
  VariantInit(&other);
  EXPECT_EQ(bag->Write(u"stream_id", &other), E_FAIL);
}

}  // namespace
}  // namespace vexa::test
