// CUnknown identity and counting, pin connection with type negotiation in both directions and
// its refusals, allocator negotiation, the enumerators, and the filter's pin-facing calls.
#include <gtest/gtest.h>

#include <string>

#include "platform/baseclasses.h"
#include "test_base_fixtures.h"

namespace {

using vexa::test::MakeType;
using vexa::test::TestFilter;
using vexa::test::TestInputPin;
using vexa::test::TestOutputPin;

// Drives the COM object, pin and filter base classes through small test objects and checks their
// return codes and reference counts. The connection tests share a fixture with one upstream filter
// and output pin and one downstream filter and input pin. A test first fills the pins' lists of
// offered and accepted types, because Connect negotiates from them, and then looks at the media
// type and allocator both ends settled on. Pausing makes a connected output pin's allocator
// usable, and Stop has to come before Disconnect, which an active pin refuses.
DEFINE_GUID(kSubA, 0x11111111, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kSubB, 0x22222222, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kSubC, 0x33333333, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

// ---- CUnknown ----

class Persisted : public CUnknown, public IPersist {
 public:
  explicit Persisted(LPUNKNOWN outer) : CUnknown(OLESTR("persisted"), outer) {}
  // Both bases bring in IUnknown's methods. The macro defines them once and sends them to the
  // object's owner, which is the object itself or the outer one it was created with.
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast picks the IPersist part of the object, whose address can differ from that of the
    // CUnknown part. GetInterface also takes the reference that the caller must release.
    if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }
};

// An outer object that counts the references its inner object forwards to it.
struct Outer : IUnknown {
  // Starts at one for the test's own hold, so a reference forwarded by the inner object shows up
  // as two.
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  // Only counts down and never deletes, which lets the object live on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

TEST(BaseUnknown, CountsReferencesAndKeepsOneIdentity) {
  // The count covers the whole process, so the test compares against this starting value instead
  // of zero.
  const LONG before = CBaseObject::ObjectsActive();
  auto* object = new Persisted(nullptr);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  ComPtr<IPersist> persist;
  // A new object has a count of zero. This first query raises it to one, so persist owns the
  // object from here on, and the AddRef below returns 2.
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(persist->AddRef(), 2u);
  EXPECT_EQ(persist->Release(), 1u);

  // COM identity: a query for IUnknown must give the same pointer whichever interface it is made
  // through, since that is how callers tell whether two interfaces belong to one object.
  ComPtr<IUnknown> fromPersist, fromUnknown;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromPersist)), S_OK);
  ASSERT_EQ(fromPersist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromUnknown)), S_OK);
  EXPECT_EQ(fromPersist.Get(), fromUnknown.Get());
  ComPtr<IPersist> back;
  EXPECT_EQ(fromUnknown->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back.Get(), persist.Get());

  // Starts non-null so that the check below proves the failed query itself cleared the pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(persist->QueryInterface(IID_IBaseFilter, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(persist->QueryInterface(IID_IPersist, nullptr), E_POINTER);

  // Four pointers hold one reference each. Only when the last is dropped does the object go away
  // and the active count return to its starting value.
  persist.Reset();
  fromPersist.Reset();
  fromUnknown.Reset();
  back.Reset();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(BaseUnknown, AggregatedObjectForwardsToItsOuter) {
  Outer outer;
  auto* inner = new Persisted(&outer);
  // The outer object holds the inner one through its non-delegating IUnknown.
  IUnknown* innerUnknown = nullptr;
  // This pointer is counted on the inner object itself and not on the outer one, which is why it
  // can control the inner object's lifetime.
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerUnknown)), S_OK);
  EXPECT_NE(innerUnknown, static_cast<IUnknown*>(&outer));

  IPersist* persist = nullptr;
  ASSERT_EQ(innerUnknown->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(outer.refs, 2);  // the interface's reference went to the outer object
  void* viaOuter = nullptr;
  EXPECT_EQ(persist->QueryInterface(IID_IUnknown, &viaOuter), E_NOINTERFACE);  // the outer answers
  // Has to come before innerUnknown is released: persist points into the inner object, and its own
  // reference, held on the outer object, does not keep that memory alive.
  persist->Release();
  EXPECT_EQ(outer.refs, 1);
  innerUnknown->Release();  // the last inner reference destroys it
}

