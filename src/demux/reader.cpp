#include "demux/reader.h"

#include "demux/media_time.h"
#include "demux/seeking.h"
#include "demux/saturating.h"
#include "demux/track_starts.h"
#include "platform/trace.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

// How long the worker looks for the end of a seek's flush before it sleeps.
constexpr int kFlushSpinMicros = 100;

// The Cluster Timecode as the pins take it (signed): one past the signed range saturates
// rather than turning negative.
int64_t ClusterTimecodeOf(const ClusterReadState& state) {
  return state.Timecode.value > static_cast<uint64_t>(media_time::kMax) ? media_time::kMax
                                                                        : static_cast<int64_t>(state.Timecode.value);
}

}  // namespace

CMatroskaReader::CMatroskaReader(IReaderHost& host) : filter(host), pool(host) {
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
  file.CloseFile();
  CloseSource();
}

void CMatroskaReader::EnterSource(void* user) { static_cast<CMatroskaReader*>(user)->sourceLock.Lock(); }
void CMatroskaReader::LeaveSource(void* user) { static_cast<CMatroskaReader*>(user)->sourceLock.Unlock(); }

bool CMatroskaReader::OpenFile() {
  damage.Clear();
  return file.OpenFile(this, &lockHooks);
}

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
  Seeker seeker(file);
  bool awaitingKeyframe = false;
  if (!seeker.LocateStart(0, state, &awaitingKeyframe)) return false;
  // The track's first frame may lie in a later Cluster than the start (audio that starts
  // before the video); a few Clusters on, a track without frames is taken as one.
  for (int cluster = 0; cluster < MatroskaFile::kStartWalk; ++cluster) {
    for (const FrameEntry& entry : frames) {
      if (entry.TrackNumber() == trackNumber) return ReadFrameBytes(entry, frame, nullptr);
    }
    frames.clear();
    if (!file.ReadNextCluster(state)) return false;
    if (awaitingKeyframe) awaitingKeyframe = !seeker.TrimUntilKeyframe(state, 0);
  }
  return false;
}

ULONG CMatroskaReader::ReadFrame(const FrameEntry& frame, BYTE* buffer, const ClusterBytes* held) {
  uint64_t have = 0;
  const uint8_t* inMemory = held != nullptr ? held->FindStart(frame.framePosition, frame.frameSize, &have) : nullptr;
  if (inMemory == nullptr) return file.Input().ReadAt(buffer, static_cast<ULONG>(frame.frameSize), frame.framePosition);
  if (have == frame.frameSize) {
    std::memcpy(buffer, inMemory, static_cast<size_t>(have));
    return static_cast<ULONG>(have);
  }
  // A large frame that the walk's last window only begins: the start is copied from there and
  // only the rest is read, so that no byte is read twice. The copy stops at a multiple of 64
  // bytes: the read's copy into the sample is much slower into memory that is not so aligned.
  have &= ~uint64_t{63};
  std::memcpy(buffer, inMemory, static_cast<size_t>(have));
  const uint64_t restAt = frame.framePosition + have;
  const ULONG rest = file.Input().ReadAt(buffer + have, static_cast<ULONG>(frame.frameSize - have), restAt);
  // A read that fails, as a whole read would have, fails the frame; at the end of the file the
  // bytes that are there make it up.
  if (rest == 0 && restAt < file.Input().Length()) return 0;
  return static_cast<ULONG>(have + rest);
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
  if (file.Input().ReadAt(bytes.data(), size, entry.framePosition) != size) {
    bytes.clear();
    return false;
  }
  return true;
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
    // The filter's stop has set the abort already; setting it here as well keeps a Stop
    // without it from waiting forever for a worker that waits for a free record.
    pool.SetAbort();
    CallWorker(READER_EXIT);
  }
  CAMThread::Close();
}

HRESULT CMatroskaReader::Stop() {
  CAutoLock lock(&readerLock);
  EndWorker();
  pool.SetEndOfData(false);
  pool.ResetPool();
  return S_OK;
}

HRESULT CMatroskaReader::SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop) {
  CAutoLock lock(&readerLock);
  const REFERENCE_TIME left = locateTime;
  startTime = start;
  locateTime = start;
  stopTime = stop;
  if (!WorkerAlive()) {
    file.Keyframes().OpenIndexedRange(left);
    return S_OK;
  }
  // The worker may be seeking through the index right now; it opens the range itself.
  seekLeftStart = left;
  restartInSegment = false;
  RepositionWorker();
  return S_OK;
}

