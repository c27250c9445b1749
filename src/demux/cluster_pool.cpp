#include "demux/cluster_pool.h"

#include <algorithm>
#include <limits>

void SharedClusterBytes::reset() noexcept {
  Lent* given = std::exchange(lent, nullptr);
  if (given == nullptr || given->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (given->store != nullptr) {
    given->store->Give(given);
  } else {
    delete given;
  }
}

SharedClusterBytes ClusterBytesStore::Take() {
  SharedClusterBytes::Lent* bytes = nullptr;
  {
    CAutoLock guard(&lock);
    if (!kept.empty()) {
      bytes = kept.back().release();
      kept.pop_back();
    }
  }
  if (bytes == nullptr) bytes = new SharedClusterBytes::Lent;
  bytes->bytes.Clear();
  bytes->references.store(1, std::memory_order_relaxed);
  bytes->store = this;
  holders.fetch_add(1, std::memory_order_relaxed);
  return SharedClusterBytes(bytes);
}

void ClusterBytesStore::Give(SharedClusterBytes::Lent* given) {
  std::unique_ptr<SharedClusterBytes::Lent> bytes(given);
  {
    CAutoLock guard(&lock);
    if (kept.size() < kMaxKept) kept.push_back(std::move(bytes));
  }
  bytes.reset();
  Release();
}

void ClusterBytesStore::Release() {
  if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

ClusterPool::ClusterPool(IReaderHost& host) : host(host) {
  bytesStore = ClusterBytesStore::Create();
  for (ClusterBuffer& record : records) record.store = bytesStore;
  CAutoLock free(&freeLock);
  for (ClusterBuffer& record : records) freeQueue.push_back(&record);
  freeEvent.Set();
  allReturnedEvent.Reset();
}

ClusterPool::~ClusterPool() {
  CAutoLock filled(&filledLock);
  CAutoLock free(&freeLock);
  filledQueue.clear();
  freeQueue.clear();
  // The records' bytes hold the store too: it goes with the last of them.
  bytesStore->Release();
}

bool ClusterPool::WaitForFreeBuffer() {
  {
    // A free record is taken without the wait's several locks; most of the time one is there.
    CAutoLock free(&freeLock);
    if (!freeQueue.empty()) return !Aborted();
  }
  // The pins may have clusters they were not woken for yet.
  WakePins();
  const HANDLE events[] = {freeEvent, abortEvent};
  WaitForMultipleObjects(2, events, FALSE, INFINITE);
  // Nothing is reused while a stop or seek is on its way: a pin that the filter's stop has
  // already marked at end may still be reading a record the other pins have released.
  return !Aborted();
}

ClusterBuffer* ClusterPool::PeekFreeBuffer() {
  if (!WaitForFreeBuffer()) return nullptr;
  CAutoLock lock(&freeLock);
  // freeEvent is never set while freeQueue is empty.
  if (freeQueue.empty()) return nullptr;
  ClusterBuffer* record = freeQueue.front();
  record->sequenceId = -1;
  record->clusterTimecode = ClusterBuffer::kUnsetTimecode;
  record->frames.clear();
  record->gaps.clear();
  return record;
}

ClusterBuffer* ClusterPool::TakeFreeBuffer() {
  if (!WaitForFreeBuffer()) return nullptr;
  CAutoLock lock(&freeLock);
  if (freeQueue.empty()) return nullptr;
  ClusterBuffer* record = freeQueue.front();
  freeQueue.pop_front();
  if (freeQueue.empty()) freeEvent.Reset();
  allReturnedEvent.Reset();
  return record;
}

void ClusterPool::PublishBuffer(ClusterBuffer* record) {
  ULONG lowest = kNoCounter;
  {
    CAutoLock lock(&filledLock);
    filledQueue.push_back(record);
    filledEvent.Set();
    // The starving pins have a cluster now.
    CAutoLock free(&freeLock);
    allReturnedEvent.Reset();
    starving = false;
    if (!freeQueue.empty() && freeQueue.size() < kWakeCount) freeEvent.Reset();
    if (record->sequenceId % kPinWakeEvery == 0) lowest = LowestCounter(nullptr);
  }
  if (lowest != kNoCounter) WakePins(lowest);
}

void ClusterPool::NoteStarving(bool eager) {
  CAutoLock free(&freeLock);
  starving = true;
  if (freeQueue.size() >= (eager ? 1 : kStarvingWakeCount)) freeEvent.Set();
}

void ClusterPool::NoteStalled() {
  CAutoLock free(&freeLock);
  if (starving && !freeQueue.empty()) freeEvent.Set();
}

void ClusterPool::WakePins(ULONG counter) {
  const ULONG pins = host.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* pin = host.OutputPin(i);
    if (counter == kNoCounter || pin->ClusterCounter() == counter) pin->ClustersChanged();
  }
}

ULONG ClusterPool::LowestCounter(IReaderPin* except) {
  ULONG lowest = kNoCounter;
  const ULONG pins = host.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) {
    IReaderPin* other = host.OutputPin(i);
    if (other == except || !other->ConnectionExists() || other->AtEnd()) continue;
    lowest = std::min(lowest, other->ClusterCounter());
  }
  return lowest;
}

