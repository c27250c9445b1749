#include "filter/output_pin.h"

#include <algorithm>

#include "demux/media_time.h"
#include "demux/reader.h"
#include "filter/pin_properties.h"
#include "filter/property_bag.h"
#include "filter/splitter.h"
#include "platform/trace.h"

namespace {

constexpr WCHAR kSeekingName[] = OLESTR("Matroska Source Seeking");
// A pin waiting for a cluster looks again after this long even when no wake comes: the pool
// wakes waiting pins only every few publishes, and a slow source (a network share, a disc)
// may take long to give the next few, whose frames a playing renderer needs now. The wait
// doubles up to the longer bound while nothing comes, so a stalled source costs few wake-ups.
constexpr DWORD kFirstStarvedLookMs = 1;
constexpr DWORD kLastStarvedLookMs = 16;

HRESULT ReadResult(TrackDecoder::Result result) {
  switch (result) {
    case TrackDecoder::Result::kOk:
      return S_OK;
    case TrackDecoder::Result::kNoRoom:
      return E_OUTOFMEMORY;
    case TrackDecoder::Result::kFailed:
      break;
  }
  return E_FAIL;
}

}  // namespace

CSplitterOutputPin::CSplitterOutputPin(HRESULT* phr, splitter* owner, LPCWSTR name,
                                       const TrackEntry& trackEntry)
    : CSourceStream(nullptr, phr, owner, name),
      CSourceSeeking(kSeekingName, nullptr, phr, &seekingLock),
      filter(*owner),
      track(trackEntry),
      blocks(trackEntry, owner->Reader().File().TimecodeScale(),
             [this](int64_t clusterTimecode, int64_t relativeTimecode) {
               Reader().ReportFrameTime(this, clusterTimecode, relativeTimecode);
             }),
      input(MakeInput()) {
  m_rtDuration = Reader().ComputeDuration();
  m_rtStart = 0;
  m_rtStop = SeekPositions::InitialStop(m_rtDuration);
}

CSplitterOutputPin::~CSplitterOutputPin() = default;

// ---- Identity ----

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::QueryInterface(REFIID riid, void** ppv) {
  return CBasePin::GetOwner()->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CSplitterOutputPin::AddRef() { return CBasePin::GetOwner()->AddRef(); }

ULONG STDMETHODCALLTYPE CSplitterOutputPin::Release() { return CBasePin::GetOwner()->Release(); }

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (IsEqualIID(riid, IID_IPropertyBag)) return GetInterface(static_cast<IPropertyBag*>(this), ppv);
  const HRESULT hr = CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  if (hr == E_NOINTERFACE) vexa::TraceUnknownInterface(this, riid);
  return hr;
}

ULONG STDMETHODCALLTYPE CSplitterOutputPin::NonDelegatingAddRef() {
  return CSourceStream::NonDelegatingAddRef();
}

ULONG STDMETHODCALLTYPE CSplitterOutputPin::NonDelegatingRelease() {
  return CSourceStream::NonDelegatingRelease();
}

// ---- IPropertyBag ----

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                                   IErrorLog* pErrorLog) {
  VEXA_TRACE_CALL(this, "Read", "%s, %p, %p",
                  pszPropName != nullptr ? vexa::Utf16ToUtf8(pszPropName).c_str() : "null",
                  static_cast<void*>(pVar), static_cast<void*>(pErrorLog));
  return vexa::Traced(this, "Read", [&]() -> HRESULT {
    CheckPointer(pszPropName, E_POINTER);
    CheckPointer(pVar, E_POINTER);
    return ReadPinProperty(pszPropName, track.TrackNumber.value, Reader().Damage(), pVar);
  });
}

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
  return vexa::RefusePropertyWrite(this, pszPropName, pVar);
}

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::Notify(IBaseFilter* pSender, Quality q) {
  VEXA_TRACE_CALL(this, "Notify", "%p, type %d, proportion %ld", static_cast<void*>(pSender),
                  static_cast<int>(q.Type), static_cast<long>(q.Proportion));
  return vexa::TraceResult(this, "Notify", E_FAIL);
}

// ---- CBaseOutputPin ----

HRESULT CSplitterOutputPin::Active() {
  blocks.Clear();
  atEnd = 0;
  awaitingSegment = 0;
  endOfStreamSent = 0;
  delivered = 0;
  segmentStart = Reader().StartTime();
  playStart = Reader().StartTime();
  bufferWait.Watch(m_pAllocator);
  return CSourceStream::Active();
}

