// RecordingRenderer: a renderer that writes down everything its one input pin receives, in
// order, so that tests can compare what a filter delivered with what it should have: each
// sample's times, flags, length and MD5, each new segment, flush and end of stream. It behaves
// towards the graph as a real renderer does: it offers its own allocator, finishes a pause only
// once it has a sample (or the end of the stream), sends EC_COMPLETE when it has run to the end
// of the stream, and refuses samples while flushing or stopped. It never blocks in Receive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base_filter.h"
#include "platform/base_pin.h"
#include "platform/com.h"
#include "platform/dshow.h"

// {765332E2-A118-4477-AD44-A3ED534F1BDF}
DEFINE_GUID(CLSID_VexaRecordingRenderer, 0x765332E2, 0xA118, 0x4477, 0xAD, 0x44, 0xA3, 0xED, 0x53, 0x4F, 0x1B,
            0xDF);

enum class RenderEventKind { Sample, NewSegment, BeginFlush, EndFlush, EndOfStream };

// What the renderer does with each sample it accepts.
enum class RenderMode {
  Record,  // log every event, each sample with its times, flags and MD5
  Touch,   // count only, and read every byte of every sample, as a decoder would
  Null,    // count only and read nothing, as DirectShow's Null Renderer does
};

// What one received sample carried.
struct RenderedSample {
  REFERENCE_TIME start = 0;  // valid when timeValid
  REFERENCE_TIME stop = 0;   // valid when stopValid
  bool timeValid = false;
  bool stopValid = false;
  bool syncPoint = false;
  bool preroll = false;
  bool discontinuity = false;
  bool typeChanged = false;            // the sample carried a new media type
  LONG length = 0;                     // actual data length
  std::string md5;                     // of the first `length` bytes, 32 lower-case hex digits
  FILTER_STATE state = State_Stopped;  // the renderer's state when it arrived
};

struct RenderEvent {
  RenderEventKind kind = RenderEventKind::Sample;
  RenderedSample sample;  // kind Sample
  // kind NewSegment
  REFERENCE_TIME segmentStart = 0;
  REFERENCE_TIME segmentStop = 0;
  double rate = 0.0;
  // Arrival order across every renderer of the process: events of several renderers merged by
  // this number come out in the order they were recorded.
  uint64_t sequence = 0;
};

// Running totals, kept in every mode.
struct RenderCounts {
  uint64_t samples = 0;       // accepted
  uint64_t bytes = 0;         // actual data bytes of the accepted samples
  uint64_t endOfStreams = 0;  // accepted (not while flushing or stopped)
  uint64_t newSegments = 0;
  uint64_t flushes = 0;          // BeginFlush calls
  uint64_t refusedFlushing = 0;  // samples refused with S_FALSE between BeginFlush and EndFlush
  uint64_t refusedStopped = 0;   // samples refused with VFW_E_WRONG_STATE while stopped
  uint64_t refusedAfterEnd = 0;  // samples refused with VFW_E_SAMPLE_REJECTED_EOS
  uint64_t completes = 0;        // EC_COMPLETE sent
  uint64_t touchSum = 0;         // sum of every byte seen in Touch mode
  // Start times of the first and the last accepted sample that carried one.
  bool haveTimes = false;
  REFERENCE_TIME firstStart = 0;
  REFERENCE_TIME lastStart = 0;
};

// What a wait condition looks at.
struct RenderLog {
  std::vector<RenderEvent> events;  // empty unless the mode is Record
  RenderCounts counts;
};

class RecordingRenderer : public CBaseFilter {
 public:
  // A renderer whose input pin is named pinName; the ComPtr holds the only reference.
  static ComPtr<RecordingRenderer> Create(LPCWSTR pinName = OLESTR("In"));

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  IPin* InputPin();

  // A stopped renderer forgets the samples it holds, and the end of stream it saw.
  HRESULT STDMETHODCALLTYPE Stop() override;
  // S_FALSE while connected and waiting for its first sample (or end of stream).
  HRESULT STDMETHODCALLTYPE Pause() override;
  // Sends the EC_COMPLETE that an end of stream received while paused left waiting.
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  // Paused without a sample or end of stream: VFW_S_STATE_INTERMEDIATE after waiting up to
  // dwMSecs for one. Otherwise S_OK.
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;