void ClusterPool::ResetPool() {
  CAutoLock filled(&filledLock);
  CAutoLock free(&freeLock);
  for (ClusterBuffer* record : filledQueue) freeQueue.push_back(record);
  filledQueue.clear();
  filledEvent.Reset();
  freeEvent.Set();
  starving = false;
  allReturnedEvent.Reset();
  // Counters restart with the numbering. A pin resets its own counter only once its delivery
  // loop has started, which may be after another pin has finished the first new cluster: that
  // pin must not see the old value and take the cluster for released by everybody.
  const ULONG pins = host.OutputPinCount();
  for (ULONG i = 0; i < pins; ++i) host.OutputPin(i)->SetClusterCounter(0);
}

void ClusterPool::SetEndOfData(bool ended) {
  {
    CAutoLock lock(&filledLock);
    endOfData = ended ? 1 : 0;
  }
  if (ended) WakePins();
}

ClusterBuffer* ClusterPool::FindCluster(ULONG id, bool* noMoreClusters, bool waitWhileEmpty) {
  if (noMoreClusters != nullptr) *noMoreClusters = false;
  CAutoLock lock(&filledLock);
  if (filledQueue.empty() && waitWhileEmpty) {
    // filledEvent is set while filledQueue is not empty: the wait is needed only when it is.
    filledLock.Unlock();
    const HANDLE events[] = {filledEvent, abortEvent};
    WaitForMultipleObjects(2, events, FALSE, INFINITE);
    filledLock.Lock();
  }
  for (ClusterBuffer* record : filledQueue) {
    if (static_cast<ULONG>(record->sequenceId) == id) return record;
  }
  // Read under the lock the worker publishes under, so that it covers everything published.
  if (noMoreClusters != nullptr) *noMoreClusters = endOfData != 0;
  return nullptr;
}

void ClusterPool::ReleaseCluster(IReaderPin* pin, bool eager) {
  CAutoLock filled(&filledLock);
  // The caller is done with the cluster its counter names; the oldest cluster still needed is
  // the lowest counter among the caller and the other pins that are still working. Comparing
  // and advancing under one lock makes this exactly once per cluster, and releasing everything
  // below the lowest counter also returns what a pin that went to its end had left behind.
  ULONG needed = pin->ClusterCounter() + 1;
  pin->SetClusterCounter(needed);
  ReturnBelow(pin, needed, eager);
}

void ClusterPool::ReleaseAllFor(IReaderPin* pin) {
  CAutoLock filled(&filledLock);
  // The pin releases nothing more: a starving pin must not wait for a batch.
  ReturnBelow(pin, std::numeric_limits<ULONG>::max(), true);
}

void ClusterPool::ReturnBelow(IReaderPin* pin, ULONG needed, bool eager) {
  needed = std::min(needed, LowestCounter(pin));
  while (!filledQueue.empty() && static_cast<ULONG>(filledQueue.front()->sequenceId) < needed) {
    ClusterBuffer* record = filledQueue.front();
    filledQueue.pop_front();
    if (filledQueue.empty()) filledEvent.Reset();
    CAutoLock free(&freeLock);
    freeQueue.push_back(record);
    // A running pin that releases goes on releasing: the worker waits for a batch, even while
    // another pin starves.
    if (freeQueue.size() >= kWakeCount) freeEvent.Set();
    if (freeQueue.size() == kPoolSize) allReturnedEvent.Set();
  }
  // Not so a paused pin or one that ends: a starving pin gets what is free now.
  if (eager) {
    CAutoLock free(&freeLock);
    if (starving && !freeQueue.empty()) freeEvent.Set();
  }
}

void ClusterPool::WaitUntilAllReturned() {
  const HANDLE events[] = {allReturnedEvent, abortEvent};
  WaitForMultipleObjects(2, events, FALSE, INFINITE);
}

size_t ClusterPool::FreeCount() {
  CAutoLock lock(&freeLock);
  return freeQueue.size();
}

size_t ClusterPool::FilledCount() {
  CAutoLock lock(&filledLock);
  return filledQueue.size();
}
