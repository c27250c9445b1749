#include "demux/reader.h"

#include "demux/seeking.h"

#include <limits>

CMatroskaReader::CMatroskaReader(IReaderHost& host) : filter(host) {
  for (ClusterBuffer& record : pool) freeQueue.push_back(&record);
  freeEvent.Set();
  allReturnedEvent.Reset();
  endOfStreamIdle.Set();
  lockHooks.lock = &CMatroskaReader::EnterSource;
  lockHooks.unlock = &CMatroskaReader::LeaveSource;
  lockHooks.user = this;
}

CMatroskaReader::~CMatroskaReader() {
  // The worker goes first: it may be filling a record or calling the pins.
  {
    CAutoLock lock(&readerLock);
    EndWorker();
  }
  {
    CAutoLock filled(&filledLock);
    CAutoLock free(&freeLock);
    filledQueue.clear();
    freeQueue.clear();
  }
  file.CloseFile();
  CloseSource();
}

void CMatroskaReader::EnterSource(void* user) { static_cast<CMatroskaReader*>(user)->sourceLock.Lock(); }
void CMatroskaReader::LeaveSource(void* user) { static_cast<CMatroskaReader*>(user)->sourceLock.Unlock(); }

bool CMatroskaReader::OpenFile() { return file.OpenFile(this, &lockHooks); }

void CMatroskaReader::Close() {
  Stop();
  file.CloseFile();
  CloseSource();
}

bool CMatroskaReader::ReadFirstFrame(ULONGLONG trackNumber, std::vector<BYTE>& frame) {
  frame.clear();
  FrameList frames;
  frames.reserve(MatroskaFile::kFrameListReserve);
  ClusterReadState state(frames);
  if (!Seeker(file).LocateStart(0, state)) return false;
  if ((trackNumber >> 32) != 0) return false;

  const FrameEntry* first = nullptr;
  for (const FrameEntry& entry : frames) {
    if (entry.trackNumber() == static_cast<uint32_t>(trackNumber)) {
      first = &entry;
      break;
    }
  }
  return first != nullptr && ReadFrameBytes(*first, frame);
}

bool CMatroskaReader::ReadFrameBytes(const FrameEntry& entry, std::vector<BYTE>& bytes, const ClusterBytes* held) {
  bytes.clear();
  // A size that no read can deliver is refused before anything is allocated.
  if (entry.frameSize == 0 || entry.frameSize > std::numeric_limits<ULONG>::max() ||
      entry.frameSize > static_cast<uint64_t>(Length())) {
    return false;
  }
  const auto size = static_cast<ULONG>(entry.frameSize);
  if (const uint8_t* inMemory = held != nullptr ? held->Find(entry.framePosition, size) : nullptr) {
    bytes.assign(inMemory, inMemory + size);
    return true;
  }
  bytes.resize(size);
  // A short read would pass a truncated frame on as a whole one.
  if (file.input.ReadAt(bytes.data(), size, entry.framePosition) != size) {
    bytes.clear();
    return false;
  }
  return true;
}

// --- Pool ---------------------------------------------------------------------------------------

bool CMatroskaReader::WaitForFreeBuffer() {
  const HANDLE events[] = {freeEvent, abortEvent};
  WaitForMultipleObjects(2, events, FALSE, INFINITE);
  // Nothing is reused while a stop or seek is on its way: a pin that the filter's stop has
  // already marked at end may still be reading a record the other pins have released.
  return !abortEvent.Check();
}

ClusterBuffer* CMatroskaReader::PeekFreeBuffer() {
  if (!WaitForFreeBuffer()) return nullptr;
  CAutoLock lock(&freeLock);
  // freeEvent is set exactly while freeQueue is not empty.
  if (freeQueue.empty()) return nullptr;
  ClusterBuffer* record = freeQueue.front();
  record->sequenceId = -1;
  record->clusterTimecode = ClusterBuffer::kUnsetTimecode;
  record->frames.clear();
  return record;
}

ClusterBuffer* CMatroskaReader::TakeFreeBuffer() {
  if (!WaitForFreeBuffer()) return nullptr;
  CAutoLock lock(&freeLock);
  if (freeQueue.empty()) return nullptr;
  ClusterBuffer* record = freeQueue.front();
  freeQueue.pop_front();
  if (freeQueue.empty()) freeEvent.Reset();
  allReturnedEvent.Reset();
  return record;
}