HRESULT CMatroskaReader::RestartAt(REFERENCE_TIME position) {
  CAutoLock lock(&readerLock);
  if (!WorkerAlive()) return S_FALSE;
  seekLeftStart = locateTime;
  locateTime = position;
  restartInSegment = true;
  RepositionWorker();
  return S_OK;
}

void CMatroskaReader::RepositionWorker() {
  // The worker takes the command at once and locates the new start while the pins flush; it
  // waits for pinsFlushed before it resets the pool and resumes them.
  pinsFlushed.Reset();
  {
    CAutoLock abort(&abortLock);
    ++interruptions;
    pool.SetAbort();
    // After the abort: a worker that sees the command leaves its delivery without ending it.
    SendRequest(READER_SEEK);
    // During a stop the pins are being stopped by the filter; the worker only takes the new
    // start time.
    resumable.clear();
    if (stopping == 0) FlushPins();
  }
  pinsFlushed.Set();
  AwaitReply();
}

void CMatroskaReader::BeginStop() {
  CAutoLock lock(&abortLock);
  ++interruptions;
  stopping = 1;
  pool.SetAbort();
}

void CMatroskaReader::EndStop() {
  CAutoLock lock(&abortLock);
  stopping = 0;
}

// --- Worker thread -----------------------------------------------------------------------------

DWORD CMatroskaReader::ThreadProc() {
  pool.SetEndOfData(false);
  {
    CAutoLock abort(&abortLock);
    if (stopping == 0) pool.ClearAbort();
  }
  pool.ResetPool();

  // The state's frame list is switched to each pool record in turn.
  FrameList idle;
  ClusterReadState state(idle);
  for (;;) {
    DeliveryStart start;
    int32_t next = 0;
    switch (GetRequest()) {
      case READER_RUN:
        NoteInterruptions();
        chapterIndex = 0;
        AnnounceSegment();
        Reply(static_cast<DWORD>(S_OK));
        break;
      case READER_EXIT:
        SetStartTime(currentTime.load());
        workerLeaving = true;
        Reply(static_cast<DWORD>(S_OK));
        return 0;
      case READER_SEEK: {
        // The pins may still deliver their last frames of the old position: currentTime is no
        // later than the worker has read and indexed, so the range closed is indexed whole.
        file.Keyframes().OpenIndexedRange(seekLeftStart);
        file.Keyframes().CloseIndexedRange(currentTime, file.TimecodeScale());
        LocateDuringFlush(state, start);
        // The flush usually ends within microseconds of the locate.
        SpinThenWait(pinsFlushed, kFlushSpinMicros);
        pool.SetEndOfData(false);
        if (!restartInSegment) chapterIndex = 0;
        currentTime = locateTime.load();
        if (stopping == 0) AnnounceSegment();
        {
          CAutoLock abort(&abortLock);
          deliveryInterruptions = interruptions;
          if (stopping == 0) {
            pool.ClearAbort();
            pool.ResetPool();
            // Published before the pins resume, so that each finds it at once.
            if (ClusterBuffer* record = start.found ? pool.PeekFreeBuffer() : nullptr; record != nullptr) {
              record->frames.swap(seekFrames);
              record->bytes = std::move(seekBytes);
              state.frames = &record->frames;
              state.memory = nullptr;
              PublishFilled(state, next);
            }
            RestartPins();
          } else {
            // The stop ends the pins' threads, flushed or not.
            resumable.clear();
            start = DeliveryStart();
          }
        }
        Reply(static_cast<DWORD>(S_OK));
        break;
      }
      default:
        // Answered, so that the sender is not left waiting; the thread ends.
        workerLeaving = true;
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        return static_cast<DWORD>(-1);
    }
    Deliver(state, start, next);
  }
}

void CMatroskaReader::NoteInterruptions() {
  CAutoLock abort(&abortLock);
  deliveryInterruptions = interruptions;
}

void CMatroskaReader::PrepareDelivery(ClusterReadState& state) {
  state.memory = nullptr;
  state.gaps = nullptr;
  state.damage = &damage;
  state.gaveUp = false;
  state.broken = false;
  state.malformedRun = 0;
  state.resyncRun = 0;
}

