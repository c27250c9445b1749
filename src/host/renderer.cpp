/*
 * Ends a filter chain with a single input pin that takes samples and keeps a record of what
 * arrived, for callers to wait on and inspect. The pin passes stream calls to the On methods,
 * which update the log, the counters and the stream flags and wake waiters through changed. State
 * changes run under stateLock, while recordLock guards the log and the held samples; where both
 * are needed, stateLock is taken first. A sample goes through ReceiveCounted without a lock when
 * it can, and otherwise through the locked part of OnReceive.
 */
#include "host/renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "host/md5.h"
#include "platform/allocator.h"
#include "platform/media_type.h"

class RecordingRenderer::InputPinImpl final : public CBasePin, public IMemInputPin {
 public:
  InputPinImpl(RecordingRenderer* renderer, CCritSec* lock, HRESULT* phr, LPCWSTR name)
      : CBasePin(OLESTR("Recording Renderer Input"), renderer, lock, phr, name, PINDIR_INPUT),
        renderer(renderer) {}

  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    CheckPointer(pmt, E_POINTER);
    return renderer->OnCheckMediaType(*pmt);
  }

  // Drops the reference to the allocator agreed for this connection, so that it does not outlive
  // the connection.
  HRESULT BreakConnect() override {
    renderer->OnNotifyAllocator(nullptr, FALSE);
    return CBasePin::BreakConnect();
  }

  // IPin, the calls that come down the stream.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return renderer->OnEndOfStream(); }
  HRESULT STDMETHODCALLTYPE BeginFlush() override {
    renderer->OnBeginFlush();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndFlush() override {
    renderer->OnEndFlush();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    CBasePin::NewSegment(tStart, tStop, dRate);
    renderer->OnNewSegment(tStart, tStop, dRate);
    return S_OK;
  }

  // IMemInputPin.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override {
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    if (!renderer->OffersAllocator()) return VFW_E_NO_ALLOCATOR;
    // OwnAllocator returns a counted pointer, and Detach hands that reference to the caller, who
    // must release it.
    ComPtr<IMemAllocator> allocator = renderer->OwnAllocator();
    *ppAllocator = allocator.Detach();
    return *ppAllocator != nullptr ? S_OK : VFW_E_NO_ALLOCATOR;
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override {
    CheckPointer(pAllocator, E_POINTER);
    renderer->OnNotifyAllocator(pAllocator, bReadOnly);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
    CheckPointer(pProps, E_POINTER);
    return renderer->OnGetAllocatorRequirements(pProps);
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override {
    CheckPointer(pSample, E_POINTER);
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    return renderer->OnReceive(pSample);
  }
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed) override {
    CheckPointer(pSamples, E_POINTER);
    CheckPointer(nSamplesProcessed, E_POINTER);
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    // Stops at the first answer other than S_OK, which includes the S_FALSE of a flush, and
    // returns it. If the second of three samples is refused, *nSamplesProcessed is 1 and the third
    // is never offered.
    for (LONG i = 0; i < nSamples; ++i) {
      hr = Receive(pSamples[i]);
      if (hr != S_OK) break;
      ++*nSamplesProcessed;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

 private:
  // Not counted: the renderer owns the pin and deletes it in its destructor, so a reference back
  // would keep both alive for good.
  RecordingRenderer* renderer;
};

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for a condition looks at the counts again when nothing woke it.
constexpr int kCountPollMs = 5;

// Shared by every renderer; taken under the recording renderer's lock, so each renderer's own
// events keep their order and events of different renderers are ordered as they were recorded.
std::atomic<uint64_t> nextSequence{1};

// Waits on cv until done() holds or the timeout (INFINITE: none) runs out.
template <typename Predicate>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD timeoutMs,
               Predicate done) {
  // INFINITE is the largest DWORD, so as a number of milliseconds it would be a finite wait of
  // about 49 days; it needs its own branch.
  if (timeoutMs == INFINITE) {
    cv.wait(lock, done);
    return true;
  }
  return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), done);
}

