// CSource and CSourceStream with real threads: a stream that produces numbered samples into a
// recording input pin, through pause, run, stop and again, the end of the stream, downstream
// refusal, errors, the buffer wait when downstream holds every buffer, and the pin array.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/baseclasses.h"
#include "test_base_fixtures.h"

namespace {

using vexa::test::MakeType;
using vexa::test::ReceivedSample;
using vexa::test::TestFilter;
using vexa::test::TestInputPin;

// Runs a source filter's worker thread against a recording input pin and checks what arrives.
// Pause, or Run from the stopped state, starts the thread; it resets the numbering, then takes a
// buffer, fills it and delivers it until FillBuffer ends the stream or fails, or downstream
// refuses. Stop ends the thread, and a later start creates a new one. The stream's settings are
// plain fields and must be set before the thread starts, while its counters are atomic because the
// test reads what the worker writes. Tests wait for a condition on the input pin before they check
// results.
DEFINE_GUID(kSubNumbers, 0x4E554D42, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// Differs from kSubNumbers in the first field alone, so a media type check has to compare the
// subtype in full.
DEFINE_GUID(kSubOther, 0x4F544852, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

class TestSource : public CSource {
 public:
  TestSource() : CSource(OLESTR("test source"), nullptr, GUID_NULL, &hr) {}

 private:
  HRESULT hr = S_OK;
};

// Sample n carries n as 4 bytes, times [10n, 10n + 10) and the sync flag on even n; after
// `limit` samples the stream ends.
class NumberStream : public CSourceStream {
 public:
  // The base constructor adds the stream to the filter's pin array, so creating one is enough to
  // give the filter another pin.
  NumberStream(TestSource* filter, LPCWSTR name) : CSourceStream(OLESTR("numbers"), &hr, filter, name) {}

  using CSourceStream::GetMediaType;  // keeps the positional form visible beside the override

  HRESULT GetMediaType(CMediaType* pmt) override {
    // Without a type of its own the stream has nothing to offer, and connecting fails.
    if (!hasType) return E_UNEXPECTED;
    *pmt = MakeType(MEDIATYPE_Video, kSubNumbers, 16);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // The number of buffers is also the number of samples downstream can hold before the worker
    // blocks for the next one.
    request->cBuffers = buffers;
    request->cbBuffer = 16;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // Numbers are taken before the checks, so failAt and limit speak of the sample about to be
    // made: failAt 3 lets 0, 1 and 2 through, limit 5 lets 0 to 4 through.
    const LONG n = next++;
    if (n == failAt) return E_FAIL;
    // S_FALSE tells the base class loop that the stream is over, which makes it send the end of
    // stream downstream.
    if (limit >= 0 && n >= limit) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, &n, sizeof n);
    // The buffer has room for 16 bytes; NumberOf accepts a sample of exactly this shorter length.
    sample->SetActualDataLength(sizeof n);
    REFERENCE_TIME start = 10 * n, stop = 10 * n + 10;
    sample->SetTime(&start, &stop);
    // Written for odd numbers as well, because a buffer from the pool may still carry the flag of
    // its last use.
    sample->SetSyncPoint(n % 2 == 0);
    return S_OK;
  }
  HRESULT OnThreadCreate() override {
    ++creates;
    // A failure here is handed back through the start of the thread, so Pause returns it.
    return createResult;
  }
  HRESULT OnThreadDestroy() override {
    ++destroys;
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    ++starts;
    // Restarts the numbering, so a second run begins with sample 0 again.
    next = 0;
    return S_OK;
  }

  // Set before streaming starts.
  bool hasType = true;
  LONG buffers = 4;
  LONG limit = 5;  // -1: no end
  // Sample numbers start at 0, so -1 matches none of them.
  LONG failAt = -1;
  HRESULT createResult = S_OK;
  std::atomic<int> creates{0}, destroys{0}, starts{0};

 private:
  HRESULT hr = S_OK;
  std::atomic<LONG> next{0};
};

LONG NumberOf(const ReceivedSample& sample) {
  // -1 marks a sample of the wrong size, since no real number is negative.
  LONG n = -1;
  if (sample.bytes.size() == sizeof n) std::memcpy(&n, sample.bytes.data(), sizeof n);
  return n;
}

// A graph that only collects events.
class EventGraph : public IFilterGraph, public IMediaEventSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is answered with the IFilterGraph base, so the object has one identity whichever
    // interface is asked.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph))
      return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaEventSink)) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the graph lives on the test's stack; no Release may destroy
  // it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    // The worker thread reports errors through here while the test may be reading the list.
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({code, param1, param2});
    return S_OK;
  }
  struct Event {
    LONG code;
    LONG_PTR param1, param2;
  };
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

 private:
  std::mutex mutex;
  std::vector<Event> events;
};