// ---- Connection ----

class BasePins : public ::testing::Test {
 protected:
  void SetUp() override {
    up = new TestFilter;
    // The raw pointers up and down own nothing. These references keep the filters alive for the
    // whole test, and are members so that they outlast TearDown.
    upRef = up;
    out = new TestOutputPin(up);
    up->pins.push_back(out);
    down = new TestFilter;
    downRef = down;
    in = new TestInputPin(down);
    down->pins.push_back(in);
  }
  void TearDown() override {
    // Filters stop first because Disconnect fails with VFW_E_NOT_STOPPED on an active pin. Both
    // ends are then disconnected, since disconnecting one leaves the other connected. For a test
    // that never connected, the calls merely return S_FALSE.
    up->Stop();
    down->Stop();
    out->Disconnect();
    in->Disconnect();
  }
  CMediaType Connected(CBasePin* pin) {
    CMediaType mt;
    EXPECT_EQ(pin->ConnectionMediaType(&mt), S_OK);
    return mt;
  }

  TestFilter* up;
  TestFilter* down;
  TestOutputPin* out;
  TestInputPin* in;
  ComPtr<IBaseFilter> upRef, downRef;
};

// The input offers no types, so the output's list decides: kSubA is tried first and refused by the
// input, then kSubB is accepted by both and becomes the type on both ends.
TEST_F(BasePins, OutputTypesAreTriedInOrderUntilThePeerAcceptsOne) {
  out->offered = {MakeType(MEDIATYPE_Video, kSubA), MakeType(MEDIATYPE_Video, kSubB)};
  out->accepted = {kSubA, kSubB};
  in->accepted = {kSubB};
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(*Connected(out).Subtype(), kSubB));
  EXPECT_TRUE(IsEqualGUID(*Connected(in).Subtype(), kSubB));
  ComPtr<IPin> peer;
  ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(out));
  // No allocator downstream: the output pin made its own with its buffer sizes and told the peer.
  ASSERT_NE(out->Allocator(), nullptr);
  EXPECT_EQ(in->notified, out->Allocator());
  ALLOCATOR_PROPERTIES props{};
  out->Allocator()->GetProperties(&props);
  EXPECT_EQ(props.cBuffers, 2);
  EXPECT_EQ(props.cbBuffer, 1024);
}

// Both pins accept both subtypes, so the order of search alone decides. The output's list would
// give kSubA; ending with kSubB shows that the input's list was tried before it.
TEST_F(BasePins, PeerTypesComeFirst) {
  out->offered = {MakeType(MEDIATYPE_Video, kSubA), MakeType(MEDIATYPE_Video, kSubB)};
  out->accepted = {kSubA, kSubB};
  in->offered = {MakeType(MEDIATYPE_Video, kSubB)};
  in->accepted = {kSubA, kSubB};
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(*Connected(in).Subtype(), kSubB));
}

TEST_F(BasePins, PartialTypeNarrowsTheSearch) {
  out->offered = {MakeType(MEDIATYPE_Audio, kSubA), MakeType(MEDIATYPE_Video, kSubB)};
  out->accepted = {kSubA, kSubB};
  in->accepted = {kSubA, kSubB};
  CMediaType videoOnly;
  // Only the major type is set, and the unset subtype matches anything. The audio entry is passed
  // over although both pins accept kSubA, which leaves the video entry with kSubB.
  videoOnly.SetType(&MEDIATYPE_Video);
  ASSERT_EQ(out->Connect(in, &videoOnly), S_OK);
  EXPECT_TRUE(IsEqualGUID(*Connected(in).Subtype(), kSubB));
}

