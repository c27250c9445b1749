// The wait of an output pin's delivery thread for a free buffer. While the pin waits, the
// allocator tells of every release through IMemAllocatorCallbackTemp, which ends the wait; an
// allocator that tells nothing is polled. While the filter is paused, the wait looks now and then for a pause that
// cannot complete: this pin's renderer is paused and full while another pin, waiting for the
// next cluster, has a renderer still starved (VFW_S_STATE_INTERMEDIATE). It records that in the
// filter (splitter::SetCannotCue), which the filter's GetState reports.
//
// Threads: Obtain runs on the pin's delivery thread; Watch and StopWatching on the thread that
// makes the pin active or inactive; Wake and the allocator's release callback on any thread.
#pragma once

#include <atomic>

#include "platform/baseclasses.h"

class splitter;
class CSplitterOutputPin;

class CBufferWait {
 public:
  CBufferWait(CSplitterOutputPin& pin, splitter& filter) : pin(pin), filter(filter) {}
  CBufferWait(const CBufferWait&) = delete;
  CBufferWait& operator=(const CBufferWait&) = delete;

  // The allocator whose releases end a wait (when it can tell of them), until StopWatching.
  void Watch(IMemAllocator* allocator);
  void StopWatching();
  // Ends a wait in progress, so that it looks at the filter's state again (a pause).
  void Wake();
  // A delivery buffer of the pin: waits while every buffer is held downstream, and meanwhile
  // notices a pause that cannot complete. Ends with the pin's GetDeliveryBuffer result.
  HRESULT Obtain(IMediaSample** sample);

 private:
  class ReleaseNotify final : public IMemAllocatorNotifyCallbackTemp {
   public:
    explicit ReleaseNotify(CBufferWait& owner) : wait(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE NotifyRelease() override;

   private:
    CBufferWait& wait;
  };

  // The poll while no release can be waited for.
  static constexpr DWORD kBufferPollMs = 3;
  // How often a pin waiting for a buffer while paused looks for a pause that cannot complete.
  static constexpr DWORD kCannotCueCheckMs = 20;

  HRESULT TryOnce(IMediaSample** sample);
  // Records a pause that cannot complete in the filter.
  void DetectCannotCue();

  CSplitterOutputPin& pin;
  splitter& filter;
  CAMEvent bufferEvent;
  std::atomic<bool> waiting{false};
  ReleaseNotify releaseNotify{*this};
  ComPtr<IMemAllocatorCallbackTemp> watchedAllocator;
};