HRESULT CSplitterOutputPin::Inactive() {
  atEnd = 1;
  const HRESULT hr = CSourceStream::Inactive();
  bufferWait.StopWatching();
  return hr;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(ppropInputRequest, E_POINTER);
  AM_MEDIA_TYPE type{};
  HRESULT hr = ConnectionMediaType(&type);
  if (FAILED(hr)) return hr;
  const ULONG sampleSize = type.lSampleSize;
  FreeMediaType(type);

  ALLOCATOR_PROPERTIES request = *ppropInputRequest;
  return RequestBuffers(pAlloc, request, kVideoBuffers,
                        sampleSize != 0 ? static_cast<LONG>(sampleSize) : kUnknownSampleSize);
}

HRESULT CSplitterOutputPin::RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request,
                                           LONG count, LONG size) {
  request.cBuffers = count;
  request.cbBuffer = size;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer) return E_FAIL;
  grantedBuffers = actual.cBuffers;
  return S_OK;
}

HRESULT CSplitterOutputPin::Deliver(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  const HRESULT hr = DeliverMarked(pSample);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (hr == S_OK && SUCCEEDED(pSample->GetTime(&start, &stop))) NoteDelivered(start);
  return hr;
}

HRESULT CSplitterOutputPin::DeliverMarked(IMediaSample* sample) {
  // Read before it is exchanged: a locked exchange for every sample costs more than the rare
  // discontinuity.
  const bool discontinuity =
      discontinuityPending.load(std::memory_order_relaxed) != 0 && discontinuityPending.exchange(0) != 0;
  sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
  return CSourceStream::Deliver(sample);
}

void CSplitterOutputPin::NoteDelivered(REFERENCE_TIME start) {
  // Read by the graph thread once this thread has stopped (the stop's handshake orders it).
  lastDeliveredTime.store(media_time::Add(start, segmentStart), std::memory_order_relaxed);
  if (delivered.load(std::memory_order_relaxed) == 0) delivered.store(1, std::memory_order_relaxed);
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
  CAutoLock lock(&pinLock);
  if (atEnd != 0) return S_OK;
  // Between the end of a flush and the new segment that follows it nothing of the old stream
  // may go downstream: this is the worker ending the stream a seek has just flushed.
  if (awaitingSegment != 0) return S_OK;
  if (!blocks.Empty()) {
    if (blocks.LastBlock(Window())) DeliverBlock();
    blocks.Clear();
    LeaveCluster();
  }
  atEnd = 1;
  endOfStreamSent = 1;
  // The other pins may go on (this one was not chosen, or reached the stop): what only this pin
  // held back goes back to the pool now.
  Reader().Pool().ReleaseAllFor(this);
  clusterEvent.Set();  // the delivery loop, waiting for a cluster, ends
  return CSourceStream::DeliverEndOfStream();
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() { return CSourceStream::DeliverBeginFlush(); }

HRESULT CSplitterOutputPin::DeliverEndFlush() {
  {
    CAutoLock lock(&pinLock);
    atEnd = 0;
    awaitingSegment = 1;
    endOfStreamSent = 0;
    delivered = 0;
  }
  return CSourceStream::DeliverEndFlush();
}

HRESULT CSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  segmentStart = tStart;
  discontinuityPending = 1;
  awaitingSegment = 0;
  return CSourceStream::DeliverNewSegment(tStart, tStop, dRate);
}

// ---- IReaderPin ----

bool CSplitterOutputPin::ConnectionExists() { return IsConnected() != FALSE; }

bool CSplitterOutputPin::AtEnd() { return atEnd != 0; }

ULONG CSplitterOutputPin::ClusterCounter() { return clusterCounter; }

void CSplitterOutputPin::SetClusterCounter(ULONG counter) { clusterCounter = counter; }

HRESULT CSplitterOutputPin::StopDelivery() { return CSourceStream::Stop(); }

HRESULT CSplitterOutputPin::RestartDelivery() { return CSourceStream::Run(); }

void CSplitterOutputPin::BeginStopDelivery() { SendRequest(CMD_STOP); }

HRESULT CSplitterOutputPin::EndStopDelivery() { return static_cast<HRESULT>(AwaitReply()); }

void CSplitterOutputPin::BeginRestartDelivery() { SendRequest(CMD_RUN); }

void CSplitterOutputPin::BeginFlushDelivery() {
  resumeEvent.Reset();
  SendRequest(kFlushCommand);
}