void CMatroskaReader::PublishBuffer(ClusterBuffer* record) {
  {
    CAutoLock lock(&filledLock);
    filledQueue.push_back(record);
    filledEvent.Set();
    allReturnedEvent.Reset();
  }
  WakePins();
}

void CMatroskaReader::WakePins() {
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) filter.OutputPin(i)->ClustersChanged();
}

void CMatroskaReader::ResetPool() {
  CAutoLock filled(&filledLock);
  CAutoLock free(&freeLock);
  for (ClusterBuffer* record : filledQueue) freeQueue.push_back(record);
  filledQueue.clear();
  filledEvent.Reset();
  freeEvent.Set();
  allReturnedEvent.Reset();
  // Counters restart with the numbering. A pin resets its own counter only once its delivery
  // loop has started, which may be after another pin has finished the first new cluster: that
  // pin must not see the old value and take the cluster for released by everybody.
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) filter.OutputPin(i)->SetClusterCounter(0);
}

void CMatroskaReader::SetEndOfData(bool ended) {
  {
    CAutoLock lock(&filledLock);
    endOfData = ended ? 1 : 0;
  }
  if (ended) WakePins();
}

ClusterBuffer* CMatroskaReader::FindCluster(ULONG id, bool* noMoreClusters) {
  if (noMoreClusters != nullptr) *noMoreClusters = false;
  const HANDLE events[] = {filledEvent, abortEvent};
  WaitForMultipleObjects(2, events, FALSE, INFINITE);
  CAutoLock lock(&filledLock);
  for (ClusterBuffer* record : filledQueue) {
    if (static_cast<ULONG>(record->sequenceId) == id) return record;
  }
  // Read under the lock the worker publishes under, so that it covers everything published.
  if (noMoreClusters != nullptr) *noMoreClusters = endOfData != 0;
  return nullptr;
}

void CMatroskaReader::ReleaseCluster(IReaderPin* pin) {
  CAutoLock filled(&filledLock);
  // The caller is done with the cluster its counter names; the oldest cluster still needed is
  // the lowest counter among the caller and the other pins that are still working. Comparing
  // and advancing under one lock makes this exactly once per cluster, and releasing everything
  // below the lowest counter also returns what a pin that went to its end had left behind.
  ULONG needed = pin->ClusterCounter() + 1;
  pin->SetClusterCounter(needed);
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* other = filter.OutputPin(i);
    if (other == pin || !other->ConnectionExists() || other->AtEnd()) continue;
    const ULONG counter = other->ClusterCounter();
    if (counter < needed) needed = counter;
  }
  while (!filledQueue.empty() && static_cast<ULONG>(filledQueue.front()->sequenceId) < needed) {
    ClusterBuffer* record = filledQueue.front();
    filledQueue.pop_front();
    if (filledQueue.empty()) filledEvent.Reset();
    CAutoLock free(&freeLock);
    freeQueue.push_back(record);
    freeEvent.Set();
    if (freeQueue.size() == kPoolSize) allReturnedEvent.Set();
  }
}

size_t CMatroskaReader::FreeCount() {
  CAutoLock lock(&freeLock);
  return freeQueue.size();
}

size_t CMatroskaReader::FilledCount() {
  CAutoLock lock(&filledLock);
  return filledQueue.size();
}

// --- Worker control ----------------------------------------------------------------------------

bool CMatroskaReader::WorkerAlive() { return ThreadExists() && !workerLeaving; }

HRESULT CMatroskaReader::Start() {
  CAutoLock lock(&readerLock);
  if (ThreadExists()) return S_FALSE;
  duration = ComputeDuration();
  workerLeaving = false;
  if (!Create()) return E_FAIL;
  return static_cast<HRESULT>(CallWorker(READER_RUN));
}

void CMatroskaReader::EndWorker() {
  if (WorkerAlive()) {
    // The filter's stop has set abortEvent already; setting it here as well keeps a Stop
    // without it from waiting forever for a worker that waits for a free record.
    abortEvent.Set();
    CallWorker(READER_EXIT);
  }
  CAMThread::Close();
}