// The sum of n bytes, read a word at a time: the bytes of each word are added in pairs into
// four 16-bit lanes, which are folded into the total before they can overflow.
uint64_t SumOfBytes(const BYTE* data, size_t n) {
  // Selects every other byte of a word, leaving an empty byte above each one as room for sums.
  constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  // 128 * 510 is 65280, which fits in 16 bits; a 129th word could bring a lane to 65790 and carry
  // into its neighbour.
  constexpr size_t kWordsPerFold = 128;  // 128 words add at most 128 * 510 to a lane
  uint64_t total = 0;
  size_t i = 0;
  while (n - i >= sizeof(uint64_t)) {
    const size_t words = std::min((n - i) / sizeof(uint64_t), kWordsPerFold);
    uint64_t lanes = 0;
    for (size_t w = 0; w < words; ++w, i += sizeof(uint64_t)) {
      uint64_t word;
      // Copying instead of casting the pointer allows data at any alignment. The byte order of the
      // machine does not matter, since all eight bytes are added anyway.
      std::memcpy(&word, data + i, sizeof word);
      lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
    }
    // Folds four 16-bit lanes into two 32-bit ones, then into one. For the bytes 1 to 8 on a
    // little-endian machine the lanes are 3, 7, 11 and 15, the pairs 10 and 26, and the total
    // grows by 36.
    const uint64_t pairs = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
    total += (pairs & 0xFFFFFFFFull) + (pairs >> 32);
  }
  // Adds the up to seven bytes that do not fill a word. With n = 0 neither loop touches data, so a
  // null pointer is fine then.
  for (; i < n; ++i) total += data[i];
  return total;
}

}  // namespace

ComPtr<RecordingRenderer> RecordingRenderer::Create(LPCWSTR pinName) {
  HRESULT hr = S_OK;
  auto* renderer = new RecordingRenderer(pinName != nullptr ? pinName : OLESTR("In"), &hr);
  // Takes hold of the object before hr is checked, so a failed construction is cleaned up when
  // held goes out of scope.
  ComPtr<RecordingRenderer> held(renderer);
  if (FAILED(hr)) return nullptr;
  return held;
}

RecordingRenderer::RecordingRenderer(LPCWSTR pinName, HRESULT* phr)
    : CBaseFilter(OLESTR("Recording Renderer"), nullptr, &stateLock, CLSID_VexaRecordingRenderer, phr) {
  // The pin shares the filter's stateLock, so connecting and changing state exclude each other.
  pin = new InputPinImpl(this, &stateLock, phr, pinName);
  auto* allocator = new CMemAllocator(OLESTR("Recording Renderer Allocator"), nullptr, phr);
  ownAllocator = static_cast<IMemAllocator*>(allocator);
}

RecordingRenderer::~RecordingRenderer() {
  // Held samples go first, while the references to the allocators their buffers may belong to
  // still exist.
  heldSamples.clear();
  notifiedAllocator = nullptr;
  delete pin;
}

int RecordingRenderer::GetPinCount() { return 1; }

CBasePin* RecordingRenderer::GetPin(int n) { return n == 0 ? pin : nullptr; }

IPin* RecordingRenderer::InputPin() { return pin; }

// ---- State ----

bool RecordingRenderer::PauseComplete() const { return haveSample || endOfStream; }

HRESULT STDMETHODCALLTYPE RecordingRenderer::Stop() {
  CAutoLock lock(&stateLock);
  // The state changes before the flags are reset. A sample that gets recordLock earlier has its
  // traces cleared below, and a later one finds the filter stopped and is refused, so haveSample
  // cannot be left set.
  const HRESULT hr = CBaseFilter::Stop();
  std::deque<ComPtr<IMediaSample>> held;
  {
    std::lock_guard<std::mutex> record(recordLock);
    // Moves the samples into a local, so they are released on return, outside recordLock but still
    // under stateLock.
    held.swap(heldSamples);
    flushing = false;
    endOfStream = false;
    haveSample = false;
    completePending = false;
  }
  changed.notify_all();
  Stopped();
  return hr;
}

