// The pool of kPoolSize ClusterBuffer records that carries each Cluster's frame list from the
// reader's worker to every output pin, and the abort that makes every wait on it give up.
//
// A record goes round: free (in freeQueue) -> being filled by the worker (still at the front of
// freeQueue, between PeekFreeBuffer and TakeFreeBuffer) -> in transit (in neither queue) ->
// published (in filledQueue, read by every pin) -> free again through ReleaseCluster or
// ResetPool. A record carries a Cluster's bytes only when the worker read the Cluster whole;
// the pins read frame bytes through the reader's IFrameSource.
//
// Threads: the worker is the only producer (peek, take, publish, reset, end of data); each
// pin's delivery thread looks clusters up and releases them; the filter's stop and the reader's
// seek set the abort. filledLock is taken before freeLock; the pins' counters are read and the
// caller's advanced under filledLock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "demux/cluster.h"
#include "demux/kept_frame_lists.h"
#include "demux/reader_host.h"
#include "platform/sync.h"

class ClusterBytesStore;

// A counted reference to a Cluster's bytes: copies count without a lock or an allocation, and
// the last one to go gives the bytes back to the store that lent them (or frees them).
class SharedClusterBytes {
 public:
  SharedClusterBytes() = default;
  SharedClusterBytes(const SharedClusterBytes& other) noexcept : lent(other.lent) {
    if (lent != nullptr) lent->references.fetch_add(1, std::memory_order_relaxed);
  }
  SharedClusterBytes(SharedClusterBytes&& other) noexcept : lent(std::exchange(other.lent, nullptr)) {}
  SharedClusterBytes& operator=(SharedClusterBytes other) noexcept {
    std::swap(lent, other.lent);
    return *this;
  }
  ~SharedClusterBytes() { reset(); }

  // Bytes of no store, freed with their last reference.
  static SharedClusterBytes Own() { return SharedClusterBytes(new Lent); }

  void reset() noexcept;
  const ClusterBytes* get() const { return lent != nullptr ? &lent->bytes : nullptr; }
  // For the worker that fills them, before they are handed on.
  ClusterBytes* Mutable() const { return lent != nullptr ? &lent->bytes : nullptr; }
  bool operator==(const SharedClusterBytes& other) const { return lent == other.lent; }

 private:
  friend class ClusterBytesStore;
  struct Lent {
    ClusterBytes bytes;
    std::atomic<uint32_t> references{1};
    ClusterBytesStore* store = nullptr;  // where they go back; none: freed
  };
  explicit SharedClusterBytes(Lent* given) : lent(given) {}

  Lent* lent = nullptr;
};

// The memory of the Clusters read whole, kept for the next ones: the last holder of a
// Cluster's bytes (a pin, or the record that is reused) gives them back here, from any thread,
// and the worker takes them again, buffer and all, so that steady streaming allocates no
// Cluster buffer. Counted: its owner and every set of bytes out each hold it, so it outlives
// them all.
class ClusterBytesStore {
 public:
  // Sets kept at most: one per record, and one per pin for the block in hand, mostly.
  static constexpr size_t kMaxKept = 32;

  // A new store, held once by the caller (Release).
  static ClusterBytesStore* Create() { return new ClusterBytesStore; }
  void Release();

  // Bytes for the next Cluster, a kept set when there is one, emptied; back here when the
  // last reference goes.
  SharedClusterBytes Take();

 private:
  friend class SharedClusterBytes;
  ClusterBytesStore() = default;
  ~ClusterBytesStore() = default;
  void Give(SharedClusterBytes::Lent* bytes);

  std::atomic<size_t> holders{1};
  CCritSec lock;
  std::vector<std::unique_ptr<SharedClusterBytes::Lent>> kept;
};

// One Cluster on its way from the worker to the pins.
struct ClusterBuffer {
  static constexpr int64_t kUnsetTimecode = 0x7FFFFFFFFFFFFFFF;
  static constexpr size_t kFrameReserve = 8196;

  ClusterBuffer() : frames(TakeFrameList(kFrameReserve)) {}
  ~ClusterBuffer() { GiveFrameList(std::move(frames)); }
  ClusterBuffer(const ClusterBuffer&) = delete;
  ClusterBuffer& operator=(const ClusterBuffer&) = delete;