HRESULT CMatroskaReader::Stop() {
  CAutoLock lock(&readerLock);
  EndWorker();
  SetEndOfData(false);
  ResetPool();
  return S_OK;
}

HRESULT CMatroskaReader::SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop) {
  CAutoLock lock(&readerLock);
  const REFERENCE_TIME left = startTime;
  startTime = start;
  stopTime = stop;
  if (!WorkerAlive()) {
    file.keyframeIndex.OpenIndexedRange(left);
    return S_OK;
  }
  // The worker may be seeking through the index right now; it opens the range itself.
  seekLeftStart = left;
  {
    CAutoLock abort(&abortLock);
    ++interruptions;
    abortEvent.Set();
    // During a stop the pins are being stopped by the filter; the worker only takes the new
    // start time.
    if (stopping == 0) FlushPins();
  }
  CallWorker(READER_SEEK);
  return S_OK;
}

void CMatroskaReader::BeginStop() {
  CAutoLock lock(&abortLock);
  ++interruptions;
  stopping = 1;
  abortEvent.Set();
}

void CMatroskaReader::EndStop() {
  CAutoLock lock(&abortLock);
  stopping = 0;
}

// --- Worker thread -----------------------------------------------------------------------------

DWORD CMatroskaReader::ThreadProc() {
  SetEndOfData(false);
  {
    CAutoLock abort(&abortLock);
    if (stopping == 0) abortEvent.Reset();
  }
  ResetPool();

  // The state's frame list is switched to each pool record in turn.
  FrameList idle;
  ClusterReadState state(idle);
  for (;;) {
    switch (GetRequest()) {
      case READER_RUN:
        NoteInterruptions();
        chapterIndex = 0;
        AnnounceSegment();
        Reply(static_cast<DWORD>(S_OK));
        break;
      case READER_EXIT:
        startTime = currentTime.load();
        workerLeaving = true;
        Reply(static_cast<DWORD>(S_OK));
        return 0;
      case READER_SEEK: {
        SetEndOfData(false);
        chapterIndex = 0;
        file.keyframeIndex.OpenIndexedRange(seekLeftStart);
        file.keyframeIndex.CloseIndexedRange(currentTime, file.TimecodeScale());
        currentTime = startTime.load();
        bool restarted = false;
        {
          CAutoLock abort(&abortLock);
          deliveryInterruptions = interruptions;
          if (stopping == 0) {
            abortEvent.Reset();
            ResetPool();
            RestartPins();
            restarted = true;
          }
        }
        if (restarted) AnnounceSegment();
        Reply(static_cast<DWORD>(S_OK));
        break;
      }
      default:
        // Answered, so that the sender is not left waiting; the thread ends.
        workerLeaving = true;
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        return static_cast<DWORD>(-1);
    }
    Deliver(state);
  }
}

void CMatroskaReader::NoteInterruptions() {
  CAutoLock abort(&abortLock);
  deliveryInterruptions = interruptions;
}

void CMatroskaReader::Deliver(ClusterReadState& state) {
  state.memory = nullptr;
  // Set already: a stop is in progress (the command handlers clear it otherwise).
  if (abortEvent.Check()) return;
  ClusterBuffer* record = PeekFreeBuffer();
  if (record == nullptr) return;  // a stop is on its way
  state.frames = &record->frames;
  state.memory = record->PrepareBytes();
  // Frames from SeekPreRoll before the start time on are delivered too, as preroll (their
  // times lie before the start).
  if (!Seeker(file).LocateStart(startTime - file.SeekPreRoll(), state)) {
    SignalEndOfStream();
    return;
  }
  int32_t next = 0;
  record = TakeFreeBuffer();
  if (record != nullptr) {
    record->sequenceId = next++;
    record->clusterTimecode = static_cast<int64_t>(state.Timecode.value);
    PublishBuffer(record);
  }

  for (;;) {
    if (CheckRequest(nullptr)) break;
    record = PeekFreeBuffer();
    if (record == nullptr || abortEvent.Check()) break;
    state.frames = &record->frames;
    state.memory = record->PrepareBytes();
    const bool read = file.ReadNextCluster(state);
    if (abortEvent.Check()) break;
    if (!read) {
      SetEndOfData(true);
      const HANDLE events[] = {allReturnedEvent, abortEvent};
      WaitForMultipleObjects(2, events, FALSE, INFINITE);
      break;
    }
    record = TakeFreeBuffer();
    if (record != nullptr) {
      record->sequenceId = next++;
      record->clusterTimecode = static_cast<int64_t>(state.Timecode.value);
      PublishBuffer(record);
    }
  }
  if (abortEvent.Check()) return;
  SignalEndOfStream();
}