class BaseSource : public ::testing::Test {
 protected:
  void SetUp() override {
    source = new TestSource;
    // Takes the first reference before anything else uses the filter.
    sourceRef = source;
    stream = new NumberStream(source, OLESTR("Numbers"));
    sink = new TestFilter;
    sinkRef = sink;
    in = new TestInputPin(sink);
    in->accepted = {kSubNumbers};
    sink->pins.push_back(in);
  }
  void TearDown() override {
    // Stop comes first because a pin refuses to disconnect while its filter is not stopped, and
    // because the worker must be gone before its connection is.
    source->Stop();
    in->ReleaseHeld();
    stream->Disconnect();
    // Disconnect clears one side of a connection, so both pins need their own call.
    in->Disconnect();
  }
  void Connect() { ASSERT_EQ(stream->Connect(in, nullptr), S_OK); }

  // Runs f on another thread and reports whether it finished within the time; a deadlock
  // shows as a failure instead of a hung test (the thread is then left to the cleanup).
  template <typename F>
  bool FinishesWithin(F f, std::chrono::milliseconds limit) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      f();
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Fixed before the buffers are released, so a call that finishes just because of that release
    // still counts as stuck.
    const bool finished = done;
    if (!finished) in->ReleaseHeld();  // try to free it before joining
    // The worker refers to f and done by reference, so it must end before this function returns.
    worker.join();
    return finished;
  }

  TestSource* source;
  NumberStream* stream;  // owned by source
  TestFilter* sink;
  TestInputPin* in;
  // These references keep the two filters alive; the raw filter pointers are borrowed from them.
  ComPtr<IBaseFilter> sourceRef, sinkRef;
};

TEST_F(BaseSource, ThreadStreamsNumberedSamplesToTheEnd) {
  Connect();
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(in->WaitFor([&] { return in->endOfStreams == 1; }));
  const std::vector<ReceivedSample> got = in->Received();
  ASSERT_EQ(got.size(), 5u);
  for (LONG n = 0; n < 5; ++n) {
    const ReceivedSample& s = got[static_cast<size_t>(n)];
    EXPECT_EQ(NumberOf(s), n);
    EXPECT_EQ(s.start, 10 * n);
    EXPECT_EQ(s.stop, 10 * n + 10);
    EXPECT_EQ(s.syncPoint, n % 2 == 0);  // recycled buffers do not keep an old sync flag
    EXPECT_FALSE(s.discontinuity);
  }
  ASSERT_EQ(source->Run(0), S_OK);  // already streaming: the thread just keeps its state
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_FALSE(stream->ThreadExists());
  // Run after Pause did not create a second thread.
  EXPECT_EQ(stream->creates, 1);
  EXPECT_EQ(stream->destroys, 1);
}

TEST_F(BaseSource, ThreadRestartsAfterStop) {
  Connect();
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(source->Run(0), S_OK);
    // The pin's counts add up over the rounds, so round 2 waits for the second end of stream.
    ASSERT_TRUE(in->WaitFor([&] { return in->endOfStreams == round; }));
    ASSERT_EQ(source->Stop(), S_OK);
  }
  EXPECT_EQ(in->ReceivedCount(), 15u);
  // With 5 samples a round, index 10 is the first sample of the third round.
  EXPECT_EQ(NumberOf(in->Received()[10]), 0);
  EXPECT_EQ(stream->creates, 3);
  EXPECT_EQ(stream->destroys, 3);
  EXPECT_EQ(stream->starts, 3);
}