TEST_F(BasePins, RefusedConnectionsLeaveBothPinsFree) {
  out->offered = {MakeType(MEDIATYPE_Video, kSubA)};
  out->accepted = {kSubA, kSubC};
  in->accepted = {kSubB};
  // A fully specified type is tried alone, without searching the lists. The output accepts kSubC,
  // so here the refusal comes from the input.
  const CMediaType complete = MakeType(MEDIATYPE_Video, kSubC);
  EXPECT_EQ(out->Connect(in, &complete), VFW_E_TYPE_NOT_ACCEPTED);
  const CMediaType notOurs = MakeType(MEDIATYPE_Video, kSubB);
  EXPECT_EQ(out->Connect(in, &notOurs), VFW_E_TYPE_NOT_ACCEPTED);  // refused by the output itself
  // With no type given, the one offered entry, kSubA, passes the output and fails at the input.
  // Running out of candidates has its own error code, distinct from the refusal of a named type.
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  ComPtr<IPin> peer;
  EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->Allocator(), nullptr);
  CMediaType none;
  EXPECT_EQ(in->ConnectionMediaType(&none), VFW_E_NOT_CONNECTED);
}

TEST_F(BasePins, ThePeersOwnRefusalIsReported) {
  out->offered = {MakeType(MEDIATYPE_Stream, kSubA)};
  out->accepted = {kSubA};
  in->accepted = {kSubA};
  in->checkConnectResult = E_NOINTERFACE;
  // The types match on both sides, so the input's connect check is the one obstacle, and its code
  // comes back in place of a general VFW_E_NO_ACCEPTABLE_TYPES.
  EXPECT_EQ(out->Connect(in, nullptr), E_NOINTERFACE);
  EXPECT_GE(in->breaks, 1);
  EXPECT_FALSE(in->IsConnected());
}

TEST_F(BasePins, ConnectionRules) {
  out->offered = {MakeType(MEDIATYPE_Video, kSubA)};
  out->accepted = {kSubA};
  in->accepted = {kSubA};
  EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
  // Sits on the other filter, so that two outputs meeting is the only thing wrong with this
  // connection.
  auto* secondOut = new TestOutputPin(down);
  down->pins.push_back(secondOut);
  EXPECT_EQ(out->Connect(secondOut, nullptr), VFW_E_INVALID_DIRECTION);

  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);
  // Calls the input directly, because Connect would stop at the output's own check and never reach
  // the input's.
  EXPECT_EQ(in->ReceiveConnection(out, &out->offered[0]), VFW_E_ALREADY_CONNECTED);

  // Pausing commits the allocator; a paused pin cannot be disconnected.
  ASSERT_EQ(up->Pause(), S_OK);
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Gives the buffer back before the allocator is decommitted by Stop, and empties the pointer for
  // its next use.
  sample.Reset();
  EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(up->Stop(), S_OK);
  EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

  EXPECT_EQ(out->Disconnect(), S_OK);
  // Disconnecting an unconnected pin is S_FALSE, not an error. The input still returns S_OK below
  // because each side ends only its own half.
  EXPECT_EQ(out->Disconnect(), S_FALSE);
  EXPECT_EQ(in->Disconnect(), S_OK);
}

