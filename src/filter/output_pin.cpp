#include "filter/output_pin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "demux/media_time.h"
#include "demux/reader.h"
#include "filter/splitter.h"
#include "platform/trace.h"

namespace {

constexpr WCHAR kSeekingName[] = OLESTR("Matroska Source Seeking");
constexpr WCHAR kStreamIdProperty[] = OLESTR("stream_id");
// What delivery left out of damaged data, for the whole file: malformed blocks dropped,
// unreadable stretches passed over and their bytes, and why the rest was given up (0: it was
// not; else the reader's ClusterDamage::GiveUp) with the byte where that happened.
constexpr WCHAR kSkippedBlocksProperty[] = OLESTR("skipped_blocks");
constexpr WCHAR kResyncedGapsProperty[] = OLESTR("resynced_gaps");
constexpr WCHAR kSkippedBytesProperty[] = OLESTR("skipped_bytes");
constexpr WCHAR kDamageEndProperty[] = OLESTR("damage_end");
constexpr WCHAR kDamageEndAtProperty[] = OLESTR("damage_end_at");
constexpr REFERENCE_TIME kNoStop = 0x7FFFFFFFFFFFFFFF;
// Downstream filters followed at most when looking for a pin's renderer.
constexpr int kMaxChainLength = 64;

bool EqualsIgnoringCase(const WCHAR* a, const WCHAR* b) {
  auto lower = [](WCHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c; };
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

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

CSplitterOutputPin::CSplitterOutputPin(HRESULT* phr, splitter* owner, LPCWSTR name,
                                       const TrackEntry& trackEntry)
    : CSourceStream(nullptr, phr, owner, name),
      CSourceSeeking(kSeekingName, nullptr, phr, &seekingLock),
      filter(*owner),
      track(trackEntry) {
  const TrackCoding coding = TrackCodingOf(track);
  frameCoding = coding.frames;
  const FormatInput stored = FormatInput::FromTrack(track);
  codecPrivate = stored.codecPrivate;
  codecPrivateSize = stored.codecPrivateSize;
  avgTimePerFrame = stored.avgTimePerFrame;
  defaultDuration = stored.avgTimePerFrame;
  headerStripping = stored.headerStripping ? 1 : 0;
  strippedHeader = stored.strippedHeader;
  strippedHeaderSize = stored.strippedHeaderSize;
  frameSteps = coding.frameSteps;
  if (!coding.privateSteps.empty()) {
    codecPrivate = nullptr;
    codecPrivateSize = 0;
    // A CodecPrivate that does not decode, or decodes to more than any real one, is as good
    // as none.
    inflatedCodecPrivate = track.CodecPrivate.value;
    if (DecodeSteps(coding.privateSteps, inflatedCodecPrivate, kMaxDecodedCodecPrivateSize) != InflateResult::kOk)
      std::vector<BYTE>().swap(inflatedCodecPrivate);
    // Kept for the pin's life: hold no more than the inflated bytes.
    inflatedCodecPrivate.shrink_to_fit();
    if (!inflatedCodecPrivate.empty()) {
      codecPrivate = inflatedCodecPrivate.data();
      codecPrivateSize = static_cast<ULONG>(inflatedCodecPrivate.size());
    }
  }
  trackTimecodeScale = track.TrackTimecodeScaleOrDefault();
  if (!std::isfinite(trackTimecodeScale) || trackTimecodeScale <= 0.0) trackTimecodeScale = 1.0;
  timecodeScale = Reader().File().TimecodeScale();
  defaultDurationNs = track.DefaultDuration.value > static_cast<uint64_t>(media_time::kMax)
                          ? media_time::kMax
                          : static_cast<int64_t>(track.DefaultDuration.value);

  const REFERENCE_TIME duration = Reader().ComputeDuration();
  m_rtDuration = duration;
  m_rtStart = 0;
  m_rtStop = duration > 0 ? duration : kNoStop;
  // One block's frames at most.
  pendingFrames.reserve(kMaxLaceCount + 1);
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
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CSplitterOutputPin::NonDelegatingAddRef() {
  return CSourceStream::NonDelegatingAddRef();
}

ULONG STDMETHODCALLTYPE CSplitterOutputPin::NonDelegatingRelease() {
  return CSourceStream::NonDelegatingRelease();
}

// ---- IPropertyBag ----

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                                   IErrorLog* /*pErrorLog*/) {
  CheckPointer(pszPropName, E_POINTER);
  CheckPointer(pVar, E_POINTER);
  VARIANT value;
  VariantInit(&value);
  const ClusterDamage& damage = Reader().Damage();
  const auto count = [](uint64_t n) { return static_cast<ULONG>(std::min<uint64_t>(n, 0xFFFFFFFF)); };
  if (EqualsIgnoringCase(pszPropName, kStreamIdProperty)) {
    value.vt = VT_UI4;
    value.ulVal = static_cast<ULONG>(track.TrackNumber.value);
  } else if (EqualsIgnoringCase(pszPropName, kSkippedBlocksProperty)) {
    value.vt = VT_UI4;
    value.ulVal = count(damage.skippedBlocks);
  } else if (EqualsIgnoringCase(pszPropName, kResyncedGapsProperty)) {
    value.vt = VT_UI4;
    value.ulVal = count(damage.resyncedGaps);
  } else if (EqualsIgnoringCase(pszPropName, kSkippedBytesProperty)) {
    value.vt = VT_UI8;
    value.ullVal = damage.skippedBytes;
  } else if (EqualsIgnoringCase(pszPropName, kDamageEndProperty)) {
    value.vt = VT_UI4;
    value.ulVal = damage.giveUp;
  } else if (EqualsIgnoringCase(pszPropName, kDamageEndAtProperty)) {
    value.vt = VT_UI8;
    value.ullVal = damage.giveUpPosition;
  } else {
    return E_INVALIDARG;
  }
  const HRESULT hr =
      pVar->vt == VT_EMPTY ? VariantCopy(pVar, &value) : VariantChangeType(pVar, &value, 0, pVar->vt);
  return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::Write(LPCOLESTR /*pszPropName*/, VARIANT* /*pVar*/) {
  return E_FAIL;
}

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
  return E_FAIL;
}

// ---- CBaseOutputPin ----

HRESULT CSplitterOutputPin::Active() {
  pendingFrames.clear();
  atEnd = 0;
  awaitingSegment = 0;
  endOfStreamSent = 0;
  delivered = 0;
  segmentStart = Reader().StartTime();
  playStart = Reader().StartTime();
  WatchBufferReleases();
  return CSourceStream::Active();
}

HRESULT CSplitterOutputPin::Inactive() {
  atEnd = 1;
  const HRESULT hr = CSourceStream::Inactive();
  StopWatchingBufferReleases();
  return hr;
}

// ---- Buffer releases ----

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::ReleaseNotify::QueryInterface(REFIID riid, void** ppv) {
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
ULONG STDMETHODCALLTYPE CSplitterOutputPin::ReleaseNotify::AddRef() { return pin.AddRef(); }
ULONG STDMETHODCALLTYPE CSplitterOutputPin::ReleaseNotify::Release() { return pin.Release(); }

HRESULT STDMETHODCALLTYPE CSplitterOutputPin::ReleaseNotify::NotifyRelease() {
  // Only a pin that waits is woken: a release costs nothing more in the steady state.
  if (pin.waitingForBuffer) pin.bufferEvent.Set();
  return S_OK;
}

void CSplitterOutputPin::WatchBufferReleases() {
  StopWatchingBufferReleases();
  if (m_pAllocator == nullptr) return;
  IMemAllocatorCallbackTemp* callback = nullptr;
  if (FAILED(
          m_pAllocator->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&callback))) ||
      callback == nullptr)
    return;
  if (SUCCEEDED(callback->SetNotify(&releaseNotify))) {
    watchedAllocator.Attach(callback);
  } else {
    callback->Release();
  }
}

void CSplitterOutputPin::StopWatchingBufferReleases() {
  if (watchedAllocator == nullptr) return;
  watchedAllocator->SetNotify(nullptr);
  watchedAllocator = nullptr;
}

void CSplitterOutputPin::WakeBufferWait() { bufferEvent.Set(); }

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

HRESULT CSplitterOutputPin::RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request, LONG count,
                                           LONG size) {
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
  pSample->SetDiscontinuity(discontinuityPending.exchange(0) != 0 ? TRUE : FALSE);
  const HRESULT hr = CSourceStream::Deliver(pSample);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (hr == S_OK && SUCCEEDED(pSample->GetTime(&start, &stop))) {
    lastDeliveredTime = media_time::Add(start, segmentStart);
    delivered = 1;
  }
  return hr;
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
  CAutoLock lock(&pinLock);
  if (atEnd != 0) return S_OK;
  // Between the end of a flush and the new segment that follows it nothing of the old stream
  // may go downstream: this is the worker ending the stream a seek has just flushed.
  if (awaitingSegment != 0) return S_OK;
  if (!pendingFrames.empty()) {
    StampBlock(nullptr, 0, true);
    if (!PendingBlockPastStop()) DeliverBlock();
    pendingFrames.clear();
    awaitingCluster = 1;
    entryIndex = 0;
    Reader().Pool().ReleaseCluster(this);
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

void CSplitterOutputPin::ClustersChanged() { clusterEvent.Set(); }

void CSplitterOutputPin::SetPlayStart(REFERENCE_TIME start) { playStart = start; }

bool CSplitterOutputPin::IsPreroll(REFERENCE_TIME start) const {
  const REFERENCE_TIME playFrom = playStart - segmentStart;
  return start < (playFrom > 0 ? playFrom : 0);
}

// ---- Delivery ----

HRESULT CSplitterOutputPin::FillBuffer(IMediaSample* /*pSample*/) { return E_NOTIMPL; }

HRESULT CSplitterOutputPin::DoBufferProcessingLoop() {
  CMatroskaReader& reader = Reader();
  ClusterPool& pool = reader.Pool();
  clusterCounter = 0;
  {
    CAutoLock lock(&pinLock);
    entryIndex = 0;
    gapSeen = false;
    pendingFrames.clear();
  }
  // The cluster in which the first block at or after the stop was met, once it was: frames are
  // stored in decoding order, so frames before the stop (B-frames) may still follow it there or
  // in the next cluster.
  std::optional<ULONG> stopCluster;
  OnThreadStartPlay();

  Command command = CMD_INIT;
  for (;;) {
    bool noMoreClusters = false;
    ClusterBuffer* cluster = pool.FindCluster(clusterCounter, &noMoreClusters);
    const bool commandWaiting = CheckRequest(&command) != FALSE;
    if (cluster == nullptr && !commandWaiting) {
      if (noMoreClusters) return DeliverEndOfStream();
      // End of stream already passed on by the worker (its seek found nothing to play).
      if (atEnd != 0) return S_OK;
      // Nothing yet: wait for the worker to publish (or end the data) or for a command. After
      // a stop's or seek's abort the lookup finds nothing at once, and the command follows.
      const HANDLE events[] = {clusterEvent, GetRequestHandle()};
      WaitForMultipleObjects(2, events, FALSE, INFINITE);
      continue;
    }
    if (cluster != nullptr) {
      awaitingCluster = 0;
      if (!Selected() && !commandWaiting) {
        // Not chosen in its group: with the segment announced (the first cluster comes after
        // it), the pin ends its stream at once, and the others no longer wait for it.
        entryIndex = 0;
        pool.ReleaseCluster(this);
        return DeliverEndOfStream();
      }
      while (!CheckRequest(&command) && !CollectBlock(cluster)) {
        StampBlock(cluster, entryIndex, false);
        if (PendingBlockPastStop()) {
          pendingFrames.clear();
          if (!stopCluster) stopCluster = clusterCounter.load();
          continue;
        }
        const HRESULT hr = DeliverBlock();
        pendingFrames.clear();
        if (hr == S_FALSE) {
          if (pool.Aborted()) return S_OK;
          return DeliverEndOfStream();
        }
        // Downstream has stopped, or this filter is stopping: a stop command is on its way.
        // Walking on would only drop the following blocks and move the reader's position past
        // what was delivered.
        if (hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED || (hr == E_ABORT && reader.Stopping()))
          return S_OK;
        // Any other failure drops this block only.
      }
      if (!CheckRequest(&command)) {
        // The cluster is used up; past the one after the stop's, nothing before the stop comes.
        const bool pastStop = stopCluster && clusterCounter > *stopCluster;
        awaitingCluster = 1;
        entryIndex = 0;
        pool.ReleaseCluster(this);
        if (pastStop) return DeliverEndOfStream();
        continue;
      }
    }
    if (command == CMD_STOP) break;
    // The block in hand stays: the loop goes on where it was.
    Reply(static_cast<DWORD>(command == CMD_RUN || command == CMD_PAUSE ? S_OK : E_UNEXPECTED));
  }

  // The worker may be ending the stream on this pin right now (a seek that came as the data
  // ended): the block in hand is its or ours, not both.
  CAutoLock lock(&pinLock);
  awaitingCluster = 1;
  entryIndex = 0;
  pool.ReleaseCluster(this);
  pendingFrames.clear();
  return S_FALSE;
}

bool CSplitterOutputPin::CollectBlock(ClusterBuffer* cluster) {
  if (cluster == nullptr) return true;
  const size_t count = cluster->frames.size();
  // A cluster that is used up has nothing more; a block in hand waits for the next cluster.
  while (entryIndex < count) {
    const FrameEntry& entry = cluster->frames[entryIndex];
    if (!cluster->gaps.empty() &&
        std::find(cluster->gaps.begin(), cluster->gaps.end(), entryIndex) != cluster->gaps.end())
      gapSeen = true;
    if (entry.trackNumber() == track.TrackNumber.value) {
      if (entry.Has(FrameEntry::BlockStartFlag) && !pendingFrames.empty()) return false;
      if (pendingFrames.empty()) pendingBytes = cluster->bytes;
      PendingFrame frame;
      static_cast<FrameEntry&>(frame) = entry;
      frame.clusterTimecode = cluster->clusterTimecode;
      frame.afterGap = gapSeen && pendingFrames.empty();
      if (frame.afterGap) gapSeen = false;
      pendingFrames.push_back(frame);
      Reader().ReportFrameTime(this, cluster->clusterTimecode, entry.relativeTimecode);
    }
    ++entryIndex;
  }
  return true;
}

int64_t CSplitterOutputPin::TicksToNs(int64_t ticks) const {
  return media_time::TicksToNs(ticks, timecodeScale, trackTimecodeScale);
}

void CSplitterOutputPin::StampBlock(ClusterBuffer* cluster, ULONG index, bool atEndOfStream) {
  namespace mt = media_time;
  const size_t k = pendingFrames.size();
  if (k == 0) return;
  // Against the segment this pin announced: a seek moves the reader's start before the flush
  // that ends the delivery of the old segment, whose frames keep their times.
  const REFERENCE_TIME startTime = segmentStart;
  PendingFrame& first = pendingFrames.front();
  const PendingFrame& last = pendingFrames.back();
  const bool haveNext = !atEndOfStream && cluster != nullptr && index < cluster->frames.size();
  // Times are worked out in ns and rounded to 100 ns once, each on its own, so that rounding
  // does not add up along a block or a stream.
  auto timeNs = [&](int64_t clusterTimecode, int64_t relative) {
    return TicksToNs(mt::FrameTicks(static_cast<uint64_t>(clusterTimecode < 0 ? 0 : clusterTimecode), relative));
  };
  auto durationNs = [&](uint64_t ticks) {
    return TicksToNs(ticks > static_cast<uint64_t>(mt::kMax) ? mt::kMax : static_cast<int64_t>(ticks));
  };
  auto nextNs = [&] { return timeNs(cluster->clusterTimecode, cluster->frames[index].relativeTimecode); };
  const int64_t baseNs = timeNs(first.clusterTimecode, first.relativeTimecode);
  const REFERENCE_TIME base = mt::NsToReferenceTime(baseNs);

  if (k == 1) {
    REFERENCE_TIME stop = kNoStop;
    if (first.blockDuration != 0) {
      stop = mt::NsToReferenceTime(mt::Add(baseNs, durationNs(first.blockDuration)));
    } else if (defaultDurationNs != 0) {
      stop = mt::NsToReferenceTime(mt::Add(baseNs, defaultDurationNs));
    } else if (haveNext) {
      stop = mt::NsToReferenceTime(nextNs());
    }
    if (stop != kNoStop && stop <= base) stop = mt::Add(base, 1);
    first.start = mt::Sub(base, startTime);
    first.stop = stop == kNoStop ? kNoStop : mt::Sub(stop, startTime);
    return;
  }

  // A laced block: only the first frame carries the block's time; the frames share the
  // block's duration evenly. BlockDuration is the duration of the whole block.
  double stepNs = 0;
  if (last.blockDuration != 0) {
    stepNs = static_cast<double>(durationNs(last.blockDuration)) / static_cast<double>(k);
  } else if (defaultDurationNs != 0) {
    stepNs = static_cast<double>(defaultDurationNs);
  } else if (haveNext) {
    stepNs = (static_cast<double>(nextNs()) - static_cast<double>(baseNs)) / static_cast<double>(k);
  }
  if (!(stepNs > 0)) stepNs = 0;
  // Frame i starts i steps after the block, in ns, rounded on its own.
  auto frameTime = [&](size_t i) {
    const std::optional<int64_t> offset = mt::NsToReferenceTime(stepNs * static_cast<double>(i));
    return mt::Add(base, offset.value_or(mt::kMax));
  };
  for (size_t i = 0; i < k; ++i) {
    PendingFrame& frame = pendingFrames[i];
    frame.start = mt::Sub(frameTime(i), startTime);
    frame.stop = stepNs == 0 ? kNoStop : mt::Sub(frameTime(i + 1), startTime);
  }
}

bool CSplitterOutputPin::PendingBlockPastStop() {
  if (pendingFrames.empty()) return false;
  const REFERENCE_TIME stop = Reader().StopTime();
  if (stop >= m_rtDuration) return false;
  return pendingFrames.front().start >= media_time::Sub(stop, segmentStart);
}

HRESULT CSplitterOutputPin::DeliverBlock() {
  // All samples of a batch are held at once before any is delivered, so a batch must not ask
  // for more buffers than the allocator has.
  size_t batch = kMaxBatch;
  const LONG granted = grantedBuffers;
  if (granted > 0 && static_cast<size_t>(granted) < batch) batch = static_cast<size_t>(granted);
  HRESULT hr = S_OK;
  for (size_t first = 0; first < pendingFrames.size() && hr == S_OK; first += batch) {
    const size_t count = pendingFrames.size() - first < batch ? pendingFrames.size() - first : batch;
    hr = DeliverBatch(first, count);
  }
  return hr;
}

HRESULT CSplitterOutputPin::DeliverBatch(size_t first, size_t count) {
  CMatroskaReader& reader = Reader();
  IMediaSample* samples[kMaxBatch] = {};
  size_t obtained = 0;
  auto releaseAll = [&] {
    for (size_t i = 0; i < obtained; ++i) samples[i]->Release();
  };

  for (size_t i = 0; i < count; ++i) {
    const PendingFrame& frame = pendingFrames[first + i];
    if (reader.Stopping()) {
      releaseAll();
      return E_ABORT;
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = ObtainSample(&sample);
    if (FAILED(hr) || sample == nullptr) {
      releaseAll();
      return FAILED(hr) ? hr : E_FAIL;
    }
    samples[obtained++] = sample;
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) {
      releaseAll();
      return hr;
    }
    const long size = sample->GetSize();
    if (size < 0 || static_cast<uint64_t>(size) < strippedHeaderSize) {
      releaseAll();
      return E_OUTOFMEMORY;
    }
    if (headerStripping != 0 && strippedHeaderSize != 0)
      std::memcpy(buffer, strippedHeader, strippedHeaderSize);
    ULONG read = 0;
    hr = ReadFrame(frame, buffer + strippedHeaderSize, static_cast<ULONG>(size) - strippedHeaderSize, &read);
    if (FAILED(hr)) {
      releaseAll();
      return hr;
    }
    PrepareSampleData(buffer, strippedHeaderSize + read);
    REFERENCE_TIME start = frame.start;
    REFERENCE_TIME stop = frame.stop;
    sample->SetTime(&start, stop == kNoStop ? nullptr : &stop);
    sample->SetActualDataLength(static_cast<long>(strippedHeaderSize + read));
    sample->SetPreroll(IsPreroll(start) ? TRUE : FALSE);
    if (frame.syncPoint()) sample->SetSyncPoint(TRUE);
    sample->SetMediaTime(nullptr, nullptr);
  }

  for (size_t i = 0; i < obtained; ++i) {
    if (reader.Stopping()) {
      releaseAll();
      return E_ABORT;
    }
    if (pendingFrames[first + i].afterGap) discontinuityPending = 1;
    const HRESULT hr = Deliver(samples[i]);
    if (hr != S_OK) {
      releaseAll();
      return hr;
    }
  }
  releaseAll();
  return S_OK;
}

HRESULT CSplitterOutputPin::ObtainSample(IMediaSample** ppSample) {
  CheckPointer(ppSample, E_POINTER);
  for (;;) {
    HRESULT hr = GetDeliveryBuffer(ppSample, nullptr, nullptr, AM_GBF_NOWAIT);
    if (hr != VFW_E_TIMEOUT) return hr;
    DetectCannotCue();
    // An allocator that tells of every release lets the wait end with the release (or a
    // command). Not running, the wait is cut short to look again for a pause that cannot
    // complete, which nothing signals. With a command waiting, or with an allocator that tells
    // nothing, the wait is a short poll.
    FILTER_STATE state = State_Stopped;
    const bool running = filter.GetState(0, &state) == S_OK && state == State_Running;
    if (watchedAllocator != nullptr && !CheckRequest(nullptr)) {
      waitingForBuffer = true;
      // A release after the first try and before the flag was set would wake nobody: try once
      // more now that releases set the event.
      hr = GetDeliveryBuffer(ppSample, nullptr, nullptr, AM_GBF_NOWAIT);
      if (hr != VFW_E_TIMEOUT) {
        waitingForBuffer = false;
        return hr;
      }
      const HANDLE events[] = {bufferEvent, GetRequestHandle()};
      WaitForMultipleObjects(2, events, FALSE, running ? INFINITE : kCannotCueCheckMs);
      waitingForBuffer = false;
    } else {
      Sleep(kBufferPollMs);
    }
  }
}

void CSplitterOutputPin::DetectCannotCue() {
  FILTER_STATE state = State_Stopped;
  if (filter.GetState(0, &state) != S_OK || state == State_Running) return;
  const int pins = filter.OutputCount();
  for (int i = 0; i < pins; ++i) {
    CSplitterOutputPin* other = filter.OutputAt(i);
    if (other == nullptr || other == this || !other->ConnectionExists() || other->AtEnd() ||
        !other->AwaitingCluster())
      continue;
    HRESULT mine = E_FAIL;
    FILTER_STATE myState = State_Stopped;
    HRESULT theirs = E_FAIL;
    FILTER_STATE theirState = State_Stopped;
    if (!RendererState(this, &mine, &myState) || !RendererState(other, &theirs, &theirState)) continue;
    if (mine == S_OK && myState == State_Paused && theirs == VFW_S_STATE_INTERMEDIATE) {
      filter.SetCannotCue();
      return;
    }
  }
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
  {
    CAutoLock lock(&seekingLock);
    stopSeekDone = false;
  }
  return CSourceSeeking::SetPositions(pCurrent, CurrentFlags, pStop, StopFlags);
}

HRESULT CSplitterOutputPin::ChangeStart() {
  {
    CAutoLock lock(&seekingLock);
    if (m_rtStart > m_rtDuration) m_rtStart = m_rtDuration;
    // The stop half of this same SetPositions has just moved the reader to these positions.
    const bool done =
        stopSeekDone && !(lastStart == 0 && lastStop == 0) && m_rtStart == lastStart && m_rtStop == lastStop;
    stopSeekDone = false;
    if (done) return S_OK;
  }
  SeekReader();
  return S_OK;
}

HRESULT CSplitterOutputPin::ChangeStop() {
  {
    CAutoLock lock(&seekingLock);
    if (m_rtStart > m_rtDuration) m_rtStart = m_rtDuration;
    if (m_rtStop > m_rtDuration) m_rtStop = m_rtDuration;
    lastStart = m_rtStart;
    lastStop = m_rtStop;
    stopSeekDone = true;
  }
  SeekReader();
  return S_OK;
}

HRESULT CSplitterOutputPin::ChangeRate() {
  { CAutoLock lock(&seekingLock); }
  SeekReader();
  return S_OK;
}

HRESULT CSplitterOutputPin::SeekReader() {
  if (FirstConnectedPin() != this) return S_OK;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  {
    CAutoLock lock(&seekingLock);
    start = m_rtStart;
    stop = m_rtStop;
  }
  VEXA_TRACE("seek to %lld, stop %lld", static_cast<long long>(start), static_cast<long long>(stop));
  return Reader().SeekTo(start, stop);
}

// ---- Helpers ----

CMatroskaReader& CSplitterOutputPin::Reader() { return filter.Reader(); }

IFrameSource& CSplitterOutputPin::Frames() { return filter.Reader(); }

bool CSplitterOutputPin::ResumeTime(REFERENCE_TIME* time) {
  if (delivered == 0 || endOfStreamSent != 0) return false;
  // Sample times carry the track's time scale; the reader's times do not.
  const double unscaled = static_cast<double>(lastDeliveredTime) / trackTimecodeScale;
  *time = media_time::NsToReferenceTime(unscaled * 100.0).value_or(0);
  return true;
}

FormatInput CSplitterOutputPin::Input() {
  FormatInput in;
  in.track = &track;
  in.codecPrivate = codecPrivate;
  in.codecPrivateSize = codecPrivateSize;
  in.avgTimePerFrame = avgTimePerFrame;
  in.headerStripping = headerStripping != 0;
  in.strippedHeader = strippedHeader;
  in.strippedHeaderSize = strippedHeaderSize;
  in.readFirstFrame = [this](std::vector<BYTE>& frame) { return ReadFirstFrame(frame); };
  const MatroskaFile& file = Reader().File();
  in.segmentDurationNs = static_cast<double>(
      media_time::DurationNs(file.SegmentRecord().info.Duration.AsDouble(), file.TimecodeScale()).value_or(0));
  return in;
}

size_t CSplitterOutputPin::SampleCapacity() {
  ALLOCATOR_PROPERTIES properties{};
  if (m_pAllocator == nullptr || FAILED(m_pAllocator->GetProperties(&properties)) || properties.cbBuffer <= 0)
    return kMaxInflatedFrameSize;
  return static_cast<size_t>(properties.cbBuffer);
}

bool CSplitterOutputPin::Decoded() const {
  return frameCoding == FrameCoding::kZlib || frameCoding == FrameCoding::kChained;
}

bool CSplitterOutputPin::ReadFirstFrame(std::vector<BYTE>& frame) {
  if (!Reader().ReadFirstFrame(track.TrackNumber.value, frame)) return false;
  if (!Decoded()) return true;
  return DecodeSteps(frameSteps, frame, kMaxInflatedFrameSize) == InflateResult::kOk;
}

HRESULT CSplitterOutputPin::ReadStoredFrame(const FrameEntry& frame) {
  // A stored frame larger than anything may inflate to is not read at all.
  if (frame.frameSize > kMaxInflatedFrameSize) return E_FAIL;
  return Frames().ReadFrameBytes(frame, storedFrame, pendingBytes.get()) ? S_OK : E_FAIL;
}

HRESULT CSplitterOutputPin::DecodeFrameInto(const FrameEntry& frame, BYTE* buffer, size_t room, size_t* length) {
  *length = 0;
  HRESULT hr = ReadStoredFrame(frame);
  if (FAILED(hr)) return hr;
  // Every step but the last into storedFrame, the last straight into the buffer.
  const std::span<const DecodeStep> leading(frameSteps.data(), frameSteps.size() - 1);
  if (!leading.empty() && DecodeSteps(leading, storedFrame, kMaxInflatedFrameSize) != InflateResult::kOk)
    return E_FAIL;
  const size_t capacity = std::min<size_t>(room, kMaxInflatedFrameSize);
  switch (DecodeLastStepInto(frameSteps.back(), storedFrame.data(), storedFrame.size(), buffer, capacity, length)) {
    case InflateResult::kOk:
      return S_OK;
    case InflateResult::kTooLarge:
      // Past the room but within the bound: the buffer is too small, as for a stored frame.
      return capacity < kMaxInflatedFrameSize ? E_OUTOFMEMORY : E_FAIL;
    case InflateResult::kMalformed:
      break;
  }
  return E_FAIL;
}

HRESULT CSplitterOutputPin::ReadFrame(const FrameEntry& frame, BYTE* buffer, ULONG room, ULONG* length) {
  *length = 0;
  if (!Decoded()) {
    if (frame.frameSize > room) return E_OUTOFMEMORY;
    const ULONG read = Frames().ReadFrame(frame, buffer, pendingBytes.get());
    if (read == 0) return E_FAIL;
    *length = read;
    return S_OK;
  }
  size_t produced = 0;
  const HRESULT hr = DecodeFrameInto(frame, buffer, room, &produced);
  if (SUCCEEDED(hr)) *length = static_cast<ULONG>(produced);
  return hr;
}

HRESULT CSplitterOutputPin::ReadWholeFrame(const FrameEntry& frame, std::vector<BYTE>& bytes, size_t limit) {
  if (!Decoded()) {
    if (frame.frameSize > limit) return E_OUTOFMEMORY;
    return Frames().ReadFrameBytes(frame, bytes, pendingBytes.get()) ? S_OK : E_FAIL;
  }
  // Decoded up to the limit only: a frame that would grow past it fails before anything of a
  // bomb's size is held.
  bytes.resize(std::min(limit, kMaxInflatedFrameSize));
  size_t produced = 0;
  const HRESULT hr = DecodeFrameInto(frame, bytes.data(), bytes.size(), &produced);
  bytes.resize(SUCCEEDED(hr) ? produced : 0);
  return hr;
}
