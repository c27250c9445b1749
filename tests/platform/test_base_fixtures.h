// Small filters and pins on the base classes, for the base-class tests: a filter with any pins,
// an output pin offering chosen types, and an input pin with IMemInputPin that records what it
// receives and can hold samples like a renderer that keeps buffers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/baseclasses.h"

namespace vexa::test {

// The types carry no format block, and the pins below compare only the subtype, so sub decides
// whether two of them connect.
inline CMediaType MakeType(const GUID& major, const GUID& sub, ULONG sampleSize = 4096) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_None);
  mt.SetSampleSize(sampleSize);
  return mt;
}

// Deletes its pins when it goes.
class TestFilter : public CBaseFilter {
 public:
  TestFilter() : CBaseFilter(OLESTR("test filter"), nullptr, &lock, GUID_NULL) {}
  // The filter owns the pins in its list: each must come from new, be listed once and not be
  // deleted by the test.
  ~TestFilter() override {
    for (CBasePin* pin : pins) delete pin;
  }
  int GetPinCount() override { return static_cast<int>(pins.size()); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < GetPinCount() ? pins[static_cast<size_t>(n)] : nullptr;
  }
  // The pins below are built on this same lock, so the filter and its pins are serialised
  // together.
  CCritSec* Lock() { return &lock; }

  std::vector<CBasePin*> pins;

 private:
  CCritSec lock;
};

// Offers `offered` in order and accepts the subtypes in `accepted`.
class TestOutputPin : public CBaseOutputPin {
 public:
  // Does not add the pin to the filter's list; the test has to do that for the filter to enumerate
  // and delete it.
  explicit TestOutputPin(TestFilter* filter)
      : CBaseOutputPin(OLESTR("test output"), filter, filter->Lock(), &constructResult, OLESTR("Out")) {}

  // An empty accepted list refuses every type. The refusal is S_FALSE, which FAILED does not
  // catch, so callers have to compare with S_OK.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    for (const GUID& sub : accepted) {
      if (IsEqualGUID(*pmt->Subtype(), sub)) return S_OK;
    }
    return S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    // With two types offered, positions 0 and 1 give a type and position 2 ends the enumeration.
    if (position >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *pmt = offered[static_cast<size_t>(position)];
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // Overwrites the count and size that came in but passes alignment and prefix on as they are,
    // so an input pin's wishes for those two reach the allocator.
    request->cBuffers = buffers;
    request->cbBuffer = bufferSize;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  // The pointer comes without a reference; a caller that keeps it must add its own.
  IMemAllocator* Allocator() { return m_pAllocator; }
  // Runs the base class's allocator negotiation again on the current connection, so the pin has to
  // be connected first.
  HRESULT DoDecideAllocator() { return DecideAllocator(m_pInputPin, &m_pAllocator); }

  std::vector<CMediaType> offered;
  std::vector<GUID> accepted;
  LONG buffers = 2;
  LONG bufferSize = 1024;

 private:
  HRESULT constructResult = S_OK;
};

// What the input pin saw of one sample.
struct ReceivedSample {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // Tells how far start and stop can be relied on: after a failure code the sample had no times,
  // and VFW_S_NO_STOP_TIME means the stop was not set by the sender.
  HRESULT timeResult = S_OK;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
  LONG length = 0;
  // A copy, because the sample's buffer can be reused for other data as soon as it is released.
  std::vector<BYTE> bytes;
};

class TestInputPin : public CBasePin, public IMemInputPin {
 public:
  explicit TestInputPin(TestFilter* filter, LPCWSTR name = OLESTR("In"))
      : CBasePin(OLESTR("test input"), filter, filter->Lock(), &constructResult, name, PINDIR_INPUT) {}
  // Samples still held would keep their buffers out and their allocator alive after the pin is
  // gone.
  ~TestInputPin() override { ReleaseHeld(); }

  // Both bases bring in IUnknown; this gives the class one set of its methods, so a reference
  // taken through either interface counts on the same object.
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    for (const GUID& sub : accepted) {
      if (IsEqualGUID(*pmt->Subtype(), sub)) return S_OK;
    }
    return S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    if (position >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *pmt = offered[static_cast<size_t>(position)];
    return S_OK;
  }
  HRESULT CheckConnect(IPin* pin) override {
    // Lets a test make the connection fail with a code of its choice. Only failure codes act; any
    // success code goes on to the base class's checks.
    if (FAILED(checkConnectResult)) return checkConnectResult;
    return CBasePin::CheckConnect(pin);
  }
  HRESULT BreakConnect() override {
    ++breaks;
    return CBasePin::BreakConnect();
  }

  HRESULT STDMETHODCALLTYPE EndOfStream() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++endOfStreams;
    changed.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginFlush() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++flushes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override {
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    // Without an allocator set by the test the pin offers none, which leaves the output pin to
    // create its own.
    if (ownAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
    ownAllocator->AddRef();
    *ppAllocator = ownAllocator;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL /*bReadOnly*/) override {
    // Records the allocator for comparison only and takes no reference.
    notified = pAllocator;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
    if (!hasRequirements) return E_NOTIMPL;
    *pProps = requirements;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
    // The sample is read before the mutex is taken, which then guards only the shared lists and is
    // held briefly.
    ReceivedSample r;
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    r.preroll = sample->IsPreroll() == S_OK;
    r.length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    r.bytes.assign(data, data + r.length);
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(r);
    // With holdLimit 2 the first two samples are kept and later ones are not, so an output pin
    // with two buffers finds none free until ReleaseHeld is called.
    if (static_cast<int>(heldSamples.size()) < holdLimit) {
      sample->AddRef();
      heldSamples.push_back(sample);
    }
    changed.notify_all();
    // Returned after the sample is recorded, so one refused by receiveResult still shows up in
    // received.
    return receiveResult;
  }
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override {
    *processed = 0;
    for (LONG i = 0; i < count; ++i) {
      const HRESULT hr = Receive(samples[i]);
      // Stops at the first result other than S_OK. With receiveResult at S_FALSE and three
      // samples, the first is recorded, processed stays 0 and the other two are not looked at.
      if (hr != S_OK) return hr;
      ++*processed;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

  // Waits until the condition holds (under the pin's lock) or the time is up.
  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate runs with the mutex held, so it must read the fields directly: ReceivedCount,
    // Received or EndOfStreamCount would lock the same mutex again and deadlock.
    return changed.wait_for(lock, timeout, [&] { return predicate(); });
  }
  size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
  }
  std::vector<ReceivedSample> Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
  int EndOfStreamCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return endOfStreams;
  }
  void ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The list is emptied under the lock but the samples are released outside it, since a
      // release runs allocator code and can wake a thread whose next Receive needs this mutex.
      held.swap(heldSamples);
    }
    for (IMediaSample* sample : held) sample->Release();
  }

  std::vector<CMediaType> offered;
  std::vector<GUID> accepted;
  IMemAllocator* ownAllocator = nullptr;  // not counted; the test owns it
  IMemAllocator* notified = nullptr;
  bool hasRequirements = false;
  ALLOCATOR_PROPERTIES requirements{};
  int holdLimit = 0;  // samples kept (not released) after Receive
  HRESULT receiveResult = S_OK;
  HRESULT checkConnectResult = S_OK;
  int breaks = 0;

  // Guarded by the pin's mutex once streaming.
  std::vector<ReceivedSample> received;
  int endOfStreams = 0;
  int flushes = 0;

 private:
  HRESULT constructResult = S_OK;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<IMediaSample*> heldSamples;
};

}  // namespace vexa::test