TEST_F(BasePins, DownstreamAllocatorAndRequirementsAreUsed) {
  HRESULT hr = S_OK;
  auto* theirs = new CMemAllocator(nullptr, nullptr, &hr);
  ComPtr<IMemAllocator> theirsRef;
  // The new allocator has no references yet; this query takes the first one, so theirsRef owns it.
  theirs->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&theirsRef));
  in->ownAllocator = theirsRef;
  in->hasRequirements = true;
  // The fields are buffer count, buffer size, alignment and prefix. Zero leaves count and size to
  // the output pin, while alignment 16 and prefix 8 are binding.
  in->requirements = {0, 0, 16, 8};
  out->offered = {MakeType(MEDIATYPE_Video, kSubA)};
  out->accepted = {kSubA};
  in->accepted = {kSubA};
  // Chosen not to fit the alignment: 100 + 8 is 108, which rounds up to 112, and taking the prefix
  // off again leaves the 104 bytes expected below.
  out->bufferSize = 100;
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  EXPECT_EQ(out->Allocator(), theirsRef.Get());
  ALLOCATOR_PROPERTIES props{};
  theirsRef->GetProperties(&props);
  EXPECT_EQ(props.cbAlign, 16);
  EXPECT_EQ(props.cbPrefix, 8);
  EXPECT_EQ(props.cbBuffer, 104);  // 8 + 104 fills seven units of 16
  out->Disconnect();
  in->Disconnect();
  in->ownAllocator = nullptr;
}

TEST_F(BasePins, PinQueries) {
  in->accepted = {kSubA};
  const CMediaType a = MakeType(MEDIATYPE_Video, kSubA), b = MakeType(MEDIATYPE_Video, kSubB);
  EXPECT_EQ(in->QueryAccept(&a), S_OK);
  // A refused type is reported as S_FALSE, which SUCCEEDED() counts as success, so callers must
  // compare with S_OK.
  EXPECT_EQ(in->QueryAccept(&b), S_FALSE);

  PIN_INFO info{};
  ASSERT_EQ(in->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(down));
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), u"In");
  // QueryPinInfo returns the filter with a reference added; without this release the filter would
  // outlive the test.
  info.pFilter->Release();

  LPWSTR id = nullptr;
  ASSERT_EQ(in->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(id)), u"In");
  // The string was allocated for the caller, who has to free it with the COM task allocator.
  CoTaskMemFree(id);

  ComPtr<IPin> found;
  EXPECT_EQ(down->FindPin(OLESTR("In"), &found), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(in));
  EXPECT_EQ(down->FindPin(OLESTR("Out"), &found), VFW_E_NOT_FOUND);

  ASSERT_EQ(in->NewSegment(10, 20, 1.5), S_OK);
  EXPECT_EQ(in->CurrentStartTime(), 10);
  EXPECT_EQ(in->CurrentStopTime(), 20);
  EXPECT_EQ(in->CurrentRate(), 1.5);
}

// ---- Enumerators ----

TEST_F(BasePins, MediaTypeEnumeratorAndItsVersion) {
  out->offered = {MakeType(MEDIATYPE_Video, kSubA), MakeType(MEDIATYPE_Video, kSubB),
                   MakeType(MEDIATYPE_Video, kSubC)};
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* got[4] = {};
  ULONG fetched = 0;
  // Leaving out the fetched count is allowed only when asking for a single item, because with more
  // the caller could not tell how many arrived.
  EXPECT_EQ(types->Next(2, got, nullptr), E_INVALIDARG);
  ASSERT_EQ(types->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_TRUE(IsEqualGUID(got[1]->subtype, kSubB));
  // Each returned type belongs to the caller. DeleteMediaType frees the structure together with
  // its format block.
  DeleteMediaType(got[0]);
  DeleteMediaType(got[1]);

  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(types->Clone(&clone), S_OK);
  EXPECT_EQ(types->Next(4, got, &fetched), S_FALSE);  // only one left
  EXPECT_EQ(fetched, 1u);
  DeleteMediaType(got[0]);
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);  // the clone kept its own position
  EXPECT_TRUE(IsEqualGUID(got[0]->subtype, kSubC));
  DeleteMediaType(got[0]);

  ASSERT_EQ(types->Reset(), S_OK);
  // Skipping exactly to the end of the three types still succeeds; only a step beyond it gives
  // S_FALSE.
  EXPECT_EQ(types->Skip(3), S_OK);
  EXPECT_EQ(types->Skip(1), S_FALSE);

  // The enumerator remembers the version it started from. After a change, Next, Skip and Clone all
  // refuse until Reset takes over the new version.
  out->IncrementTypeVersion();
  EXPECT_EQ(types->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Next(1, got, &fetched), S_OK);
  DeleteMediaType(got[0]);
}