void CMatroskaReader::LocateDuringFlush(ClusterReadState& state, DeliveryStart& start) {
  // During a stop the pins are not flushed and nothing is delivered.
  if (stopping != 0) return;
  PrepareDelivery(state);
  seekFrames.clear();
  seekBytes = pool.TakeBytes();
  state.frames = &seekFrames;
  state.memory = seekBytes.Mutable();
  // The pool's abort stays set until the pins have flushed: only a stop ends this read early.
  bool abandoned = false;
  state.abandoned = [this, &abandoned] { return abandoned = stopping != 0; };
  start.found = LocateStart(state, &start.starts, &start.awaitingKeyframe, &start.trimTarget);
  state.abandoned = nullptr;
  start.located = !abandoned;
  if (!start.located) start = DeliveryStart();
}

void CMatroskaReader::PublishFilled(const ClusterReadState& state, int32_t& next) {
  ClusterBuffer* filled = pool.TakeFreeBuffer();
  if (filled == nullptr) return;
  filled->sequenceId = next++;
  filled->clusterTimecode = ClusterTimecodeOf(state);
  filled->continues = state.resumeAt != 0;
  pool.PublishBuffer(filled);
}

void CMatroskaReader::Deliver(ClusterReadState& state, DeliveryStart& start, int32_t& next) {
  // A seek or stop need not wait for the rest of a large Cluster.
  state.abandoned = [this] { return pool.Aborted(); };
  // Set already: a stop is in progress (the command handlers clear it otherwise).
  if (pool.Aborted()) return;
  if (!start.located) {
    PrepareDelivery(state);
    ClusterBuffer* record = pool.PeekFreeBuffer();
    if (record == nullptr) return;  // a stop is on its way
    state.frames = &record->frames;
    state.memory = record->PrepareBytes();
    start.found = LocateStart(state, &start.starts, &start.awaitingKeyframe, &start.trimTarget);
    if (start.found) PublishFilled(state, next);
  }
  if (!start.found) {
    SignalEndOfStream();
    return;
  }
  TrackStarts& starts = start.starts;
  bool& awaitingKeyframe = start.awaitingKeyframe;
  const uint64_t target = start.trimTarget;
  ClusterBuffer* record = nullptr;
  auto publish = [&] { PublishFilled(state, next); };

  // Data was lost after the last Cluster published: the next one's frames follow a gap.
  bool gapPending = false;
  for (;;) {
    if (CheckRequest(nullptr)) break;
    record = pool.PeekFreeBuffer();
    if (record == nullptr || pool.Aborted()) break;
    state.frames = &record->frames;
    state.memory = record->PrepareBytes();
    state.gaps = &record->gaps;
    const uint64_t skippedBefore = damage.skippedBlocks;
    const uint64_t gapsBefore = damage.resyncedGaps;
    // Where the walk stood, for a read at the end of a file that is still being written.
    const ElementHeader lastCluster = state.header;
    const uint64_t lastClusterEnd = state.clusterEnd;
    const UIntElement lastTimecode = state.Timecode;
    const bool read = file.ReadNextCluster(state);
    TraceDamage(state, skippedBefore, gapsBefore);
    if (pool.Aborted()) break;
    // The file may have grown since it was opened: play on to its new end, from the Cluster
    // after the last one read (a Cluster cut off by the old end is read again whole).
    if (!read && SourceGrew()) {
      state.header = lastCluster;
      state.clusterEnd = lastClusterEnd;
      state.Timecode = lastTimecode;
      state.frames->clear();
      state.gaps->clear();
      continue;
    }
    if (!read) {
      pool.SetEndOfData(true);
      pool.WaitUntilAllReturned();
      break;
    }
    starts.Apply(*state.frames, state.Timecode.value);
    // Until the seek track's first keyframe, its frames go, and so do the other tracks' frames
    // before the start.
    if (awaitingKeyframe) awaitingKeyframe = !Seeker(file).TrimUntilKeyframe(state, target);
    // A Cluster without frames (or whose every block was malformed) has nothing to hand on;
    // the walk goes on with the next.
    if (record->frames.empty()) {
      gapPending = gapPending || !record->gaps.empty();
      continue;
    }
    // Lost after the Cluster's last frame: the gap goes with the next Cluster's first.
    const bool gapAtEnd = !record->gaps.empty() && record->gaps.back() >= record->frames.size();
    if (gapAtEnd) record->gaps.pop_back();
    if (gapPending && (record->gaps.empty() || record->gaps.front() != 0))
      record->gaps.insert(record->gaps.begin(), 0);
    gapPending = gapAtEnd;
    publish();
  }
  if (pool.Aborted()) return;
  SignalEndOfStream();
}