TEST_F(BaseSource, ThreadStopWhileWaitingForABufferDoesNotDeadlock) {
  stream->limit = -1;
  // An endless stream with two buffers: samples 0 and 1 are kept downstream, and the request for a
  // third buffer blocks.
  stream->buffers = 2;
  in->holdLimit = 1000;  // a renderer that keeps every buffer
  Connect();
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(in->WaitFor([&] { return in->received.size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the thread is now in GetBuffer
  EXPECT_EQ(in->ReceivedCount(), 2u);
  // Stop has to decommit the allocator before it waits for the thread. The other way round it
  // would wait for a thread that is itself waiting for a buffer.
  EXPECT_TRUE(FinishesWithin([&] { EXPECT_EQ(source->Stop(), S_OK); }, std::chrono::seconds(10)));
  EXPECT_FALSE(stream->ThreadExists());
}

TEST_F(BaseSource, NoWaitBufferRequestTimesOutWhileDownstreamHoldsEveryBuffer) {
  // One sample, then the end: the worker no longer competes for buffers, while the paused filter
  // keeps the allocator committed.
  stream->limit = 1;
  stream->buffers = 2;
  in->holdLimit = 1;
  Connect();
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(in->WaitFor([&] { return in->endOfStreams == 1; }));
  // Downstream keeps one buffer; we take the other.
  ComPtr<IMediaSample> mine, more;
  ASSERT_EQ(stream->GetDeliveryBuffer(&mine, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(stream->GetDeliveryBuffer(&more, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  in->ReleaseHeld();
  EXPECT_EQ(stream->GetDeliveryBuffer(&more, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

TEST_F(BaseSource, ThreadEndsItsLoopWhenDownstreamRefuses) {
  stream->limit = -1;
  in->receiveResult = S_FALSE;
  Connect();
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(in->WaitFor([&] { return in->received.size() == 1; }));
  // Gives a loop that failed to stop the time to deliver a second sample.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(in->ReceivedCount(), 1u);
  EXPECT_EQ(in->EndOfStreamCount(), 0);  // downstream asked for no more; no end of stream
  EXPECT_EQ(source->Stop(), S_OK);
}

TEST_F(BaseSource, FillBufferErrorAbortsWithAnEvent) {
  EventGraph graph;
  ASSERT_EQ(source->JoinFilterGraph(&graph, OLESTR("source")), S_OK);
  stream->limit = -1;
  stream->failAt = 3;
  Connect();
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(in->WaitFor([&] { return in->endOfStreams == 1; }));
  EXPECT_EQ(in->ReceivedCount(), 3u);
  // Stop waits for the thread, so whatever event it sent is in the list from here on; the end of
  // stream alone would not prove that.
  ASSERT_EQ(source->Stop(), S_OK);
  const std::vector<EventGraph::Event> events = graph.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].param1, static_cast<LONG_PTR>(E_FAIL));

  // EC_COMPLETE names the filter that sends it.
  ASSERT_EQ(source->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  // The cast matters: the filter has several base classes, and the event carries the IBaseFilter
  // address.
  EXPECT_EQ(graph.Events()[1].param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(source)));
  // Leaves the graph before it goes out of scope, since TearDown still uses the filter afterwards.
  source->JoinFilterGraph(nullptr, nullptr);
  EXPECT_EQ(source->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
}

TEST_F(BaseSource, FailedThreadCreationLeavesThePinReady) {
  stream->createResult = E_OUTOFMEMORY;
  Connect();
  EXPECT_EQ(source->Pause(), E_OUTOFMEMORY);
  EXPECT_FALSE(stream->ThreadExists());
  FILTER_STATE state;
  source->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  stream->createResult = S_OK;
  // Works only if the failed attempt left no thread behind, as Create refuses while one exists.
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(in->WaitFor([&] { return in->endOfStreams == 1; }));
}

TEST_F(BaseSource, OnlyTheStreamsOwnTypeIsOfferedAndAccepted) {
  CMediaType mt;
  EXPECT_EQ(stream->GetMediaType(0, &mt), S_OK);
  EXPECT_TRUE(IsEqualGUID(*mt.Subtype(), kSubNumbers));
  EXPECT_EQ(stream->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(stream->GetMediaType(-1, &mt), E_INVALIDARG);
  // Also shows that the two refused positions left mt as position 0 had filled it.
  EXPECT_EQ(stream->CheckMediaType(&mt), S_OK);
  const CMediaType other = MakeType(MEDIATYPE_Video, kSubOther, 16);
  EXPECT_EQ(stream->CheckMediaType(&other), E_FAIL);

  // The peer would take either subtype, so the refusal of kSubOther has to come from the stream.
  in->accepted = {kSubOther, kSubNumbers};
  in->offered = {other};
  ASSERT_EQ(stream->Connect(in, nullptr), S_OK);  // the peer's proposal is refused, ours taken
  CMediaType connected;
  stream->ConnectionMediaType(&connected);
  EXPECT_TRUE(IsEqualGUID(*connected.Subtype(), kSubNumbers));
  stream->Disconnect();
  in->Disconnect();

  stream->hasType = false;
  EXPECT_EQ(stream->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
}

TEST_F(BaseSource, PinArrayIdentifiersAndLookup) {
  auto* second = new NumberStream(source, OLESTR("Second"));
  EXPECT_EQ(source->GetPinCount(), 2);
  EXPECT_EQ(source->GetPin(1), static_cast<CBasePin*>(second));
  EXPECT_EQ(source->GetPin(2), nullptr);
  // Pin numbers and identifiers count from 1 while GetPin counts from 0, so GetPin(1) is pin "2".
  EXPECT_EQ(source->FindPinNumber(second), 2);

  LPWSTR id = nullptr;
  ASSERT_EQ(second->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(id)), u"2");
  ComPtr<IPin> found;
  ASSERT_EQ(source->FindPin(id, &found), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(second));
  // QueryId allocates the string and the caller must free it.
  CoTaskMemFree(id);
  // The leading digits are read and the rest is ignored, which gives pin 1.
  EXPECT_EQ(source->FindPin(OLESTR("1x"), &found), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(stream));
  EXPECT_EQ(source->FindPin(OLESTR("Numbers"), &found), VFW_E_NOT_FOUND);  // not a number: 0
  EXPECT_EQ(source->FindPin(OLESTR("3"), &found), VFW_E_NOT_FOUND);
  // Larger than a 32-bit LONG can hold, and still reported as not found.
  EXPECT_EQ(source->FindPin(OLESTR("99999999999"), &found), VFW_E_NOT_FOUND);

  const LONG version = source->GetPinVersion();
  // In the base classes a pin shares its filter's reference count, so it is deleted directly, and
  // its destructor takes it out of the pin array.
  delete second;
  // A changed version tells pin enumerators that their list is out of date.
  source->IncrementPinVersion();
  EXPECT_NE(source->GetPinVersion(), version);
  EXPECT_EQ(source->GetPinCount(), 1);
  ASSERT_EQ(stream->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(id)), u"1");
  CoTaskMemFree(id);
}

}  // namespace