HRESULT STDMETHODCALLTYPE RecordingRenderer::Pause() {
  CAutoLock lock(&stateLock);
  // Only a start from stopped forgets the earlier data. Going from running to paused keeps
  // haveSample and endOfStream, so a renderer that already has a sample completes the pause at
  // once.
  if (IsStopped()) {
    std::lock_guard<std::mutex> record(recordLock);
    endOfStream = false;
    haveSample = false;
    completePending = false;
  }
  const HRESULT hr = CBaseFilter::Pause();
  changed.notify_all();
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> record(recordLock);
  // S_FALSE means the pause is still waiting for a first sample or the end of the stream. An
  // unconnected pin can get neither, so it does not hold up the pause.
  return pin->IsConnected() && !PauseComplete() ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingRenderer::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&stateLock);
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  // An end of stream that came while paused is complete only now that the renderer has run
  // to it. OnEndOfStream reads the state under recordLock, so exactly one of the two sends.
  {
    std::lock_guard<std::mutex> record(recordLock);
    if (completePending) {
      // Cleared before sending, so a later pause and run do not report the same end again.
      completePending = false;
      SendComplete();
    }
  }
  changed.notify_all();
  return hr;
}

HRESULT STDMETHODCALLTYPE RecordingRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  // Only a connected, paused renderer can be in transition. stateLock is not taken, because a wait
  // that held it would keep out the Stop or Run that can end it.
  if (m_State != State_Paused || !pin->IsConnected()) return S_OK;
  std::unique_lock<std::mutex> record(recordLock);
  // A state change ends the wait as well as data does, which is why *State is read again
  // afterwards. A timeout of 0 just checks once.
  const bool done =
      WaitUntil(changed, record, dwMSecs, [&] { return PauseComplete() || m_State != State_Paused; });
  *State = m_State;
  return done ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

// ---- Configuration and results ----

void RecordingRenderer::SetTypeCheck(std::function<HRESULT(const CMediaType&)> check) {
  std::lock_guard<std::mutex> record(recordLock);
  typeCheck = std::move(check);
}

void RecordingRenderer::SetOfferAllocator(bool offer) {
  std::lock_guard<std::mutex> record(recordLock);
  offerAllocator = offer;
}

bool RecordingRenderer::OffersAllocator() {
  std::lock_guard<std::mutex> record(recordLock);
  return offerAllocator;
}

void RecordingRenderer::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) {
  std::lock_guard<std::mutex> record(recordLock);
  requirements = props;
  haveRequirements = true;
}

void RecordingRenderer::SetHoldCount(size_t count) {
  // Declared before the lock so that it is destroyed after it: the surplus samples are released
  // once recordLock is free.
  std::deque<ComPtr<IMediaSample>> released;
  std::lock_guard<std::mutex> record(recordLock);
  holdCount = count;
  // Drops the oldest first: with five held and a new count of two, the first three go and the last
  // two stay.
  while (heldSamples.size() > holdCount) {
    released.push_back(std::move(heldSamples.front()));
    heldSamples.pop_front();
  }
}

void RecordingRenderer::SetMode(RenderMode mode) { renderMode = mode; }

std::vector<RenderEvent> RecordingRenderer::Events() {
  std::lock_guard<std::mutex> record(recordLock);
  return log.events;
}

std::vector<RenderedSample> RecordingRenderer::Samples() {
  std::lock_guard<std::mutex> record(recordLock);
  std::vector<RenderedSample> samples;
  for (const RenderEvent& event : log.events) {
    if (event.kind == RenderEventKind::Sample) samples.push_back(event.sample);
  }
  return samples;
}

RenderCounts RecordingRenderer::Counts() {
  std::lock_guard<std::mutex> record(recordLock);
  // The sample figures live in the atomics of received and must be copied into log.counts before
  // it is read; the other counts are kept there directly.
  SyncCounts();
  return log.counts;
}

void RecordingRenderer::ClearLog() {
  std::lock_guard<std::mutex> record(recordLock);
  log = RenderLog{};
  // The atomics have to be cleared along with the log, or the next SyncCounts would bring the old
  // figures back.
  received.samples = 0;
  received.bytes = 0;
  received.touchSum = 0;
  received.haveTimes = false;
  received.firstStart = 0;
  received.lastStart = 0;
}

// Called with recordLock held, as it writes to log. Each value is loaded on its own, so while a
// sample is being counted without the lock its number may show before its bytes.
void RecordingRenderer::SyncCounts() {
  log.counts.samples = received.samples.load(std::memory_order_relaxed);
  log.counts.bytes = received.bytes.load(std::memory_order_relaxed);
  log.counts.touchSum = received.touchSum.load(std::memory_order_relaxed);
  log.counts.haveTimes = received.haveTimes.load(std::memory_order_relaxed);
  log.counts.firstStart = received.firstStart.load(std::memory_order_relaxed);
  log.counts.lastStart = received.lastStart.load(std::memory_order_relaxed);
}