// A thread outside its delivery loop answers the flush as any command it does not know.
bool CSplitterOutputPin::EndFlushDelivery() { return static_cast<HRESULT>(AwaitReply()) == S_OK; }

void CSplitterOutputPin::ResumeDelivery() { resumeEvent.Set(); }

HRESULT CSplitterOutputPin::EndRestartDelivery() { return static_cast<HRESULT>(AwaitReply()); }

void CSplitterOutputPin::ClustersChanged() { clusterEvent.Set(); }

void CSplitterOutputPin::SetPlayStart(REFERENCE_TIME start) { playStart = start; }

// ---- Delivery ----

HRESULT CSplitterOutputPin::FillBuffer(IMediaSample* /*pSample*/) { return E_NOTIMPL; }

HRESULT CSplitterOutputPin::DoBufferProcessingLoop() {
  CMatroskaReader& reader = Reader();
  ClusterPool& pool = reader.Pool();
  clusterCounter = 0;
  {
    CAutoLock lock(&pinLock);
    blocks.Restart();
  }
  OnThreadStartPlay();

  Command command = CMD_INIT;
  // Downstream refused a sample while a seek or stop was under way: nothing more is looked up
  // until its command comes.
  bool holdForCommand = false;
  DWORD starvedLookMs = kFirstStarvedLookMs;
  awaitingResume = false;
  for (;;) {
    bool noMoreClusters = false;
    ClusterBuffer* cluster = nullptr;
    bool commandWaiting = false;
    if (awaitingResume) {
      // Flushed: the pool still holds the old position's clusters until the reader has reset
      // it and resumes this loop.
      const HANDLE events[] = {resumeEvent, GetRequestHandle()};
      const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      commandWaiting = CheckRequest(&command) != FALSE;
      if (!commandWaiting) {
        if (woke == WAIT_OBJECT_0) awaitingResume = false;
        continue;
      }
    } else if (holdForCommand) {
      WaitForSingleObject(GetRequestHandle(), INFINITE);
      if (CheckRequest(&command) == FALSE) continue;
      commandWaiting = true;
      holdForCommand = false;
    } else {
      // With nothing published the loop waits for the pool's wake below, which comes every few
      // clusters, rather than in the lookup, which every publish would end.
      cluster = pool.FindCluster(clusterCounter, &noMoreClusters, false);
      commandWaiting = CheckRequest(&command) != FALSE;
    }
    if (cluster == nullptr && !commandWaiting) {
      if (noMoreClusters) return DeliverEndOfStream();
      // End of stream already passed on by the worker (its seek found nothing to play).
      if (atEnd != 0) return S_OK;
      // Nothing yet: wait for the worker to publish (or end the data) or for a command. After
      // a stop's or seek's abort the lookup finds nothing at once, and the command follows.
      pool.NoteStarving(!filter.Running());
      const HANDLE events[] = {clusterEvent, GetRequestHandle()};
      const bool timedOut = WaitForMultipleObjects(2, events, FALSE, starvedLookMs) == WAIT_TIMEOUT;
      starvedLookMs = timedOut ? std::min(starvedLookMs * 2, kLastStarvedLookMs) : kFirstStarvedLookMs;
      continue;
    }
    if (cluster != nullptr) {
      starvedLookMs = kFirstStarvedLookMs;
      awaitingCluster = 0;
      if (!Selected() && !commandWaiting) {
        // Not chosen in its group: with the segment announced (the first cluster comes after
        // it), the pin ends its stream at once, and the others no longer wait for it.
        blocks.LeaveCluster();
        pool.ReleaseCluster(this, true);
        return DeliverEndOfStream();
      }
      while (!CheckRequest(&command) && blocks.NextBlock(*cluster, clusterCounter, Window())) {
        const HRESULT hr = DeliverBlock();
        blocks.Clear();
        if (hr == S_FALSE) {
          // A seek or stop is on its way, or the worker is ending the stream.
          if (pool.Aborted()) {
            holdForCommand = true;
            break;
          }
          return DeliverEndOfStream();
        }
        // Downstream has stopped, or this filter is stopping: a stop command is on its way.
        // Walking on would only drop the following blocks and move the reader's position past
        // what was delivered.
        if (hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED || (hr == E_ABORT && reader.Stopping()))
          return S_OK;
        // Any other failure drops this block only.
      }
      if (holdForCommand) continue;
      if (!CheckRequest(&command)) {
        const bool done = blocks.DoneAfter(*cluster, clusterCounter);
        LeaveCluster();
        if (done) return DeliverEndOfStream();
        continue;
      }
    }
    if (command == CMD_STOP) break;
    if (command == kFlushCommand) {
      // The flush drops what the loop holds; it starts again from cluster 0 of the new segment
      // once the reader resumes it, without leaving the loop.
      {
        CAutoLock lock(&pinLock);
        LeaveCluster();
        blocks.Restart();
      }
      clusterCounter = 0;
      awaitingResume = true;
      Reply(static_cast<DWORD>(S_OK));
      continue;
    }
    // The block in hand stays: the loop goes on where it was.
    Reply(static_cast<DWORD>(command == CMD_RUN || command == CMD_PAUSE ? S_OK : E_UNEXPECTED));
  }

  // The worker may be ending the stream on this pin right now (a seek that came as the data
  // ended): the block in hand is its or ours, not both.
  CAutoLock lock(&pinLock);
  LeaveCluster();
  blocks.Clear();
  return S_FALSE;
}

