/*
 * A sink filter with one input pin that logs what reaches it, so that tests can wait for stream
 * events and examine them. The pin checks arguments and forwards the stream calls to the On...
 * methods, which update the log, the stream flags and the held samples under recordLock_ and then
 * wake waiters through changed_. Filter state changes run under stateLock_, and where both locks
 * are needed stateLock_ is taken first. A stop or flush resets the end of stream and pause
 * progress, but the log lasts until ClearLog.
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

// The pin keeps no stream state of its own: what arrives goes to the renderer through a plain
// pointer. The renderer creates the pin and deletes it in its destructor, so the pointer stays
// valid for the pin's whole life.
class RecordingRenderer::InputPinImpl final : public CBasePin, public IMemInputPin {
 public:
  InputPinImpl(RecordingRenderer* renderer, CCritSec* lock, HRESULT* phr, LPCWSTR name)
      : CBasePin(OLESTR("Recording Renderer Input"), renderer, lock, phr, name, PINDIR_INPUT),
        renderer_(renderer) {}

  // CBasePin and IMemInputPin both bring in IUnknown; the macro gives one implementation of its
  // methods for both.
  DECLARE_IUNKNOWN

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    CheckPointer(pmt, E_POINTER);
    return renderer_->OnCheckMediaType(*pmt);
  }

  HRESULT BreakConnect() override {
    // Drops the reference to the connection's allocator, so NotifiedAllocator gives null after a
    // disconnect.
    renderer_->OnNotifyAllocator(nullptr, FALSE);
    return CBasePin::BreakConnect();
  }

  // IPin, the calls that come down the stream.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return renderer_->OnEndOfStream(); }
  HRESULT STDMETHODCALLTYPE BeginFlush() override {
    renderer_->OnBeginFlush();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndFlush() override {
    renderer_->OnEndFlush();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    CBasePin::NewSegment(tStart, tStop, dRate);
    renderer_->OnNewSegment(tStart, tStop, dRate);
    return S_OK;
  }

  // IMemInputPin.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override {
    CheckPointer(ppAllocator, E_POINTER);
    *ppAllocator = nullptr;
    if (!renderer_->OffersAllocator()) return VFW_E_NO_ALLOCATOR;
    ComPtr<IMemAllocator> allocator = renderer_->OwnAllocator();
    *ppAllocator = allocator.Detach();
    return *ppAllocator != nullptr ? S_OK : VFW_E_NO_ALLOCATOR;
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override {
    CheckPointer(pAllocator, E_POINTER);
    renderer_->OnNotifyAllocator(pAllocator, bReadOnly);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
    CheckPointer(pProps, E_POINTER);
    return renderer_->OnGetAllocatorRequirements(pProps);
  }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override {
    CheckPointer(pSample, E_POINTER);
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    return renderer_->OnReceive(pSample);
  }
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed) override {
    CheckPointer(pSamples, E_POINTER);
    CheckPointer(nSamplesProcessed, E_POINTER);
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < nSamples; ++i) {
      hr = Receive(pSamples[i]);
      // Stops at the first sample that is not taken, and returns its result. If the second of
      // three is refused with S_FALSE, the count is 1 and the third is never offered. An empty
      // batch gives S_OK.
      if (hr != S_OK) break;
      ++*nSamplesProcessed;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

 private:
  RecordingRenderer* renderer_;
};

namespace {

using Clock = std::chrono::steady_clock;

// Shared by every renderer; taken under the recording renderer's lock, so each renderer's own
// events keep their order and events of different renderers are ordered as they were recorded.
std::atomic<uint64_t> nextSequence{1};

// Waits on cv until done() holds or the timeout (INFINITE: none) runs out.
template <typename Predicate>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD timeoutMs,
               Predicate done) {
  // INFINITE has to be handled apart: as a number of milliseconds it would be a finite wait of
  // about 49 days.
  if (timeoutMs == INFINITE) {
    cv.wait(lock, done);
    return true;
  }
  // The deadline is fixed once, so wake-ups that find done() false do not lengthen the wait. The
  // result is what done() says at the end, so a zero timeout is a plain check.
  return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), done);
}

// The sum of n bytes, read a word at a time: the bytes of each word are added in pairs into
// four 16-bit lanes, which are folded into the total before they can overflow.
uint64_t SumOfBytes(const BYTE* data, size_t n) {
  constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  // That is 65280, which fits in 16 bits; a 129th word could bring a lane to 65790 and carry into
  // its neighbour.
  constexpr size_t kWordsPerFold = 128;  // 128 words add at most 128 * 510 to a lane
  uint64_t total = 0;
  size_t i = 0;
  while (n - i >= sizeof(uint64_t)) {
    const size_t words = std::min((n - i) / sizeof(uint64_t), kWordsPerFold);
    uint64_t lanes = 0;
    for (size_t w = 0; w < words; ++w, i += sizeof(uint64_t)) {
      uint64_t word;
      // Copied rather than read through a cast pointer, since the data need not be aligned for a
      // 64-bit read.
      std::memcpy(&word, data + i, sizeof word);
      lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
    }
    // Folds four lanes to two, then to one. The bytes 1 to 8 give lanes 3, 7, 11 and 15, then 10
    // and 26, then 36. Byte order does not affect the sum.
    const uint64_t pairs = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
    total += (pairs & 0xFFFFFFFFull) + (pairs >> 32);
  }
  // Adds the last bytes, at most 7. With n zero neither loop runs, so a null pointer is not read.
  for (; i < n; ++i) total += data[i];
  return total;
}

}  // namespace

ComPtr<RecordingRenderer> RecordingRenderer::Create(LPCWSTR pinName) {
  HRESULT hr = S_OK;
  auto* renderer = new RecordingRenderer(pinName != nullptr ? pinName : OLESTR("In"), &hr);
  // Takes hold of the object before hr is checked, so that a failed construction is released on
  // return.
  ComPtr<RecordingRenderer> held(renderer);
  if (FAILED(hr)) return nullptr;
  return held;
}

RecordingRenderer::RecordingRenderer(LPCWSTR pinName, HRESULT* phr)
    : CBaseFilter(OLESTR("Recording Renderer"), nullptr, &stateLock_, CLSID_VexaRecordingRenderer, phr) {
  pin_ = new InputPinImpl(this, &stateLock_, phr, pinName);
  auto* allocator = new CMemAllocator(OLESTR("Recording Renderer Allocator"), nullptr, phr);
  ownAllocator_ = static_cast<IMemAllocator*>(allocator);
}

RecordingRenderer::~RecordingRenderer() {
  // Samples and the notified allocator are let go first, while the pin still exists.
  held_.clear();
  notifiedAllocator_ = nullptr;
  delete pin_;
}

int RecordingRenderer::GetPinCount() { return 1; }

CBasePin* RecordingRenderer::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

IPin* RecordingRenderer::InputPin() { return pin_; }

// ---- State ----

bool RecordingRenderer::PauseComplete() const { return haveSample_ || endOfStream_; }

HRESULT STDMETHODCALLTYPE RecordingRenderer::Stop() {
  CAutoLock lock(&stateLock_);
  // The state changes before the flags are cleared. A sample that gets recordLock_ after the
  // clearing therefore sees State_Stopped and is refused, and cannot set haveSample_ or be held
  // again. The swapped-out samples are released on return, outside recordLock_.
  const HRESULT hr = CBaseFilter::Stop();
  std::deque<ComPtr<IMediaSample>> held;
  {
    std::lock_guard<std::mutex> record(recordLock_);
    held.swap(held_);
    flushing_ = false;
    endOfStream_ = false;
    haveSample_ = false;
    completePending_ = false;
  }
  changed_.notify_all();
  Stopped();
  return hr;
}

HRESULT STDMETHODCALLTYPE RecordingRenderer::Pause() {
  CAutoLock lock(&stateLock_);
  // A start from stopped waits for a new first sample. The flags are cleared before the base class
  // changes the state, so that a sample accepted right after the change is not forgotten. A pause
  // from running keeps them.
  if (IsStopped()) {
    std::lock_guard<std::mutex> record(recordLock_);
    endOfStream_ = false;
    haveSample_ = false;
    completePending_ = false;
  }
  const HRESULT hr = CBaseFilter::Pause();
  changed_.notify_all();
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> record(recordLock_);
  // S_FALSE says the pause is still waiting for a sample or the end of stream. An unconnected pin
  // has nothing to wait for.
  return pin_->IsConnected() && !PauseComplete() ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingRenderer::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&stateLock_);
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  // An end of stream that came while paused is complete only now that the renderer has run
  // to it. OnEndOfStream reads the state under recordLock_, so exactly one of the two sends.
  {
    std::lock_guard<std::mutex> record(recordLock_);
    if (completePending_) {
      // Cleared before sending, so that a later Run does not report the same end of stream again.
      completePending_ = false;
      SendComplete();
    }
  }
  changed_.notify_all();
  return hr;
}

HRESULT STDMETHODCALLTYPE RecordingRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  // Only a connected, paused renderer can be in transition. stateLock_ is not taken here, so a
  // long wait does not keep Stop or Run out; their state change ends the wait, and the state is
  // then read again.
  if (m_State != State_Paused || !pin_->IsConnected()) return S_OK;
  std::unique_lock<std::mutex> record(recordLock_);
  const bool done =
      WaitUntil(changed_, record, dwMSecs, [&] { return PauseComplete() || m_State != State_Paused; });
  *State = m_State;
  return done ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

// ---- Configuration and results ----

void RecordingRenderer::SetTypeCheck(std::function<HRESULT(const CMediaType&)> check) {
  std::lock_guard<std::mutex> record(recordLock_);
  typeCheck_ = std::move(check);
}

void RecordingRenderer::SetOfferAllocator(bool offer) {
  std::lock_guard<std::mutex> record(recordLock_);
  offerAllocator_ = offer;
}

bool RecordingRenderer::OffersAllocator() {
  std::lock_guard<std::mutex> record(recordLock_);
  return offerAllocator_;
}

void RecordingRenderer::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) {
  std::lock_guard<std::mutex> record(recordLock_);
  requirements_ = props;
  haveRequirements_ = true;
}

void RecordingRenderer::SetHoldCount(size_t count) {
  // Declared before the lock, so it is destroyed after the unlock and the samples are released
  // outside recordLock_. The oldest go first: with four held and a count of 2, the first two are
  // dropped.
  std::deque<ComPtr<IMediaSample>> released;
  std::lock_guard<std::mutex> record(recordLock_);
  holdCount_ = count;
  while (held_.size() > holdCount_) {
    released.push_back(std::move(held_.front()));
    held_.pop_front();
  }
}

void RecordingRenderer::SetMode(RenderMode mode) { mode_ = mode; }

std::vector<RenderEvent> RecordingRenderer::Events() {
  std::lock_guard<std::mutex> record(recordLock_);
  return log_.events;
}

std::vector<RenderedSample> RecordingRenderer::Samples() {
  std::lock_guard<std::mutex> record(recordLock_);
  std::vector<RenderedSample> samples;
  for (const RenderEvent& event : log_.events) {
    if (event.kind == RenderEventKind::Sample) samples.push_back(event.sample);
  }
  return samples;
}

RenderCounts RecordingRenderer::Counts() {
  std::lock_guard<std::mutex> record(recordLock_);
  return log_.counts;
}

void RecordingRenderer::ClearLog() {
  std::lock_guard<std::mutex> record(recordLock_);
  // Counts start again from zero, so WaitForSamples counts from here. Held samples, the stream
  // flags and the shared sequence numbers are not touched.
  log_ = RenderLog{};
}

size_t RecordingRenderer::HeldCount() {
  std::lock_guard<std::mutex> record(recordLock_);
  return held_.size();
}

std::deque<ComPtr<IMediaSample>> RecordingRenderer::TakeHeld() {
  std::deque<ComPtr<IMediaSample>> held;
  std::lock_guard<std::mutex> record(recordLock_);
  held.swap(held_);
  return held;
}

void RecordingRenderer::ReleaseHeld() {
  // Released outside the lock: the last release hands the buffer back to its allocator,
  // which may wake a thread that is on its way into Receive.
  TakeHeld().clear();
}

ComPtr<IMemAllocator> RecordingRenderer::NotifiedAllocator() {
  std::lock_guard<std::mutex> record(recordLock_);
  return notifiedAllocator_;
}

bool RecordingRenderer::NotifiedReadOnly() {
  std::lock_guard<std::mutex> record(recordLock_);
  return notifiedReadOnly_;
}

ComPtr<IMemAllocator> RecordingRenderer::OwnAllocator() { return ownAllocator_; }

CMediaType RecordingRenderer::ConnectionType() {
  CAutoLock lock(&stateLock_);
  if (!pin_->IsConnected()) return CMediaType();
  return pin_->CurrentMediaType();
}

// ---- Waits ----

bool RecordingRenderer::WaitFor(const std::function<bool(const RenderLog&)>& condition, DWORD timeoutMs) {
  std::unique_lock<std::mutex> record(recordLock_);
  // The condition runs with recordLock_ held, so it must look only at the log it is given; calling
  // a method such as Counts would lock the same mutex twice.
  return WaitUntil(changed_, record, timeoutMs, [&] { return condition(log_); });
}

bool RecordingRenderer::WaitForEndOfStream(DWORD timeoutMs) {
  std::unique_lock<std::mutex> record(recordLock_);
  // Tests the flag, not the count of ends, so an end of stream already discarded by a flush or
  // stop does not satisfy the wait.
  return WaitUntil(changed_, record, timeoutMs, [&] { return endOfStream_; });
}

bool RecordingRenderer::WaitForSamples(uint64_t count, DWORD timeoutMs) {
  return WaitFor([count](const RenderLog& log) { return log.counts.samples >= count; }, timeoutMs);
}

// ---- The pin's calls ----

HRESULT RecordingRenderer::OnCheckMediaType(const CMediaType& type) {
  // The check is copied and called outside the lock, so it may call back into the renderer. With
  // no check set, every type is accepted.
  std::function<HRESULT(const CMediaType&)> check;
  {
    std::lock_guard<std::mutex> record(recordLock_);
    check = typeCheck_;
  }
  return check ? check(type) : S_OK;
}

void RecordingRenderer::OnNotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  // Declared before the lock so that the old allocator's reference is dropped after the unlock.
  ComPtr<IMemAllocator> previous;
  std::lock_guard<std::mutex> record(recordLock_);
  previous = std::move(notifiedAllocator_);
  notifiedAllocator_ = allocator;
  notifiedReadOnly_ = readOnly != FALSE;
}

HRESULT RecordingRenderer::OnGetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  std::lock_guard<std::mutex> record(recordLock_);
  if (!haveRequirements_) return E_NOTIMPL;
  *props = requirements_;
  return S_OK;
}

HRESULT RecordingRenderer::OnReceive(IMediaSample* sample) {
  // Read once, so that a SetMode call halfway through does not mix two modes in one sample.
  const RenderMode mode = mode_;
  const bool recording = mode == RenderMode::Record;

  // Read the sample before taking the lock: the bytes may take a while.
  RenderedSample seen;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  seen.length = sample->GetActualDataLength();
  // A null pointer or a length of zero or less counts as no bytes for the hash, the sum and the
  // byte count, while seen.length keeps the value the sample gave.
  const size_t length = data != nullptr && seen.length > 0 ? static_cast<size_t>(seen.length) : 0;
  uint64_t touchSum = 0;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timeResult = sample->GetTime(&start, &stop);
  seen.timeValid = SUCCEEDED(timeResult);
  // A success code other than S_OK means that only the start time is set; a failure means neither
  // is.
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
    // S_OK comes only with a type change, and the returned copy is the caller's to free.
    if (sample->GetMediaType(&type) == S_OK) {
      seen.typeChanged = true;
      DeleteMediaType(type);
    }
    seen.md5 = vexa::Md5::HexOf(data, length);
  }

  {
    std::lock_guard<std::mutex> record(recordLock_);
    // The order decides which counter a refusal goes to: a sample that arrives during a flush
    // counts as flushing even if the renderer is also stopped. Refused samples add nothing to the
    // sample or byte counts.
    if (flushing_) {
      ++log_.counts.refusedFlushing;
      return S_FALSE;
    }
    const FILTER_STATE state = m_State;
    if (state == State_Stopped) {
      ++log_.counts.refusedStopped;
      return VFW_E_WRONG_STATE;
    }
    if (endOfStream_) {
      ++log_.counts.refusedAfterEnd;
      return VFW_E_SAMPLE_REJECTED_EOS;
    }
    ++log_.counts.samples;
    log_.counts.bytes += length;
    if (seen.timeValid) {
      // firstStart is set once per log, while lastStart follows arrival order and is not a
      // maximum: starts of 0, 400 and 200 give 0 and 200.
      if (!log_.counts.haveTimes) log_.counts.firstStart = seen.start;
      log_.counts.haveTimes = true;
      log_.counts.lastStart = seen.start;
    }
    if (!recording) {
      log_.counts.touchSum += touchSum;
    } else {
      seen.state = state;
      RenderEvent event;
      event.kind = RenderEventKind::Sample;
      event.sample = std::move(seen);
      Record(std::move(event));
    }
    // Keeps the earliest samples until the count is reached; later ones do not replace them. Each
    // held sample keeps its buffer from the allocator, so holding as many as the allocator has
    // leaves the upstream filter waiting for a free one.
    if (held_.size() < holdCount_) held_.emplace_back(sample);
    haveSample_ = true;
  }
  changed_.notify_all();
  // Runs outside recordLock_, after the sample is logged and waiters are woken.
  Accepted(sample);
  return S_OK;
}

void RecordingRenderer::Record(RenderEvent event) {
  // The caller must hold recordLock_. Whatever sequence the event came with is replaced here.
  event.sequence = nextSequence.fetch_add(1, std::memory_order_relaxed);
  log_.events.push_back(std::move(event));
}

// Called with recordLock_ held, from Run or OnEndOfStream.
void RecordingRenderer::SendComplete() {
  ++log_.counts.completes;
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT RecordingRenderer::OnEndOfStream() {
  // A flush or a stop discards the end of stream with the samples before it.
  {
    std::lock_guard<std::mutex> record(recordLock_);
    if (flushing_ || m_State == State_Stopped) return S_OK;
  }
  EndingStream();
  {
    std::lock_guard<std::mutex> record(recordLock_);
    // Checked again because the lock was free during EndingStream, and a flush or stop may have
    // come in meanwhile.
    if (flushing_ || m_State == State_Stopped) return S_OK;
    ++log_.counts.endOfStreams;
    if (mode_ == RenderMode::Record) Record(RenderEvent{RenderEventKind::EndOfStream, {}, 0, 0, 0.0, 0});
    endOfStream_ = true;
    if (m_State == State_Running) {
      SendComplete();
    } else {
      // While paused, EC_COMPLETE waits for Run; a flush or stop before then cancels it.
      completePending_ = true;
    }
  }
  changed_.notify_all();
  return S_OK;
}

void RecordingRenderer::OnBeginFlush() {
  std::deque<ComPtr<IMediaSample>> held;
  {
    std::lock_guard<std::mutex> record(recordLock_);
    // From here on OnReceive refuses samples and OnEndOfStream ignores the end of stream, until
    // OnEndFlush. The counter rises in every mode, the event is logged only in Record mode.
    flushing_ = true;
    ++log_.counts.flushes;
    if (mode_ == RenderMode::Record) Record(RenderEvent{RenderEventKind::BeginFlush, {}, 0, 0, 0.0, 0});
    endOfStream_ = false;
    haveSample_ = false;
    completePending_ = false;
    held.swap(held_);
  }
  changed_.notify_all();
  Flushing();
}

void RecordingRenderer::OnEndFlush() {
  // Called while flushing_ is still set, so no new sample is accepted until it returns.
  Flushed();
  {
    std::lock_guard<std::mutex> record(recordLock_);
    flushing_ = false;
    if (mode_ == RenderMode::Record) Record(RenderEvent{RenderEventKind::EndFlush, {}, 0, 0, 0.0, 0});
  }
  changed_.notify_all();
}

void RecordingRenderer::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Runs before the segment is logged, so a waiter that sees the new count knows this call is
  // over. A new segment does not clear endOfStream_; that takes a flush, a stop or a fresh pause
  // from stopped.
  SegmentStarted(start);
  {
    std::lock_guard<std::mutex> record(recordLock_);
    ++log_.counts.newSegments;
    if (mode_ == RenderMode::Record)
      Record(RenderEvent{RenderEventKind::NewSegment, {}, start, stop, rate, 0});
  }
  changed_.notify_all();
}