size_t RecordingRenderer::HeldCount() {
  std::lock_guard<std::mutex> record(recordLock);
  return heldSamples.size();
}

std::deque<ComPtr<IMediaSample>> RecordingRenderer::TakeHeld() {
  std::deque<ComPtr<IMediaSample>> held;
  std::lock_guard<std::mutex> record(recordLock);
  // The caller takes over the references. holdCount is unchanged, so the samples that follow fill
  // the queue again.
  held.swap(heldSamples);
  return held;
}

void RecordingRenderer::ReleaseHeld() {
  // Released outside the lock: the last release hands the buffer back to its allocator,
  // which may wake a thread that is on its way into Receive.
  TakeHeld().clear();
}

ComPtr<IMemAllocator> RecordingRenderer::NotifiedAllocator() {
  std::lock_guard<std::mutex> record(recordLock);
  return notifiedAllocator;
}

bool RecordingRenderer::NotifiedReadOnly() {
  std::lock_guard<std::mutex> record(recordLock);
  return notifiedReadOnly;
}

ComPtr<IMemAllocator> RecordingRenderer::OwnAllocator() { return ownAllocator; }

CMediaType RecordingRenderer::ConnectionType() {
  CAutoLock lock(&stateLock);
  // An unconnected pin gives an empty type rather than that of a past connection.
  if (!pin->IsConnected()) return CMediaType();
  return pin->CurrentMediaType();
}

// ---- Waits ----

bool RecordingRenderer::WaitFor(const std::function<bool(const RenderLog&)>& condition, DWORD timeoutMs) {
  std::unique_lock<std::mutex> record(recordLock);
  // A sample counted without the lock wakes the waiters it sees, but may miss one that is just
  // beginning to wait: the condition is also looked at again every kCountPollMs.
  countWaiters.fetch_add(1);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool met = false;
  for (;;) {
    SyncCounts();
    // The condition runs with recordLock held, so it must use only the log it is given; calling
    // Counts or Events from it would deadlock. It is tested before the deadline, so a timeout of 0
    // still gets one look.
    if ((met = condition(log))) break;
    const auto now = Clock::now();
    if (timeoutMs != INFINITE && now >= deadline) break;
    const auto slice = now + std::chrono::milliseconds(kCountPollMs);
    // Sleeps until the next poll or the deadline, whichever is nearer: if nothing wakes it, a 12
    // ms timeout is waited out in steps of about 5, 5 and 2 ms.
    changed.wait_until(record, timeoutMs != INFINITE && deadline < slice ? deadline : slice);
  }
  countWaiters.fetch_sub(1);
  return met;
}

bool RecordingRenderer::WaitForEndOfStream(DWORD timeoutMs) {
  std::unique_lock<std::mutex> record(recordLock);
  // A flush, a stop or a fresh pause clears endOfStream, so this waits for the end of the current
  // stream and not of an earlier one.
  return WaitUntil(changed, record, timeoutMs, [&] { return endOfStream.load(); });
}

bool RecordingRenderer::WaitForSamples(uint64_t count, DWORD timeoutMs) {
  return WaitFor([count](const RenderLog& log) { return log.counts.samples >= count; }, timeoutMs);
}

// ---- The pin's calls ----

HRESULT RecordingRenderer::OnCheckMediaType(const CMediaType& type) {
  std::function<HRESULT(const CMediaType&)> check;
  {
    std::lock_guard<std::mutex> record(recordLock);
    // Copies the check so that it runs without recordLock and may call the renderer's own methods.
    check = typeCheck;
  }
  return check ? check(type) : S_OK;
}

void RecordingRenderer::OnNotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  // Outlives the lock below, so the old allocator's reference is dropped only after recordLock is
  // released.
  ComPtr<IMemAllocator> previous;
  std::lock_guard<std::mutex> record(recordLock);
  previous = std::move(notifiedAllocator);
  notifiedAllocator = allocator;
  notifiedReadOnly = readOnly != FALSE;
}

HRESULT RecordingRenderer::OnGetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  std::lock_guard<std::mutex> record(recordLock);
  // Without requirements set, E_NOTIMPL tells the upstream pin that this one has none.
  if (!haveRequirements) return E_NOTIMPL;
  *props = requirements;
  return S_OK;
}

