// The reader: the byte source over the upstream reader, the open MatroskaFile parsed under a
// lock, a worker thread that reads Cluster after Cluster, and a fixed pool (kPoolSize) of
// ClusterBuffer records that carries each Cluster's frame list from the worker to every output pin.
//
// A record goes round: free (in freeQueue) -> being filled by the worker (still at the front of
// freeQueue, between PeekFreeBuffer and TakeFreeBuffer) -> in transit (in neither queue) ->
// published (in filledQueue, read by every pin) -> free again through ReleaseCluster or
// ResetPool. Frame bytes never enter the pool: the pins read them with EbmlInput::ReadAt.
//
// Locks, outermost first: readerLock (Start, Stop, SeekTo), abortLock (a seek or stop in
// progress against the worker clearing abortEvent, restarting pins or ending their stream),
// sourceLock (every use of the EbmlInput, through the
// lock hooks) before the byte source's fileLock, filledLock before freeLock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "demux/async_file.h"
#include "demux/cluster.h"
#include "demux/matroska_file.h"
#include "demux/reader_host.h"
#include "ebml/ebml_input.h"
#include "platform/dshow.h"
#include "platform/sync.h"
#include "platform/thread.h"

// One Cluster on its way from the worker to the pins.
struct ClusterBuffer {
  static constexpr int64_t kUnsetTimecode = 0x7FFFFFFFFFFFFFFF;
  static constexpr size_t kFrameReserve = 8196;

  ClusterBuffer() { frames.reserve(kFrameReserve); }
  ClusterBuffer(const ClusterBuffer&) = delete;
  ClusterBuffer& operator=(const ClusterBuffer&) = delete;

  int32_t sequenceId = -1;                   // 0, 1, 2, ... in publishing order since the last run or seek
  FrameList frames;                          // keeps its capacity from one use to the next
  int64_t clusterTimecode = kUnsetTimecode;  // the Cluster's Timecode in ticks, unscaled
  // The Cluster's bytes when it was small enough to read whole. Shared: a pin keeps the bytes
  // of the block in hand after it has let the record go.
  std::shared_ptr<const ClusterBytes> bytes;

  // Fresh memory for the next Cluster's bytes (a pin may still hold the last ones; the
  // allocator hands the freed buffers straight back).
  ClusterBytes* PrepareBytes() {
    auto fresh = std::make_shared<ClusterBytes>();
    ClusterBytes* memory = fresh.get();
    bytes = std::move(fresh);
    return memory;
  }
};

// Commands of the worker thread.
enum ReaderCommand : DWORD {
  READER_RUN = 0,   // start delivering from startTime
  READER_EXIT = 1,  // remember the position and end the thread
  READER_SEEK = 2,  // abandon the current delivery and restart from startTime
};

class CMatroskaReader : public CAMThread, public CAsyncFile {
 public:
  static constexpr size_t kPoolSize = 10;
  static constexpr REFERENCE_TIME kNoStopTime = 0x7FFFFFFFFFFFFFFF;

  // The host is the owning filter; it must outlive the reader.
  explicit CMatroskaReader(IReaderHost& host);
  // Ends a worker that still runs, then closes the file and the byte source.
  ~CMatroskaReader() override;
  CMatroskaReader(const CMatroskaReader&) = delete;
  CMatroskaReader& operator=(const CMatroskaReader&) = delete;

  // OpenFile of the MatroskaFile over this byte source, with the reader's lock hooks. The byte
  // source must have been opened (OpenSource) first.
  bool OpenFile();
  // Ends the worker if one exists (as Stop does), then closes the file and the byte source.
  void Close();
  // The first frame of a track at the start of the file, for pins that build their media type
  // from it. Moves the parser's cursor: only while no worker runs. False when the start cannot
  // be located, the track has no frame in the first Cluster, or its bytes cannot be read; on
  // success frame holds the bytes delivered.
  bool ReadFirstFrame(ULONGLONG trackNumber, std::vector<BYTE>& frame);
  // A frame's stored bytes, read at its position from any thread. False, with bytes empty, for
  // an empty frame, one larger than the file, or a read that delivers less than the whole frame.
  // From held instead when its bytes hold the frame.
  bool ReadFrameBytes(const FrameEntry& entry, std::vector<BYTE>& bytes, const ClusterBytes* held = nullptr);

  // --- Pool, producer side (the worker) -------------------------------------------------------
  // The front record of freeQueue, emptied, without removing it; waits while freeQueue is
  // empty. Null while abortEvent is set.
  ClusterBuffer* PeekFreeBuffer();
  // Removes and returns the front record of freeQueue (the one PeekFreeBuffer gave); the same
  // wait and the same null.
  ClusterBuffer* TakeFreeBuffer();
  void PublishBuffer(ClusterBuffer* record);
  // Every published record back to freeQueue, oldest first, and every pin's cluster counter to
  // 0: clusters are numbered from 0 again.
  void ResetPool();
  // endOfData, written under filledLock so that FindCluster can report it together with what
  // is published.
  void SetEndOfData(bool ended);