std::map<uint64_t, int64_t> CMatroskaReader::DeliveredPrerolls() {
  // A track whose pin delivers nothing needs no preroll: reading for it would only cost a
  // seek a second locate. Pins that do not name their track count every track.
  std::map<uint64_t, int64_t> prerolls;
  bool everyTrack = false;
  std::vector<uint64_t> delivered;
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = filter.OutputPin(i);
    if (!pin->ConnectionExists() || !pin->Delivers()) continue;
    if (pin->TrackNumber() == 0) everyTrack = true;
    delivered.push_back(pin->TrackNumber());
  }
  for (const TrackEntry& track : file.TrackTable()) {
    const int64_t own = MatroskaFile::SeekPreRollOf(track);
    if (own <= 0) continue;
    if (everyTrack || std::find(delivered.begin(), delivered.end(), track.TrackNumber.value) != delivered.end())
      prerolls[track.TrackNumber.value] = own;
  }
  return prerolls;
}

bool CMatroskaReader::LocateStart(ClusterReadState& state, TrackStarts* starts, bool* awaitingKeyframe,
                                  uint64_t* trimTarget) {
  std::map<uint64_t, int64_t> prerolls = DeliveredPrerolls();
  int64_t preroll = 0;
  for (const auto& [track, own] : prerolls) preroll = std::max(preroll, own);
  const auto targetOf = [](int64_t time) { return time > 0 ? MulSat(static_cast<uint64_t>(time), 100) : 0; };
  if (preroll == 0) {
    *trimTarget = targetOf(locateTime);
    return Seeker(file).LocateStart(locateTime, state, awaitingKeyframe);
  }
  // The seek track's keyframe is chosen for the target itself: where a seek without preroll
  // would start is where every track without preroll starts.
  FrameList baseFrames;
  ClusterReadState base(baseFrames);
  // The state's memory serves this read first: only the base's first frame is kept, and the
  // read for the preroll mostly lands in the same Cluster.
  base.memory = state.memory;
  if (!Seeker(file).LocateStart(locateTime, base)) return false;
  const uint64_t basePosition = baseFrames.empty() ? base.clusterEnd : baseFrames.front().framePosition;
  // Read from early enough for the longest preroll; each track keeps what its own needs.
  *trimTarget = targetOf(media_time::Sub(locateTime, preroll));
  if (!Seeker(file).LocateStart(media_time::Sub(locateTime, preroll), state, awaitingKeyframe)) return false;
  for (auto& [track, own] : prerolls) own *= 100;
  const int64_t target = locateTime < 0 ? 0 : media_time::Mul(locateTime.load(), 100);
  *starts = TrackStarts(basePosition, target, std::move(prerolls), file.TimecodeScale());
  starts->Apply(*state.frames, state.Timecode.value);
  return true;
}

bool CMatroskaReader::SourceGrew() {
  CAutoLock lock(&sourceLock);
  if (!RefreshLength()) return false;
  file.Input().DropCachedBytes();
  return true;
}

void CMatroskaReader::TraceDamage(const ClusterReadState& state, uint64_t skippedBefore, uint64_t gapsBefore) {
  if (!vexa::Tracing()) return;
  const uint64_t skipped = damage.skippedBlocks - skippedBefore;
  const uint64_t gaps = damage.resyncedGaps - gapsBefore;
  if (skipped != 0 || gaps != 0) {
    VEXA_TRACE("damage: Cluster at %llu: %llu malformed blocks dropped, %llu unreadable stretches passed over "
               "(%llu blocks, %llu stretches, %llu bytes so far)",
               static_cast<unsigned long long>(state.header.position), static_cast<unsigned long long>(skipped),
               static_cast<unsigned long long>(gaps), static_cast<unsigned long long>(damage.skippedBlocks.load()),
               static_cast<unsigned long long>(damage.resyncedGaps.load()),
               static_cast<unsigned long long>(damage.skippedBytes.load()));
  }
  if (state.gaveUp) {
    VEXA_TRACE("damage: the rest of the data is given up at byte %llu: %s",
               static_cast<unsigned long long>(damage.giveUpPosition.load()),
               DamageEndText(static_cast<ClusterDamage::GiveUp>(damage.giveUp.load())));
  }
}