  int32_t sequenceId = -1;                   // 0, 1, 2, ... in publishing order since the last run or seek
  FrameList frames;                          // keeps its capacity from one use to the next
  int64_t clusterTimecode = kUnsetTimecode;  // the Cluster's Timecode in ticks, unscaled
  // The Cluster goes on in the next record: a seek's load paused inside a large Cluster.
  bool continues = false;
  // The indices of the frames that follow lost data: each pin marks its first sample after
  // such a place as a discontinuity.
  FrameGaps gaps;
  // The Cluster's bytes when it was small enough to read whole. Shared: a pin keeps the bytes
  // of the block in hand after it has let the record go.
  SharedClusterBytes bytes;

  // Where the bytes come from; the pool sets it and holds it for the records. Without one
  // every Cluster gets new memory.
  ClusterBytesStore* store = nullptr;

  // Memory for the next Cluster's bytes, other than the last ones (a pin may still hold those).
  ClusterBytes* PrepareBytes() {
    bytes.reset();
    bytes = store != nullptr ? store->Take() : SharedClusterBytes::Own();
    return bytes.Mutable();
  }
};

// A manual-reset event whose state is also kept beside it, changed only under one lock (the
// caller's): a Set or Reset that would not change the state then costs no call into the kernel
// object. Waits use the handle.
class MirroredEvent {
 public:
  void Set() {
    if (set) return;
    set = true;
    event.Set();
  }
  void Reset() {
    if (!set) return;
    set = false;
    event.Reset();
  }
  operator HANDLE() const { return event; }

 private:
  CAMEvent event{TRUE};
  bool set = false;
};

class ClusterPool {
 public:
  static constexpr size_t kPoolSize = 10;
  // A worker that ran out of free records wakes when this many are back, or earlier when a pin
  // has caught up with it (NoteStarving): a cluster per release would cost a switch each. A
  // little over half the pool: fewer, larger batches, while the slowest pin still has a few
  // clusters in hand when the worker resumes.
  static constexpr size_t kWakeCount = kPoolSize / 2 + 1;
  // A publish wakes the pins that the releases wait for (those at the lowest counter) every
  // this many clusters, the first one of a run included; the worker wakes every pin before it
  // waits, or when the data ends. A pin ahead of the others holds nothing back: it takes what
  // it missed at the worker's next wait instead of waking for a few clusters at a time.
  static constexpr int32_t kPinWakeEvery = 5;
  // A pin that has caught up with the worker wakes it once this many records are free: with
  // fewer, the worker and that pin would each switch for every cluster or two (the releasing
  // pin goes on releasing; a stall, pause or end of it wakes the worker for any record).
  static constexpr size_t kStarvingWakeCount = kPinWakeEvery;

  // The host gives the pins whose counters the releases compare; it must outlive the pool.
  explicit ClusterPool(IReaderHost& host);
  ~ClusterPool();
  ClusterPool(const ClusterPool&) = delete;
  ClusterPool& operator=(const ClusterPool&) = delete;

  // --- Producer side (the worker) --------------------------------------------------------------
  // The front record of freeQueue, emptied, without removing it; waits while freeQueue is
  // empty. Null while the abort is set.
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
  // Waits until a release has brought every record back to freeQueue, or the abort is set.
  void WaitUntilAllReturned();
  // Memory for a Cluster's bytes from the records' store, for a Cluster read before a record
  // is free to take it (ClusterBuffer::bytes).
  SharedClusterBytes TakeBytes() { return records.front().store->Take(); }