  // --- Pool, consumer side (the pins' delivery threads) --------------------------------------
  // The published record with this sequence number, not removed. Waits while nothing is
  // published and abortEvent is clear; null when the wait ends through abortEvent or the record
  // is not (or no longer) published. When noMoreClusters is given it says whether the worker
  // had already published its last record of this run when the lookup failed: then the cluster
  // will never come. A pin must use this and not read endOfData after a failed lookup: the last
  // record may be published between the lookup and that read.
  ClusterBuffer* FindCluster(ULONG id, bool* noMoreClusters = nullptr);
  // Called by a pin when it is done with the cluster its counter names. Advances the pin's
  // counter and returns to the pool every record that no connected pin still working (at-end
  // flag clear) needs, all under filledLock, so that each record goes back exactly once
  // however the pins' calls interleave. Never waits.
  void ReleaseCluster(IReaderPin* pin);

  // --- Worker control (the filter) ------------------------------------------------------------
  // Starts the worker and announces a new segment on the connected pins. S_OK; S_FALSE when a
  // worker already exists; E_FAIL when the thread cannot be created.
  HRESULT Start();
  // Ends the worker; a later Start resumes from the time of the last frame handed to a pin.
  HRESULT Stop();
  // New start and stop times (100 ns). With a worker: flushes the connected pins and restarts
  // delivery from start. Without one: the times take effect at the next Start.
  HRESULT SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop);
  // The filter's stop brackets its own work with these: BeginStop sets stopping and abortEvent,
  // so that every wait of the worker and of the pins gives up, and the worker keeps abortEvent
  // set until EndStop; a seek that arrives meanwhile only moves the start time.
  void BeginStop();
  void EndStop();

  // --- Durations and per-frame reports (the pins) ---------------------------------------------
  // The stream's duration in 100 ns: Info's Duration, unless the data measured at opening ends
  // more than 1 % earlier.
  REFERENCE_TIME ComputeDuration();
  // A pin took a frame of its track: the reader's time of the frame becomes currentTime and
  // goes to NotifyChapter, unless it lies after stopTime. The result is NotifyChapter's, or
  // S_FALSE.
  HRESULT ReportFrameTime(IReaderPin* pin, int64_t clusterTimecode, int64_t relativeTimecode);
  // Raises EC_DVD_CHAPTER_START when the first connected pin's frame at time (100 ns) lies in
  // another chapter than the last one announced in this run. S_OK when an event was sent.
  HRESULT NotifyChapter(IReaderPin* pin, REFERENCE_TIME time);

  // Occupancy of the two queues, for diagnostics and tests.
  size_t FreeCount();
  size_t FilledCount();

  IReaderHost& filter;
  std::atomic<REFERENCE_TIME> duration{0};
  std::atomic<REFERENCE_TIME> startTime{0};
  std::atomic<REFERENCE_TIME> stopTime{kNoStopTime};
  std::atomic<REFERENCE_TIME> currentTime{0};  // time of the last frame handed to a pin
  std::atomic<LONG> chapterIndex{0};
  CAMEvent abortEvent{TRUE};
  std::atomic<LONG> stopping{0};           // set around the filter's stop; the pins read it
  std::atomic<LONG> endOfData{0};          // no further Cluster in this run; see SetEndOfData
  CAMEvent filledEvent{TRUE};              // set while filledQueue is not empty
  CAMEvent freeEvent{TRUE};                // set while freeQueue is not empty
  CAMEvent allReturnedEvent{TRUE};         // set when a release brings every record back to freeQueue
  std::deque<ClusterBuffer*> freeQueue;    // front first
  std::deque<ClusterBuffer*> filledQueue;  // oldest at the front
  CCritSec freeLock;
  CCritSec filledLock;
  LockHooks lockHooks;
  CCritSec sourceLock;
  MatroskaFile file;

 private:
  DWORD ThreadProc() override;
  // Waits until freeQueue has a record or abortEvent is set; false when abortEvent is set.
  bool WaitForFreeBuffer();
  // Locates the start Cluster and streams until the data ends, a command waits or abortEvent is
  // set.
  void Deliver(ClusterReadState& state);
  // The delivery that starts now ends its stream only if no seek or stop begins meanwhile.
  void NoteInterruptions();
  // A worker exists and has not answered its last command: it will take another one.
  bool WorkerAlive();
  // Tells a live worker to exit and waits for its thread to end. Under readerLock.
  void EndWorker();

  // Steps on every connected output pin, in pin order.
  void AnnounceSegment();
  void SignalEndOfStream();
  void FlushPins();
  void RestartPins();

  // ClustersChanged on every pin.
  void WakePins();

  static void EnterSource(void* user);
  static void LeaveSource(void* user);

  CCritSec readerLock;
  // Held by BeginStop and EndStop, and by the worker and SeekTo while they clear abortEvent or
  // flush and restart the pins, so that a stop in progress is never undone.
  CCritSec abortLock;
  // Set by the worker just before it answers the command that ends it: from then on no command
  // may be sent, though the thread may not have ended yet.
  std::atomic<bool> workerLeaving{false};
  // Counts the seeks and stops begun (under abortLock); the worker notes the count when it
  // takes a run or seek command, and delivers end of stream only while it is unchanged.
  ULONG interruptions = 0;
  ULONG deliveryInterruptions = 0;
  // The pin the worker is delivering end of stream to, or -1; the event is set while it is -1.
  std::atomic<LONG> endOfStreamPin{-1};
  CAMEvent endOfStreamIdle{TRUE};
  // The start time a seek leaves, handed to the worker with READER_SEEK.
  REFERENCE_TIME seekLeftStart = 0;
  std::array<ClusterBuffer, kPoolSize> pool;
};