void CMatroskaReader::AnnounceSegment() {
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = filter.OutputPin(i);
    if (pin->ConnectionExists()) pin->DeliverNewSegment(startTime, duration, 1.0);
  }
}

void CMatroskaReader::SignalEndOfStream() {
  abortEvent.Set();
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = filter.OutputPin(i);
    if (!pin->ConnectionExists()) continue;
    {
      // A seek or stop that began since this delivery started owns the pins now: an end of
      // stream landing after a seek's flush would mark a pin at end in the new segment.
      CAutoLock abort(&abortLock);
      if (interruptions != deliveryInterruptions) return;
      endOfStreamIdle.Reset();
      endOfStreamPin = static_cast<LONG>(i);
    }
    // Not under the lock: the pin may have to wait for downstream, which a seek's flush frees.
    pin->DeliverEndOfStream();
    endOfStreamPin = -1;
    endOfStreamIdle.Set();
  }
}

void CMatroskaReader::FlushPins() {
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = filter.OutputPin(i);
    if (!pin->ConnectionExists()) continue;
    pin->DeliverBeginFlush();
    pin->StopDelivery();
    // An end of stream the worker began on this pin before the flush must be over before the
    // flush ends, which clears the pin's at-end flag; the flush's start has freed it. The worker
    // cannot move on to another pin meanwhile: that takes abortLock, which the seek holds.
    while (endOfStreamPin == static_cast<LONG>(i)) endOfStreamIdle.Wait();
    pin->DeliverEndFlush();
  }
}

void CMatroskaReader::RestartPins() {
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = filter.OutputPin(i);
    if (pin->ConnectionExists()) pin->RestartDelivery();
  }
}

// --- Durations and per-frame reports ------------------------------------------------------------

REFERENCE_TIME CMatroskaReader::ComputeDuration() {
  const uint64_t scale = file.TimecodeScale();
  const uint64_t q = scale / 100;
  const double info = file.segment.info.Duration.AsDouble();
  const auto declared = static_cast<REFERENCE_TIME>(info * static_cast<double>(q));
  const long double measuredEnd = file.segment.segmentDuration != 0
                                      ? static_cast<long double>(file.segment.segmentDuration)
                                      : static_cast<long double>(info) * static_cast<long double>(scale);
  const auto measured = static_cast<REFERENCE_TIME>(measuredEnd * q / scale);
  return static_cast<double>(measured) * 1.01 < static_cast<double>(declared) ? measured : declared;
}

HRESULT CMatroskaReader::ReportFrameTime(IReaderPin* pin, int64_t clusterTimecode, int64_t relativeTimecode) {
  const REFERENCE_TIME time =
      FrameTime(static_cast<uint64_t>(clusterTimecode), relativeTimecode, file.TimecodeScale());
  if (time > stopTime) return S_FALSE;
  currentTime = time;
  return NotifyChapter(pin, time);
}

HRESULT CMatroskaReader::NotifyChapter(IReaderPin* pin, REFERENCE_TIME time) {
  if (time <= startTime) return S_FALSE;
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* candidate = filter.OutputPin(i);
    if (!candidate->ConnectionExists()) continue;
    if (candidate != pin) return S_FALSE;
    break;
  }
  // The index of the first chapter that starts after time, searched from 1: one past the
  // chapter that contains time.
  const ULONG count = filter.ChapterCount();
  ULONG index = count == 0 ? 1 : count;
  for (ULONG i = 1; i < count; ++i) {
    if (filter.ChapterStart(i) > time) {
      index = i;
      break;
    }
  }
  if (static_cast<LONG>(index) == chapterIndex) return S_FALSE;
  filter.NotifyEvent(EC_DVD_CHAPTER_START, static_cast<LONG_PTR>(index) - 1, 0);
  chapterIndex = static_cast<LONG>(index);
  return S_OK;
}
