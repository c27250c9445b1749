// CSplitterOutputPin: the base of every output pin of the splitter. One pin serves one track:
// its delivery thread takes the track's blocks from the cluster buffers the reader's worker
// publishes (demux/track_blocks.h gathers, stamps and batches them and reads each frame's
// bytes), fills a media sample per frame and delivers the samples downstream. The codec classes
// derive from it and supply the media type (and, for AVC in start-code form, their own
// DeliverBlock). The pin also answers IMediaSeeking and IPropertyBag ("stream_id").
//
// Threads: the pin's own delivery thread (the loop, DeliverBlock, ObtainSample); the reader's
// worker (DeliverNewSegment, DeliverEndOfStream, flush and restart); the application thread
// (Active, Inactive, seeking, the property bag). pinLock makes DeliverEndOfStream run once per
// delivery when the worker and the pin's thread both call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "codecs/format_input.h"
#include "demux/cluster.h"
#include "demux/frame_source.h"
#include "demux/reader_host.h"
#include "demux/track_blocks.h"
#include "filter/buffer_wait.h"
#include "filter/seek_positions.h"
#include "platform/baseclasses.h"
#include "schema/tracks.h"

class splitter;
class CMatroskaReader;
struct ClusterBuffer;

class CSplitterOutputPin : public CSourceStream,
                           public CSourceSeeking,
                           public IPropertyBag,
                           public IReaderPin {
 public:
  // Buffers the base DecideBufferSize asks for.
  static constexpr long kVideoBuffers = 10;
  // Buffer size asked for when the media type gives no sample size (a video track without
  // dimensions, a bitmap header with neither image size nor bit count): buffers of 0 bytes would
  // drop every frame as too large.
  static constexpr long kUnknownSampleSize = 4 * 1024 * 1024;

  // Joins the filter's pin array; the track record must outlive the pin (it lives in the
  // reader's MatroskaFile, which the filter keeps open while its pins exist).
  CSplitterOutputPin(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track);
  ~CSplitterOutputPin() override;

  // --- Identity: one object behind IPin, IMediaSeeking and IPropertyBag ---------------------
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The pin's references are the filter's.
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // --- IPropertyBag: the read-only "stream_id", the track's TrackNumber -----------------------
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

  // Quality messages are not acted on.
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;

  // --- IMediaSeeking --------------------------------------------------------------------------
  // A start and a stop given together move the reader once: the stop's hook seeks, and the
  // start's hook, finding the same positions, does not seek again.
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop,
                                         DWORD StopFlags) override;

  // --- CBaseOutputPin -------------------------------------------------------------------------
  // Clears the block in hand and the at-end flag, then starts the delivery thread.
  HRESULT Active() override;
  // Marks the pin at end (other pins stop waiting for it), then ends the delivery thread.
  HRESULT Inactive() override;
  // kVideoBuffers buffers of the connection type's sample size.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) override;
  // Puts the pending discontinuity on the sample, then passes it downstream.
  HRESULT Deliver(IMediaSample* pSample) override;
  // Once per delivery: the block still in hand goes out first, then end of stream downstream.
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  // Clears the at-end flag, then ends the flush downstream.
  HRESULT DeliverEndFlush() override;
  // The next sample delivered carries the discontinuity flag.
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // --- IReaderPin: the pin as the reader sees it -----------------------------------------------
  bool ConnectionExists() override;
  bool AtEnd() override;
  ULONG ClusterCounter() override;
  void SetClusterCounter(ULONG counter) override;
  HRESULT StopDelivery() override;
  HRESULT RestartDelivery() override;
  void BeginStopDelivery() override;
  HRESULT EndStopDelivery() override;
  void BeginRestartDelivery() override;
  HRESULT EndRestartDelivery() override;
  void BeginFlushDelivery() override;
  bool EndFlushDelivery() override;
  void ResumeDelivery() override;
  void ClustersChanged() override;
  void SetPlayStart(REFERENCE_TIME start) override;
  bool Delivers() override { return Selected(); }
  ULONGLONG TrackNumber() override { return track.TrackNumber.value; }

  // Whether this pin delivers its track's frames: chosen in its group (filter/stream_select.h).
  // Set under the filter's state lock; read by the delivery thread when it starts a segment.
  bool Selected() const { return selected != 0; }
  void SetSelected(bool deliver) { selected = deliver ? 1 : 0; }
  // Ends a wait for a free buffer, so that it looks at the filter's state again (a pause).
  void WakeBufferWait() { bufferWait.Wake(); }
  // Whether a command waits for the pin's thread (the buffer wait then only polls).
  bool CommandWaiting() { return CheckRequest(nullptr) != FALSE; }
  // Whether a seek's flush waits for the pin's thread: the block in hand is dropped anyway.
  bool FlushWaiting() {
    Command command = CMD_INIT;
    return CheckRequest(&command) != FALSE && command == kFlushCommand;
  }
  // The pin waits for downstream: the reader's pool hears of it (ClusterPool::NoteStalled).
  void NoteStalled();

  // The track this pin serves.
  const TrackEntry& Track() const { return track; }
  // Awaiting the next cluster after releasing the last one (read by other pins' threads).
  bool AwaitingCluster() const { return awaitingCluster != 0; }
  // Where this pin's delivery stopped, in the reader's time: the last frame it delivered since
  // it became active or was flushed. False when it delivered none, or went on to end of stream.
  bool ResumeTime(REFERENCE_TIME* time);

 protected:
  // Asks the allocator for count buffers of size bytes through request (the caller's
  // properties otherwise kept) and records what it granted. E_FAIL when it grants fewer or
  // smaller buffers.
  HRESULT RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request, LONG count, LONG size);

  // --- CSourceStream's slots, then the delivery steps -------------------------------------------
  // Never called: the delivery loop below replaces the platform's.
  HRESULT FillBuffer(IMediaSample* pSample) override;
  // The delivery loop, entered on every pause or run command of the pin's thread.
  HRESULT DoBufferProcessingLoop() override;
  // The stamped block in hand, one sample per frame, in batches (TrackBlocks::NextBatch), each
  // batch obtained whole before any of it is delivered.
  virtual HRESULT DeliverBlock();
  // Turns a sample's bytes as stored into what the pin's media type promises (for big-endian
  // PCM, little-endian samples); by default they stay as they are.
  virtual void PrepareSampleData(BYTE* /*data*/, ULONG /*length*/) {}
  // A frame's times, length and preroll flag on its sample, and no media times.
  void SetSampleTimes(IMediaSample* sample, const PendingFrame& frame, long length) const;

  // --- IMediaSeeking hooks ----------------------------------------------------------------------
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;
  // Only the filter's first connected output pin moves the reader, to this pin's positions.
  void SeekReader();

  // --- Helpers for the codec classes -----------------------------------------------------------
  // A delivery buffer (CBufferWait::Obtain).
  HRESULT ObtainSample(IMediaSample** sample) { return bufferWait.Obtain(sample); }
  CMatroskaReader& Reader();
  // Where the frames' bytes come from.
  IFrameSource& Frames();
  // A frame of the block in hand, its stripped header first, decoded when the track's frames
  // are encoded; E_OUTOFMEMORY when it would be more than limit bytes, E_FAIL when it cannot be
  // read.
  HRESULT ReadWholeFrame(const PendingFrame& frame, std::vector<BYTE>& bytes, size_t limit);
  // The size of the allocator's buffers; as much as a frame may be when no allocator is known.
  size_t SampleCapacity();
  // What the codec pins build their media type from.
  const FormatInput& Input() const { return input; }

  // --- Fields ---------------------------------------------------------------------------------
  CCritSec seekingLock;  // the lock of the CSourceSeeking part
  CCritSec pinLock;      // serialises DeliverEndOfStream
  splitter& filter;
  const TrackEntry& track;
  // The block in hand and how it is gathered, stamped and read; also undoes the track's
  // encodings for the first-frame reader while the pin is stopped.
  TrackBlocks blocks;
  const FormatInput input;
  SeekPositions positions;  // seekingLock
  std::atomic<LONG> discontinuityPending{0};
  std::atomic<LONG> atEnd{0};
  std::atomic<LONG> awaitingCluster{0};
  std::atomic<ULONG> clusterCounter{0};

  // Buffers the allocator granted at connection: the largest batch that can be held at once.
  std::atomic<LONG> grantedBuffers{0};
  // From the end of a flush to the next new segment (pinLock for writes).
  std::atomic<LONG> awaitingSegment{0};
  // This pin passed end of stream on since it became active or was flushed.
  std::atomic<LONG> endOfStreamSent{0};
  // The start of the segment this pin announced last (absolute, 100 ns): its samples' times
  // count from it. Written by the worker before it publishes the segment's first cluster.
  std::atomic<REFERENCE_TIME> segmentStart{0};
  // Where delivery of the segment begins (absolute, 100 ns): samples before it are preroll.
  std::atomic<REFERENCE_TIME> playStart{0};
  std::atomic<LONG> selected{1};
  // The start of the last sample delivered (absolute, 100 ns), once delivered is set.
  std::atomic<REFERENCE_TIME> lastDeliveredTime{0};
  std::atomic<LONG> delivered{0};
  // Set when the reader publishes a cluster or ends its data, and when end of stream has been
  // passed on: the delivery loop waits on it (and on its commands) when it finds nothing.
  CAMEvent clusterEvent;
  // The delivery loop's own command for a seek's flush (beside the platform's CMD_ values).
  static constexpr Command kFlushCommand = static_cast<Command>(7);
  // Set by the reader when a flushed delivery loop may look up clusters again.
  CAMEvent resumeEvent{TRUE};
  bool awaitingResume = false;  // the delivery thread's own

  CBufferWait bufferWait{*this, filter};

 private:
  // What the codecs' media types are built from: the decoded CodecPrivate, the stripped
  // header, the first-frame reader and the Segment's duration.
  FormatInput MakeInput();
  // The first frame of this pin's track at the start of the file (only while stopped).
  bool ReadFirstFrame(std::vector<BYTE>& frame);

  // The first output pin of the filter whose connection exists, or null.
  CSplitterOutputPin* FirstConnectedPin();
  // Delivers one batch of the block in hand.
  HRESULT DeliverBatch(std::span<const PendingFrame> batch);
  // The pending discontinuity on the sample, then downstream (Deliver without noting the time).
  HRESULT DeliverMarked(IMediaSample* sample);
  // A sample that started at start (relative to the segment) went downstream.
  void NoteDelivered(REFERENCE_TIME start);
  // What this pin's blocks are stamped and cut against now.
  DeliveryWindow Window();
  // Done with the current cluster: the pool may reuse it once every pin is.
  void LeaveCluster();
};