TEST_F(BasePins, PinEnumeratorAndItsVersion) {
  down->pins.push_back(new TestInputPin(down, OLESTR("In2")));
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(down->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  // Pins come out in the order of the filter's list, each with a reference that the caller
  // releases.
  EXPECT_EQ(got[0], static_cast<IPin*>(in));
  got[0]->Release();
  got[1]->Release();

  down->pins.push_back(new TestInputPin(down, OLESTR("In3")));
  // Announces the changed list, so the existing enumerator stops handing out pins until it is
  // reset.
  down->IncrementPinVersion();
  EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(pins->Reset(), S_OK);
  // The list is now In, In2, In3. Skipping two lands on In3, which shows that Reset also picked up
  // the new pin count.
  ASSERT_EQ(pins->Skip(2), S_OK);
  ASSERT_EQ(pins->Next(1, got, nullptr), S_OK);
  PIN_INFO info{};
  got[0]->QueryPinInfo(&info);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), u"In3");
  info.pFilter->Release();
  got[0]->Release();
}

// ---- Filter ----

TEST_F(BasePins, FilterStatesAndGraphMembership) {
  // Starts as a different state, so reading State_Stopped below proves that GetState wrote it.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(up->GetState(0, nullptr), E_POINTER);
  ASSERT_EQ(up->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // Unconnected pins are not activated, so these succeed without an allocator.
  EXPECT_EQ(up->Run(0), S_OK);
  up->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(up->Pause(), S_OK);
  up->GetState(0, &state);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(up->Stop(), S_OK);

  FILTER_INFO info{};
  ASSERT_EQ(up->JoinFilterGraph(nullptr, OLESTR("Source")), S_OK);
  ASSERT_EQ(up->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), u"Source");
  // The name is kept even though the graph is null, and with a null graph there is no reference in
  // info to release.
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(up->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);  // no graph, no sink

  ComPtr<IMediaFilter> media;
  ComPtr<IPersist> persist;
  EXPECT_EQ(upRef.As(IID_IMediaFilter, &media), S_OK);
  EXPECT_EQ(upRef.As(IID_IPersist, &persist), S_OK);
  CLSID clsid;
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
}

TEST_F(BasePins, PauseThatFailsLeavesNoPinActive) {
  out->offered = {MakeType(MEDIATYPE_Video, kSubA)};
  out->accepted = {kSubA};
  in->accepted = {kSubA};
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  // A second connected pin whose allocator cannot commit makes the pause fail.
  auto* broken = new TestOutputPin(up);
  broken->offered = out->offered;
  broken->accepted = {kSubA};
  // A size of zero does not prevent the connection. It surfaces only when Pause commits the
  // allocator, which then has no buffer size to work with.
  broken->bufferSize = 0;
  up->pins.push_back(broken);
  auto* sink = new TestInputPin(down, OLESTR("In2"));
  sink->accepted = {kSubA};
  down->pins.push_back(sink);
  ASSERT_EQ(broken->Connect(sink, nullptr), S_OK);

  // The broken pin follows out in the filter's list, so a walk in list order activates out first.
  // The failed Pause must undo that as well, as the uncommitted allocator below confirms.
  EXPECT_EQ(up->Pause(), VFW_E_SIZENOTSET);
  FILTER_STATE state;
  up->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  ComPtr<IMediaSample> sample;
  // AM_GBF_NOWAIT keeps the call from blocking if the allocator were still committed with no
  // buffer free.
  EXPECT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  // TearDown knows only the fixture's own two pins, so this extra pair is disconnected here.
  broken->Disconnect();
  sink->Disconnect();
}

}  // namespace