void CSplitterOutputPin::NoteStalled() { Reader().Pool().NoteStalled(); }

void CSplitterOutputPin::LeaveCluster() {
  awaitingCluster = 1;
  blocks.LeaveCluster();
  Reader().Pool().ReleaseCluster(this, !filter.Running());
}

DeliveryWindow CSplitterOutputPin::Window() {
  // Against the segment this pin announced: a seek moves the reader's start before the flush
  // that ends the delivery of the old segment, whose frames keep their times.
  return {segmentStart, Reader().StopTime(), m_rtDuration};
}

HRESULT CSplitterOutputPin::DeliverBlock() {
  const size_t size = TrackBlocks::BatchSize(grantedBuffers);
  HRESULT hr = S_OK;
  for (auto batch = blocks.NextBatch(size); !batch.empty() && hr == S_OK; batch = blocks.NextBatch(size))
    hr = DeliverBatch(batch);
  return hr;
}

HRESULT CSplitterOutputPin::DeliverBatch(std::span<const PendingFrame> batch) {
  CMatroskaReader& reader = Reader();
  // Not cleared: only the first obtained are ever read, and clearing the whole array for every
  // batch (mostly of one sample) cost more than the rest of the batch's own work.
  IMediaSample* samples[TrackBlocks::kMaxBatch];
  size_t obtained = 0;
  auto releaseAll = [&](HRESULT hr) {
    for (size_t i = 0; i < obtained; ++i) samples[i]->Release();
    return hr;
  };

  for (const PendingFrame& frame : batch) {
    if (reader.Stopping()) return releaseAll(E_ABORT);
    IMediaSample* sample = nullptr;
    HRESULT hr = ObtainSample(&sample);
    if (FAILED(hr) || sample == nullptr) return releaseAll(FAILED(hr) ? hr : E_FAIL);
    samples[obtained++] = sample;
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) return releaseAll(hr);
    const long size = sample->GetSize();
    size_t length = 0;
    hr = size < 0 ? E_OUTOFMEMORY
                  : ReadResult(blocks.ReadFrame(Frames(), frame, buffer, static_cast<size_t>(size), &length));
    if (FAILED(hr)) return releaseAll(hr);
    PrepareSampleData(buffer, static_cast<ULONG>(length));
    SetSampleTimes(sample, frame, static_cast<long>(length));
    if (frame.SyncPoint()) sample->SetSyncPoint(TRUE);
  }

  for (size_t i = 0; i < obtained; ++i) {
    if (reader.Stopping()) return releaseAll(E_ABORT);
    if (batch[i].afterGap) discontinuityPending = 1;
    // The sample's start is the frame's (SetSampleTimes): no need to ask the sample for it.
    const HRESULT hr = DeliverMarked(samples[i]);
    if (hr != S_OK) return releaseAll(hr);
    NoteDelivered(batch[i].start);
  }
  return releaseAll(S_OK);
}

void CSplitterOutputPin::SetSampleTimes(IMediaSample* sample, const PendingFrame& frame, long length) const {
  REFERENCE_TIME start = frame.start;
  REFERENCE_TIME stop = frame.stop;
  sample->SetTime(&start, stop == PendingFrame::kUnsetStop ? nullptr : &stop);
  sample->SetActualDataLength(length);
  sample->SetPreroll(IsPreroll(start, playStart, segmentStart) ? TRUE : FALSE);
  sample->SetMediaTime(nullptr, nullptr);
}