void RecordingRenderer::CountSample(uint64_t length, bool timeValid, REFERENCE_TIME start, uint64_t touchSum) {
  // One writer at a time: loads and stores, no locked additions.
  constexpr auto relaxed = std::memory_order_relaxed;
  // Two overlapping calls could both load 7 and both store 8, losing a sample, so Receive calls
  // must not overlap.
  received.samples.store(received.samples.load(relaxed) + 1, relaxed);
  received.bytes.store(received.bytes.load(relaxed) + length, relaxed);
  if (touchSum != 0) received.touchSum.store(received.touchSum.load(relaxed) + touchSum, relaxed);
  if (timeValid) {
    // firstStart is set once until ClearLog, while lastStart follows every timed sample: starts of
    // 0, 40 and 80 leave 0 and 80.
    if (!received.haveTimes.load(relaxed)) {
      received.firstStart.store(start, relaxed);
      received.haveTimes.store(true, relaxed);
    }
    received.lastStart.store(start, relaxed);
  }
}

bool RecordingRenderer::ReceiveCounted(IMediaSample* sample, RenderMode mode) {
  constexpr auto relaxed = std::memory_order_relaxed;
  // Anything that needs the lock is left to OnReceive: a refusal, a sample to hold, and the first
  // sample after a start or flush, which must set haveSample and wake a waiting GetState.
  // Returning false here leaves the sample unread and uncounted.
  if (!haveSample.load(relaxed) || flushing.load(relaxed) || endOfStream.load(relaxed) ||
      holdCount.load(relaxed) != 0 || m_State == State_Stopped)
    return false;
  const LONG actual = sample->GetActualDataLength();
  uint64_t touchSum = 0;
  size_t length = actual > 0 ? static_cast<size_t>(actual) : 0;
  if (mode == RenderMode::Touch) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (data == nullptr) length = 0;
    touchSum = SumOfBytes(data, length);
  }
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const bool timeValid = SUCCEEDED(sample->GetTime(&start, &stop));
  CountSample(length, timeValid, start, touchSum);
  if (countWaiters.load(relaxed) != 0) {
    { std::lock_guard<std::mutex> record(recordLock); }
    // A waiter keeps recordLock from its test of the condition until it sleeps. Having taken and
    // released that lock, this thread knows that a waiter which missed the new count is asleep by
    // now and will get the wake-up.
    changed.notify_all();
  }
  Accepted(sample);
  return true;
}

HRESULT RecordingRenderer::OnReceive(IMediaSample* sample) {
  // Read once, so that a SetMode during the call cannot have one sample handled partly in each
  // mode.
  const RenderMode mode = renderMode;
  const bool recording = mode == RenderMode::Record;
  if (!recording && ReceiveCounted(sample, mode)) return S_OK;

  // Read the sample before taking the lock: the bytes may take a while.
  RenderedSample seen;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  seen.length = sample->GetActualDataLength();
  const size_t length = data != nullptr && seen.length > 0 ? static_cast<size_t>(seen.length) : 0;
  uint64_t touchSum = 0;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timeResult = sample->GetTime(&start, &stop);
  seen.timeValid = SUCCEEDED(timeResult);
  // GetTime succeeds with VFW_S_NO_STOP_TIME when a sample has only a start time, so only S_OK
  // vouches for the stop.
  seen.stopValid = timeResult == S_OK;
  seen.start = seen.timeValid ? start : 0;
  seen.stop = seen.stopValid ? stop : 0;
  if (mode == RenderMode::Touch) {
    touchSum = SumOfBytes(data, length);
  } else if (recording) {
    seen.syncPoint = sample->IsSyncPoint() == S_OK;
    seen.preroll = sample->IsPreroll() == S_OK;
    seen.discontinuity = sample->IsDiscontinuity() == S_OK;
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK means the sample carries a new media type, and the copy it hands out is the caller's to
    // free.
    if (sample->GetMediaType(&type) == S_OK) {
      seen.typeChanged = true;
      DeleteMediaType(type);
    }
    seen.md5 = vexa::Md5::HexOf(data, length);
  }

  {
    std::lock_guard<std::mutex> record(recordLock);
    // Tested only now, under the lock, so a flush or stop that came while the bytes were being
    // read still refuses the sample. Flushing comes first: a sample that arrives in a flush counts
    // as refusedFlushing even if the filter is also stopped.
    if (flushing) {
      ++log.counts.refusedFlushing;
      return S_FALSE;
    }
    const FILTER_STATE state = m_State;
    if (state == State_Stopped) {
      ++log.counts.refusedStopped;
      return VFW_E_WRONG_STATE;
    }
    if (endOfStream) {
      ++log.counts.refusedAfterEnd;
      return VFW_E_SAMPLE_REJECTED_EOS;
    }
    CountSample(length, seen.timeValid, seen.start, touchSum);
    if (recording) {
      seen.state = state;
      RenderEvent event;
      event.kind = RenderEventKind::Sample;
      // Moves seen away, so everything taken from it, such as the start time for CountSample, has
      // to be used before this.
      event.sample = std::move(seen);
      Record(std::move(event));
    }
    // A held sample's buffer cannot return to its allocator. With a hold count of 2 the first two
    // samples stay and later ones pass through until the queue is emptied.
    if (heldSamples.size() < holdCount) heldSamples.emplace_back(sample);
    haveSample = true;
  }
  changed.notify_all();
  // Runs outside recordLock, after the sample has been counted, as on the path through
  // ReceiveCounted.
  Accepted(sample);
  return S_OK;
}