void CMatroskaReader::AnnounceSegment() {
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = filter.OutputPin(i);
    if (!pin->ConnectionExists()) continue;
    pin->SetPlayStart(locateTime);
    // The segment ends at the stop position when one was set before the end.
    pin->DeliverNewSegment(startTime, std::min<REFERENCE_TIME>(stopTime, duration), 1.0);
  }
}

void CMatroskaReader::SignalEndOfStream() {
  pool.SetAbort();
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
  // Every pin's flush begins and its thread is sent the flush before the first answer is
  // awaited: the threads stop side by side rather than one after the other.
  std::vector<ULONG> flushed;
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = filter.OutputPin(i);
    if (!pin->ConnectionExists()) continue;
    pin->DeliverBeginFlush();
    pin->BeginFlushDelivery();
    flushed.push_back(i);
  }
  resumable.clear();
  for (const ULONG i : flushed) {
    IReaderPin* pin = filter.OutputPin(i);
    if (pin->EndFlushDelivery()) resumable.push_back(pin);
    // An end of stream the worker began on this pin before the flush must be over before the
    // flush ends, which clears the pin's at-end flag; the flush's start has freed it. The worker
    // cannot move on to another pin meanwhile: that takes abortLock, which the seek holds.
    while (endOfStreamPin == static_cast<LONG>(i)) endOfStreamIdle.Wait();
    pin->DeliverEndFlush();
  }
}

void CMatroskaReader::RestartPins() {
  // A pin whose delivery loop took the flush only waits to be resumed; the others are run.
  std::vector<IReaderPin*> restarted;
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = filter.OutputPin(i);
    if (!pin->ConnectionExists()) continue;
    if (std::find(resumable.begin(), resumable.end(), pin) != resumable.end()) {
      pin->ResumeDelivery();
      continue;
    }
    pin->BeginRestartDelivery();
    restarted.push_back(pin);
  }
  resumable.clear();
  for (IReaderPin* pin : restarted) pin->EndRestartDelivery();
}

// --- Durations and per-frame reports ------------------------------------------------------------

REFERENCE_TIME CMatroskaReader::ComputeDuration() {
  const std::optional<uint64_t> declaredNs =
      media_time::DurationNs(file.SegmentRecord().info.Duration.AsDouble(), file.TimecodeScale());
  const REFERENCE_TIME measured = media_time::NsToReferenceTime(file.SegmentRecord().segmentDuration);
  // Without a Duration (a live recording, a file still being written) the data says how long
  // the file is; a Duration that overstates the data by more than 1 % gives way to it as well.
  if (!declaredNs) return measured;
  const REFERENCE_TIME declared = media_time::NsToReferenceTime(*declaredNs);
  if (measured == 0) return declared;
  return static_cast<double>(measured) * 1.01 < static_cast<double>(declared) ? measured : declared;
}

HRESULT CMatroskaReader::ReportFrameTime(IReaderPin* pin, int64_t clusterTimecode, int64_t relativeTimecode) {
  const REFERENCE_TIME time =
      FrameTime(static_cast<uint64_t>(clusterTimecode), relativeTimecode, file.TimecodeScale());
  if (time > stopTime) return S_FALSE;
  // Read by the graph thread only once the pins have stopped.
  currentTime.store(time, std::memory_order_relaxed);
  return NotifyChapter(pin, time);
}

HRESULT CMatroskaReader::NotifyChapter(IReaderPin* pin, REFERENCE_TIME time) {
  if (time <= startTime) return S_FALSE;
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
  // Nothing to announce, whichever pin asks: decided before the walk over the pins, which
  // would otherwise run for every frame of every pin.
  if (static_cast<LONG>(index) == chapterIndex) return S_FALSE;
  const ULONG pins = filter.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* candidate = filter.OutputPin(i);
    if (!candidate->ConnectionExists() || !candidate->Delivers()) continue;
    if (candidate != pin) return S_FALSE;
    break;
  }
  filter.NotifyEvent(EC_DVD_CHAPTER_START, static_cast<LONG_PTR>(index) - 1, 0);
  chapterIndex = static_cast<LONG>(index);
  return S_OK;
}