// ---- Seeking ----

CSplitterOutputPin* CSplitterOutputPin::FirstConnectedPin() {
  const int pins = filter.OutputCount();
  for (int i = 0; i < pins; ++i) {
    CSplitterOutputPin* pin = filter.OutputAt(i);
    if (pin != nullptr && pin->ConnectionExists()) return pin;
  }
  return nullptr;
}

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags,
                                                           LONGLONG* pStop, DWORD StopFlags) {
  VEXA_TRACE_CALL(this, "SetPositions", "%s, 0x%lX, %s, 0x%lX", vexa::TracePosition(pCurrent).c_str(),
                  static_cast<unsigned long>(CurrentFlags), vexa::TracePosition(pStop).c_str(),
                  static_cast<unsigned long>(StopFlags));
  return vexa::Traced(this, "SetPositions", [&]() -> HRESULT {
    {
      CAutoLock lock(&seekingLock);
      positions.BeginSetPositions();
    }
    return CSourceSeeking::SetPositions(pCurrent, CurrentFlags, pStop, StopFlags);
  });
}

HRESULT CSplitterOutputPin::ChangeStart() {
  {
    CAutoLock lock(&seekingLock);
    if (!positions.StartChanged(m_rtStart.m_time, m_rtStop, m_rtDuration)) return S_OK;
  }
  SeekReader();
  return S_OK;
}

HRESULT CSplitterOutputPin::ChangeStop() {
  {
    CAutoLock lock(&seekingLock);
    positions.StopChanged(m_rtStart.m_time, m_rtStop.m_time, m_rtDuration);
  }
  SeekReader();
  return S_OK;
}

HRESULT CSplitterOutputPin::ChangeRate() {
  { CAutoLock lock(&seekingLock); }
  SeekReader();
  return S_OK;
}

void CSplitterOutputPin::SeekReader() {
  if (FirstConnectedPin() != this) return;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  {
    CAutoLock lock(&seekingLock);
    start = m_rtStart;
    stop = m_rtStop;
  }
  VEXA_TRACE("seek to %lld, stop %lld", static_cast<long long>(start), static_cast<long long>(stop));
  Reader().SeekTo(start, stop);
}

// ---- Helpers ----

CMatroskaReader& CSplitterOutputPin::Reader() { return filter.Reader(); }

IFrameSource& CSplitterOutputPin::Frames() { return filter.Reader(); }

bool CSplitterOutputPin::ResumeTime(REFERENCE_TIME* time) {
  if (delivered == 0 || endOfStreamSent != 0) return false;
  // Sample times carry the track's time scale; the reader's times do not.
  const double unscaled = static_cast<double>(lastDeliveredTime) / blocks.Timing().trackScale;
  *time = media_time::NsToReferenceTime(unscaled * 100.0).value_or(0);
  return true;
}

FormatInput CSplitterOutputPin::MakeInput() {
  FormatInput in = FormatInput::FromTrack(track);
  const std::span<const uint8_t> codecPrivate = blocks.Decoder().CodecPrivate();
  in.codecPrivate = codecPrivate.empty() ? nullptr : codecPrivate.data();
  in.codecPrivateSize = static_cast<ULONG>(codecPrivate.size());
  in.readFirstFrame = [this](std::vector<BYTE>& frame) { return ReadFirstFrame(frame); };
  const MatroskaFile& file = Reader().File();
  in.segmentDurationNs = static_cast<double>(
      media_time::DurationNs(file.SegmentRecord().info.Duration.AsDouble(), file.TimecodeScale())
          .value_or(0));
  return in;
}

size_t CSplitterOutputPin::SampleCapacity() {
  ALLOCATOR_PROPERTIES properties{};
  if (m_pAllocator == nullptr || FAILED(m_pAllocator->GetProperties(&properties)) || properties.cbBuffer <= 0)
    return kMaxInflatedFrameSize;
  return static_cast<size_t>(properties.cbBuffer);
}

bool CSplitterOutputPin::ReadFirstFrame(std::vector<BYTE>& frame) {
  return Reader().ReadFirstFrame(track.TrackNumber.value, frame) && blocks.Decoder().DecodeInPlace(frame);
}

HRESULT CSplitterOutputPin::ReadWholeFrame(const PendingFrame& frame, std::vector<BYTE>& bytes, size_t limit) {
  return ReadResult(blocks.ReadWholeFrame(Frames(), frame, bytes, limit));
}
