#include "filter/buffer_wait.h"

#include "filter/output_pin.h"
#include "filter/splitter.h"
#include "platform/trace.h"

namespace {

// Downstream filters followed at most when looking for a pin's renderer.
constexpr int kMaxChainLength = 64;

// The first output pin of a filter (EnumPins order), or null; a reference is added.
IPin* FirstOutputPin(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (found == nullptr && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION direction = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

// Follows the chain downstream of an output pin to the filter without an output pin (the
// renderer) and asks its state without waiting. False when the chain ends at an unconnected
// output pin or at a pin without a filter.
bool RendererState(IPin* outputPin, HRESULT* result, FILTER_STATE* state) {
  // Asked every few milliseconds while a pin waits for a buffer: the calls along the chain would
  // bury everything else in a trace.
  const vexa::TraceQuiet quiet;
  IPin* peer = nullptr;
  if (FAILED(outputPin->ConnectedTo(&peer)) || peer == nullptr) return false;
  for (int hop = 0; hop < kMaxChainLength; ++hop) {
    PIN_INFO info{};
    const HRESULT hr = peer->QueryPinInfo(&info);
    peer->Release();
    peer = nullptr;
    if (FAILED(hr) || info.pFilter == nullptr) return false;
    IPin* output = FirstOutputPin(info.pFilter);
    if (output == nullptr) {
      *result = info.pFilter->GetState(0, state);
      info.pFilter->Release();
      return true;
    }
    info.pFilter->Release();
    const HRESULT connected = output->ConnectedTo(&peer);
    output->Release();
    if (FAILED(connected) || peer == nullptr) return false;
  }
  if (peer != nullptr) peer->Release();
  return false;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CBufferWait::ReleaseNotify::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocatorNotifyCallbackTemp)) {
    *ppv = static_cast<IMemAllocatorNotifyCallbackTemp*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The allocator's reference keeps the filter, and so the pin, alive until it lets go.
ULONG STDMETHODCALLTYPE CBufferWait::ReleaseNotify::AddRef() { return wait.pin.AddRef(); }
ULONG STDMETHODCALLTYPE CBufferWait::ReleaseNotify::Release() { return wait.pin.Release(); }

HRESULT STDMETHODCALLTYPE CBufferWait::ReleaseNotify::NotifyRelease() {
  // Only a pin that waits is woken: a release costs nothing more in the steady state.
  if (wait.waiting) wait.bufferEvent.Set();
  return S_OK;
}

void CBufferWait::Watch(IMemAllocator* allocator) {
  StopWatching();
  if (allocator == nullptr) return;
  IMemAllocatorCallbackTemp* callback = nullptr;
  if (FAILED(allocator->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&callback))) ||
      callback == nullptr)
    return;
  // Asked once whether it can tell of releases; it is told to only while the pin waits, so that
  // a release costs the allocator nothing more the rest of the time.
  if (SUCCEEDED(callback->SetNotify(nullptr))) {
    watchedAllocator.Attach(callback);
  } else {
    callback->Release();
  }
}

void CBufferWait::StopWatching() {
  if (watchedAllocator == nullptr) return;
  watchedAllocator->SetNotify(nullptr);
  watchedAllocator = nullptr;
}

void CBufferWait::Wake() { bufferEvent.Set(); }

HRESULT CBufferWait::TryOnce(IMediaSample** sample) {
  return pin.GetDeliveryBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT);
}

HRESULT CBufferWait::Obtain(IMediaSample** sample) {
  CheckPointer(sample, E_POINTER);
  for (;;) {
    HRESULT hr = TryOnce(sample);
    if (hr != VFW_E_TIMEOUT) return hr;
    pin.NoteStalled();
    DetectCannotCue();
    // A seek's flush drops the block this buffer was for: the wait ends so that the loop takes
    // the flush at once instead of when a buffer comes back or the poll ends.
    if (pin.FlushWaiting()) return hr;
    // An allocator that tells of every release lets the wait end with the release (or a
    // command). Not running, the wait is cut short to look again for a pause that cannot
    // complete, which nothing signals. With a command waiting, or with an allocator that tells
    // nothing, the wait is a short poll.
    FILTER_STATE state = State_Stopped;
    const bool running = filter.GetState(0, &state) == S_OK && state == State_Running;
    if (watchedAllocator != nullptr && !pin.CommandWaiting() &&
        SUCCEEDED(watchedAllocator->SetNotify(&releaseNotify))) {
      waiting = true;
      // A release after the first try and before the callback was set would wake nobody: try
      // once more now that releases set the event.
      hr = TryOnce(sample);
      if (hr == VFW_E_TIMEOUT) {
        const HANDLE events[] = {bufferEvent, pin.GetRequestHandle()};
        WaitForMultipleObjects(2, events, FALSE, running ? INFINITE : kCannotCueCheckMs);
      }
      waiting = false;
      watchedAllocator->SetNotify(nullptr);
      if (hr != VFW_E_TIMEOUT) return hr;
    } else {
      Sleep(kBufferPollMs);
    }
  }
}

void CBufferWait::DetectCannotCue() {
  FILTER_STATE state = State_Stopped;
  if (filter.GetState(0, &state) != S_OK || state == State_Running) return;
  const int pins = filter.OutputCount();
  for (int i = 0; i < pins; ++i) {
    CSplitterOutputPin* other = filter.OutputAt(i);
    if (other == nullptr || other == &pin || !other->ConnectionExists() || other->AtEnd() ||
        !other->AwaitingCluster())
      continue;
    HRESULT mine = E_FAIL;
    FILTER_STATE myState = State_Stopped;
    HRESULT theirs = E_FAIL;
    FILTER_STATE theirState = State_Stopped;
    if (!RendererState(&pin, &mine, &myState) || !RendererState(other, &theirs, &theirState)) continue;
    if (mine == S_OK && myState == State_Paused && theirs == VFW_S_STATE_INTERMEDIATE) {
      filter.SetCannotCue();
      VEXA_TRACE("pause cannot complete: a renderer holds every buffer of a pin while another waits for data");
      return;
    }
  }
}