  // --- Consumer side (the pins' delivery threads) ----------------------------------------------
  // The published record with this sequence number, not removed. Waits while nothing is
  // published and the abort is clear; null when the wait ends through the abort or the record
  // is not (or no longer) published. When noMoreClusters is given it says whether the worker
  // had already published its last record of this run when the lookup failed: then the cluster
  // will never come. A pin must use this and not read EndOfData after a failed lookup: the last
  // record may be published between the lookup and that read.
  // Without waitWhileEmpty it never waits: a pin that waits for its pool wake (ClustersChanged)
  // instead of filledEvent is not woken by every publish.
  ClusterBuffer* FindCluster(ULONG id, bool* noMoreClusters = nullptr, bool waitWhileEmpty = true);
  // Called by a pin when it is done with the cluster its counter names. Advances the pin's
  // counter and returns to the pool every record that no connected pin still working (at-end
  // flag clear) needs, all under filledLock, so that each record goes back exactly once
  // however the pins' calls interleave. Never waits.
  // Eager (the filter is not running: a pin may wait a long time for a paused renderer), a
  // pin that starves gets the record at once instead of with a batch.
  void ReleaseCluster(IReaderPin* pin, bool eager = false);
  // Called by a pin that has gone through every published cluster and is about to wait for the
  // next: a worker waiting for free records goes on once kStarvingWakeCount are free, or any
  // when eager (the filter is not running: a paused renderer may block the other pins in
  // Receive, so no further release may come). Stays in effect until the worker publishes
  // again, so that an eager or stalled release after it wakes the worker as well.
  void NoteStarving(bool eager = false);
  // Called by a pin that waits for downstream, which may keep it from releasing anything for a
  // while: a worker waiting for free records goes on with what is free if a pin starves.
  void NoteStalled();
  // Called by a pin that has ended its stream (its at-end flag set) while the others may go on:
  // returns every record that no other connected pin still working needs. Without it the
  // records the pin held back would wait for the next release, which may never come while the
  // others wait for a cluster the full pool cannot take.
  void ReleaseAllFor(IReaderPin* pin);

  // --- The abort ---------------------------------------------------------------------------------
  // While set, every wait above gives up and nothing is reused.
  // The flag goes up before the event and comes down after it: a wait that the event ends
  // sees the flag set.
  void SetAbort() {
    aborted.store(true);
    abortEvent.Set();
  }
  void ClearAbort() {
    abortEvent.Reset();
    aborted.store(false);
  }
  bool Aborted() const { return aborted.load(std::memory_order_acquire); }

  // No further Cluster in this run (see SetEndOfData).
  bool EndOfData() const { return endOfData != 0; }
  // Occupancy of the two queues, for diagnostics and tests.
  size_t FreeCount();
  size_t FilledCount();

 private:
  friend struct ClusterPoolTestAccess;

  // Waits until freeQueue has a record or the abort is set; false when the abort is set. Once
  // it is empty, waits for kWakeCount records or a starving pin.
  bool WaitForFreeBuffer();
  // No counter: every pin.
  static constexpr ULONG kNoCounter = ~ULONG{0};
  // ClustersChanged on every pin, or only on those whose counter is the one given.
  void WakePins(ULONG counter = kNoCounter);
  // Under filledLock: the lowest counter of the connected pins still working other than
  // except; kNoCounter when there is none.
  ULONG LowestCounter(IReaderPin* except);
  // Under filledLock: needed lowered to the lowest counter of the connected pins other than
  // pin that are still working, then every record below it back to freeQueue.
  void ReturnBelow(IReaderPin* pin, ULONG needed, bool eager);

  IReaderHost& host;
  CAMEvent abortEvent{TRUE};
  // The abort's state, read on every cluster without a call into the event.
  std::atomic<bool> aborted{false};
  std::atomic<LONG> endOfData{0};
  MirroredEvent filledEvent;  // set while filledQueue is not empty; under filledLock
  // Set while freeQueue holds kWakeCount records, or any once a pin starves or stalls; never
  // while it is empty. Under freeLock.
  MirroredEvent freeEvent;
  bool starving = false;  // a pin waits for a cluster; under freeLock
  // Set when a release brings every record back to freeQueue; under freeLock.
  MirroredEvent allReturnedEvent;
  std::deque<ClusterBuffer*> freeQueue;    // front first
  std::deque<ClusterBuffer*> filledQueue;  // oldest at the front
  CCritSec freeLock;
  CCritSec filledLock;
  std::array<ClusterBuffer, kPoolSize> records;
  // Held by the pool for its records; the bytes still out hold it too.
  ClusterBytesStore* bytesStore = nullptr;
};
