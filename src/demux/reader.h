// The reader: the byte source over the upstream reader, the open MatroskaFile parsed under a
// lock, a worker thread that reads Cluster after Cluster into the ClusterPool
// (demux/cluster_pool.h) that carries each Cluster's frame list to every output pin, the frame
// bytes the pins ask for (IFrameSource), and the chapter change the first connected pin's
// frames announce.
//
// Locks, outermost first: readerLock (Start, Stop, SeekTo), abortLock (a seek or stop in
// progress against the worker clearing the pool's abort, restarting pins or ending their
// stream), sourceLock (every use of the EbmlInput, through the lock hooks) before the byte
// source's fileLock, then the pool's filledLock before its freeLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "demux/async_file.h"
#include "demux/cluster.h"
#include "demux/cluster_pool.h"
#include "demux/frame_source.h"
#include "demux/matroska_file.h"
#include "demux/reader_host.h"
#include "demux/track_starts.h"
#include "ebml/ebml_input.h"
#include "platform/dshow.h"
#include "platform/sync.h"
#include "platform/thread.h"

// Commands of the worker thread.
enum ReaderCommand : DWORD {
  READER_RUN = 0,   // start delivering from startTime
  READER_EXIT = 1,  // remember the position and end the thread
  READER_SEEK = 2,  // abandon the current delivery and restart from startTime
};

// The worker thread and the byte source are bases of the reader's own: others see only what is
// named below.
class CMatroskaReader : private CAMThread, private CAsyncFile, public IFrameSource {
 public:
  static constexpr REFERENCE_TIME kNoStopTime = 0x7FFFFFFFFFFFFFFF;

  // The host is the owning filter; it must outlive the reader.
  explicit CMatroskaReader(IReaderHost& host);
  // Ends a worker that still runs, then closes the file and the byte source.
  ~CMatroskaReader() override;
  CMatroskaReader(const CMatroskaReader&) = delete;
  CMatroskaReader& operator=(const CMatroskaReader&) = delete;

  // The byte source (demux/async_file.h): the filter attaches the upstream reader with
  // OpenSource, then opens the file.
  using CAsyncFile::Length;
  using CAsyncFile::OpenSource;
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

  // --- IFrameSource: the frames' bytes, read at their positions from any thread -----------------
  ULONG ReadFrame(const FrameEntry& frame, BYTE* buffer, const ClusterBytes* held) override;
  bool ReadFrameBytes(const FrameEntry& frame, std::vector<BYTE>& bytes, const ClusterBytes* held) override;