void RecordingRenderer::Record(RenderEvent event) {
  // Replaces whatever sequence the caller put in the event. Callers hold recordLock, so numbers
  // rise in the order the events enter this log.
  event.sequence = nextSequence.fetch_add(1, std::memory_order_relaxed);
  log.events.push_back(std::move(event));
}

// Both callers hold recordLock, so whoever receives the event must not call back on the same
// thread into a method that takes it.
void RecordingRenderer::SendComplete() {
  ++log.counts.completes;
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT RecordingRenderer::OnEndOfStream() {
  // A flush or a stop discards the end of stream with the samples before it.
  {
    std::lock_guard<std::mutex> record(recordLock);
    if (flushing || m_State == State_Stopped) return S_OK;
  }
  EndingStream();
  {
    std::lock_guard<std::mutex> record(recordLock);
    // EndingStream ran without the lock, so a flush or stop may have come in the meantime; the
    // test is repeated before the end is recorded.
    if (flushing || m_State == State_Stopped) return S_OK;
    ++log.counts.endOfStreams;
    if (renderMode == RenderMode::Record) Record(RenderEvent{RenderEventKind::EndOfStream, {}, 0, 0, 0.0, 0});
    endOfStream = true;
    if (m_State == State_Running) {
      SendComplete();
    } else {
      // Not running yet, so the EC_COMPLETE is left for Run to send; a flush, a stop or a new
      // start from stopped cancels it.
      completePending = true;
    }
  }
  changed.notify_all();
  return S_OK;
}

void RecordingRenderer::OnBeginFlush() {
  std::deque<ComPtr<IMediaSample>> held;
  {
    std::lock_guard<std::mutex> record(recordLock);
    flushing = true;
    ++log.counts.flushes;
    if (renderMode == RenderMode::Record) Record(RenderEvent{RenderEventKind::BeginFlush, {}, 0, 0, 0.0, 0});
    endOfStream = false;
    // A paused renderer is incomplete again from here on, until a sample or an end of stream
    // arrives after the flush.
    haveSample = false;
    completePending = false;
    // Released on return, after Flushing and outside recordLock.
    held.swap(heldSamples);
  }
  changed.notify_all();
  Flushing();
}

void RecordingRenderer::OnEndFlush() {
  // Called while flushing is still set, so no sample is accepted before it returns.
  Flushed();
  {
    std::lock_guard<std::mutex> record(recordLock);
    flushing = false;
    if (renderMode == RenderMode::Record) Record(RenderEvent{RenderEventKind::EndFlush, {}, 0, 0, 0.0, 0});
  }
  changed.notify_all();
}

void RecordingRenderer::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Comes before the count goes up, so a thread that waits for newSegments to rise finds
  // SegmentStarted already done.
  SegmentStarted(start);
  {
    std::lock_guard<std::mutex> record(recordLock);
    ++log.counts.newSegments;
    if (renderMode == RenderMode::Record)
      Record(RenderEvent{RenderEventKind::NewSegment, {}, start, stop, rate, 0});
  }
  changed.notify_all();
}