  // ---- Configuration (set before connecting or streaming) ----
  // Which types the input pin accepts; every type by default. The function returns S_OK to
  // accept.
  void SetTypeCheck(std::function<HRESULT(const CMediaType&)> check);
  // Whether GetAllocator offers the renderer's own allocator (it does by default); without it
  // GetAllocator gives VFW_E_NO_ALLOCATOR and the upstream pin must bring its own.
  void SetOfferAllocator(bool offer);
  // What GetAllocatorRequirements reports; without this it gives E_NOTIMPL.
  void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props);
  // Keep a reference to up to count received samples, as a renderer that queues buffers does.
  // They are let go by ReleaseHeld, a flush or a stop.
  void SetHoldCount(size_t count);
  // Record (the default), or only counts for speed runs (RenderMode).
  void SetMode(RenderMode mode);

  // ---- Results ----
  std::vector<RenderEvent> Events();
  std::vector<RenderedSample> Samples();
  RenderCounts Counts();
  void ClearLog();
  size_t HeldCount();
  void ReleaseHeld();
  // The allocator the upstream pin chose (NotifyAllocator), and whether it said read-only.
  ComPtr<IMemAllocator> NotifiedAllocator();
  bool NotifiedReadOnly();
  // The renderer's own allocator, the one GetAllocator offers.
  ComPtr<IMemAllocator> OwnAllocator();
  // The connection's media type (empty when unconnected).
  CMediaType ConnectionType();

  // ---- Waits ----
  // Waits until condition(log) holds, checked under the renderer's lock at every event; false
  // on timeout. The condition must not call back into the renderer.
  bool WaitFor(const std::function<bool(const RenderLog&)>& condition, DWORD timeoutMs);
  bool WaitForEndOfStream(DWORD timeoutMs);
  bool WaitForSamples(uint64_t count, DWORD timeoutMs);

 protected:
  explicit RecordingRenderer(LPCWSTR pinName, HRESULT* phr);
  ~RecordingRenderer() override;

  // What a renderer that does more with the stream (a decoder) adds, called without the
  // renderer's lock. Accepted: a sample the renderer took (on the streaming thread, in order).
  // EndingStream: an end of stream about to be taken, before EC_COMPLETE goes out. Flushing
  // and Flushed: the two ends of a flush. Stopped: the renderer has stopped. SegmentStarted:
  // a new segment, whose sample times count from start.
  virtual void Accepted(IMediaSample* sample) {}
  virtual void SegmentStarted(REFERENCE_TIME start) {}
  virtual void EndingStream() {}
  virtual void Flushing() {}
  virtual void Flushed() {}
  virtual void Stopped() {}

 private:
  class InputPinImpl;
  friend class InputPinImpl;

  // Called by the pin.
  HRESULT OnReceive(IMediaSample* sample);
  HRESULT OnEndOfStream();
  void OnBeginFlush();
  void OnEndFlush();
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  void OnNotifyAllocator(IMemAllocator* allocator, BOOL readOnly);
  HRESULT OnGetAllocatorRequirements(ALLOCATOR_PROPERTIES* props);
  HRESULT OnCheckMediaType(const CMediaType& type);
  bool OffersAllocator();

  // Counts and sends EC_COMPLETE, under recordLock: whoever sees the end of stream in a
  // wait then also finds the event at the graph. (The graph's event lock is only ever taken
  // after this one.)
  void SendComplete();
  // Appends to the log with the next arrival number (under recordLock).
  void Record(RenderEvent event);
  // A counting mode's sample that changes nothing but the counts (one after the first of the
  // pause or flush, with nothing to hold and no flush, stop or end of stream), taken without
  // recordLock. False when the sample needs the locked way.
  bool ReceiveCounted(IMediaSample* sample, RenderMode mode);
  // Adds an accepted sample to the counts.
  void CountSample(uint64_t length, bool timeValid, REFERENCE_TIME start, uint64_t touchSum);
  // Under recordLock: log.counts takes over what Receive counted.
  void SyncCounts();
  // Takes the held samples out, to be released without the lock.
  std::deque<ComPtr<IMediaSample>> TakeHeld();
  bool PauseComplete() const;  // under recordLock

  CCritSec stateLock;  // the filter's state lock
  InputPinImpl* pin = nullptr;
  ComPtr<IMemAllocator> ownAllocator;

  std::mutex recordLock;
  std::condition_variable changed;
  RenderLog log;
  std::deque<ComPtr<IMediaSample>> heldSamples;
  std::atomic<size_t> holdCount{0};
  std::atomic<RenderMode> renderMode{RenderMode::Record};
  // Written under recordLock; read without it by ReceiveCounted.
  std::atomic<bool> flushing{false};
  std::atomic<bool> endOfStream{false};
  std::atomic<bool> haveSample{false};  // a sample arrived since the pause began (or the last flush)
  bool completePending = false;         // end of stream while paused: EC_COMPLETE on Run
  // The counts of accepted samples, written by the streaming thread (one at a time, as
  // IMemInputPin's rules have it) and copied into log.counts when they are looked at.
  struct ReceivedCounts {
    std::atomic<uint64_t> samples{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> touchSum{0};
    std::atomic<bool> haveTimes{false};
    std::atomic<REFERENCE_TIME> firstStart{0};
    std::atomic<REFERENCE_TIME> lastStart{0};
  } received;
  // WaitFor calls in progress: a sample counted without the lock wakes them.
  std::atomic<int> countWaiters{0};
  std::function<HRESULT(const CMediaType&)> typeCheck;
  bool offerAllocator = true;
  bool haveRequirements = false;
  ALLOCATOR_PROPERTIES requirements{};
  ComPtr<IMemAllocator> notifiedAllocator;
  bool notifiedReadOnly = false;
};