  // --- Worker control (the filter) ------------------------------------------------------------
  // Starts the worker and announces a new segment on the connected pins. S_OK; S_FALSE when a
  // worker already exists; E_FAIL when the thread cannot be created.
  HRESULT Start();
  // Ends the worker; a later Start resumes from the time of the last frame handed to a pin.
  HRESULT Stop();
  // New start and stop times (100 ns). With a worker: flushes the connected pins and restarts
  // delivery from start. Without one: the times take effect at the next Start.
  HRESULT SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop);
  // With a worker: delivery starts again at position (100 ns) within the segment already
  // announced (its start, stop and sample times stay), through the same flush and restart as a
  // seek; the frames before position are preroll. Without one: nothing (S_FALSE).
  HRESULT RestartAt(REFERENCE_TIME position);
  // The filter's stop brackets its own work with these: BeginStop sets stopping and the pool's
  // abort, so that every wait of the worker and of the pins gives up, and the worker keeps the
  // abort set until EndStop; a seek that arrives meanwhile only moves the start time.
  void BeginStop();
  void EndStop();
  // Where the next Start begins delivery (100 ns); the filter's stop moves it back to the
  // earliest frame a pin still needs.
  void SetStartTime(REFERENCE_TIME start) {
    startTime = start;
    locateTime = start;
  }

  // --- Durations and per-frame reports (the pins) ---------------------------------------------
  // The stream's duration in 100 ns: Info's Duration, unless the data measured at opening ends
  // more than 1 % earlier.
  REFERENCE_TIME ComputeDuration();
  // A pin took a block of its track: the reader's time of the block becomes currentTime and
  // goes to NotifyChapter, unless it lies after stopTime. The result is NotifyChapter's, or
  // S_FALSE.
  HRESULT ReportFrameTime(IReaderPin* pin, int64_t clusterTimecode, int64_t relativeTimecode);
  // Raises EC_DVD_CHAPTER_START when the first connected pin's frame at time (100 ns) lies in
  // another chapter than the last one announced in this run. S_OK when an event was sent.
  HRESULT NotifyChapter(IReaderPin* pin, REFERENCE_TIME time);

  // --- What the filter and the pins read -------------------------------------------------------
  const MatroskaFile& File() const { return file; }
  ClusterPool& Pool() { return pool; }
  // Set at Start: the duration the segments announce (100 ns).
  REFERENCE_TIME Duration() const { return duration; }
  REFERENCE_TIME StartTime() const { return startTime; }
  REFERENCE_TIME StopTime() const { return stopTime; }
  // The time of the last frame handed to a pin.
  REFERENCE_TIME CurrentTime() const { return currentTime; }
  // Set around the filter's stop.
  bool Stopping() const { return stopping != 0; }
  // What delivery has left out of damaged data since the file was opened: malformed blocks
  // dropped, unreadable stretches passed over, and why the rest was given up, if it was.
  const ClusterDamage& Damage() const { return damage; }
  // Whether a worker thread exists.
  using CAMThread::ThreadExists;

 private:
  friend struct ReaderTestAccess;

  // Where a delivery starts: the first Cluster located and read, with what trims the Clusters
  // after it.
  struct DeliveryStart {
    bool located = false;  // the locate ran to its end (it may still have found nothing)
    bool found = false;
    TrackStarts starts;
    bool awaitingKeyframe = false;
    uint64_t trimTarget = 0;
  };

  DWORD ThreadProc() override;
  // Streams until the data ends, a command waits or the pool's abort is set: from the Cluster
  // a seek's handler located and published already, else from the one located now.
  void Deliver(ClusterReadState& state, DeliveryStart& start, int32_t& next);
  // The state's per-delivery fields set for a new delivery.
  void PrepareDelivery(ClusterReadState& state);
  // A seek's handler locates the new start while the pins flush: the first Cluster is read
  // into frames and bytes of the worker's own, handed to a pool record once the pool is reset.
  void LocateDuringFlush(ClusterReadState& state, DeliveryStart& start);
  // Hands the record just filled on to the pins, numbered next.
  void PublishFilled(const ClusterReadState& state, int32_t& next);
  // At the end of the data: whether the byte source has grown since (its cache is then dropped).
  bool SourceGrew();
  // Trace lines for what the last Cluster read added to the damage counts.
  void TraceDamage(const ClusterReadState& state, uint64_t skippedBefore, uint64_t gapsBefore);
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
  // The part of a seek or restart that flushes the pins and sends READER_SEEK. Under readerLock.
  void RepositionWorker();
  // Reads the first Cluster to deliver from locateTime into state. Where a track has a
  // SeekPreRoll, from early enough for it, with starts set to drop what each track does not
  // need, in this Cluster and the ones after it.
  // awaitingKeyframe and trimTarget are LocateStart's of the Seeker (demux/seeking.h): whether
  // the Clusters that follow are to be trimmed until the seek track's first keyframe, and for
  // which start (ns).
  bool LocateStart(ClusterReadState& state, TrackStarts* starts, bool* awaitingKeyframe, uint64_t* trimTarget);
  // The SeekPreRoll (100 ns) of each track with one whose pin delivers, by TrackNumber.
  std::map<uint64_t, int64_t> DeliveredPrerolls();

  static void EnterSource(void* user);
  static void LeaveSource(void* user);

  IReaderHost& filter;
  std::atomic<REFERENCE_TIME> duration{0};
  std::atomic<REFERENCE_TIME> startTime{0};  // where the announced segment starts
  // Where delivery locates its first Cluster: startTime, or later after a restart.
  std::atomic<REFERENCE_TIME> locateTime{0};
  std::atomic<REFERENCE_TIME> stopTime{kNoStopTime};
  // The time of the last frame handed to a pin. Every pin writes it for every frame: it has a
  // cache line of its own, so that the values the pins only read (the times above, the stopping
  // flag) do not travel between their cores with each write.
  alignas(64) std::atomic<REFERENCE_TIME> currentTime{0};
  alignas(64) std::atomic<LONG> chapterIndex{0};
  std::atomic<LONG> stopping{0};  // set around the filter's stop; the pins read it
  ClusterPool pool;
  LockHooks lockHooks;
  CCritSec sourceLock;
  MatroskaFile file;
  ClusterDamage damage;

  CCritSec readerLock;
  // Held by BeginStop and EndStop, and by the worker and SeekTo while they clear the abort or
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
  // The pins whose delivery loops took the last flush and wait to be resumed (FlushPins, then
  // the worker's RestartPins, which the READER_SEEK handshake orders).
  std::vector<IReaderPin*> resumable;
  // The start time a seek leaves, handed to the worker with READER_SEEK.
  REFERENCE_TIME seekLeftStart = 0;
  // Set by the seeking thread once every pin has taken the seek's flush (at once when the
  // filter's stop owns the pins): before it the worker touches neither the pool nor the pins.
  CAMEvent pinsFlushed{TRUE};
  // The worker's own: the first Cluster of a seek, read while the pins flush.
  FrameList seekFrames;
  SharedClusterBytes seekBytes;
  // The READER_SEEK on its way is a restart within the segment: the new segment the pins get
  // starts where the last one did, and the chapter announced stays.
  bool restartInSegment = false;
};
