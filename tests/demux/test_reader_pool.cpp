// The reader's pool of ten ClusterBuffer records, driven by hand: the producer's peek, take and
// publish, the pins' lookup and release, the reset, and what each does to the four events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "demux/cluster_pool.h"
#include "demux/reader.h"
#include "support/reader_fakes.h"

namespace vexa::test {
namespace {

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

class ReaderPoolTest : public ::testing::Test {
 protected:
  ReaderPoolTest() {
    host.pins = {&a, &b, &c};
    c.connected = false;
  }

  // Takes the front free record and publishes it under the given sequence number.
  ClusterBuffer* Publish(int32_t id) {
    ClusterBuffer* record = pool.PeekFreeBuffer();
    EXPECT_EQ(pool.TakeFreeBuffer(), record);
    record->sequenceId = id;
    record->clusterTimecode = id * 100;
    pool.PublishBuffer(record);
    return record;
  }

  std::vector<int32_t> FilledIds() {
    std::vector<int32_t> ids;
    for (ClusterBuffer* record : ClusterPoolTestAccess::FilledQueue(pool)) ids.push_back(record->sequenceId);
    return ids;
  }

  FakePin a, b, c;
  FakeHost host;
  CMatroskaReader reader{host};
  ClusterPool& pool = reader.Pool();
};

TEST_F(ReaderPoolTest, NewReader) {
  EXPECT_EQ(pool.FreeCount(), 10u);
  EXPECT_EQ(pool.FilledCount(), 0u);
  EXPECT_TRUE(IsSet(ClusterPoolTestAccess::FreeEvent(pool)));
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::FilledEvent(pool)));
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::AllReturnedEvent(pool)));
  EXPECT_FALSE(pool.Aborted());
  for (ClusterBuffer* record : ClusterPoolTestAccess::FreeQueue(pool)) {
    EXPECT_EQ(record->sequenceId, -1);
    EXPECT_EQ(record->clusterTimecode, ClusterBuffer::kUnsetTimecode);
    EXPECT_GE(record->frames.capacity(), 8196u);
  }
  EXPECT_EQ(reader.StartTime(), 0);
  EXPECT_EQ(reader.StopTime(), CMatroskaReader::kNoStopTime);
  EXPECT_FALSE(reader.Stopping());
  EXPECT_FALSE(pool.EndOfData());
  EXPECT_FALSE(reader.ThreadExists());
}

TEST_F(ReaderPoolTest, PeekEmptiesTheFrontRecordAndTakeRemovesIt) {
  ClusterBuffer* front = ClusterPoolTestAccess::FreeQueue(pool).front();
  front->sequenceId = 4;
  front->frames.resize(3);
  const size_t capacity = front->frames.capacity();

  EXPECT_EQ(pool.PeekFreeBuffer(), front);
  EXPECT_EQ(front->sequenceId, -1);
  EXPECT_TRUE(front->frames.empty());
  EXPECT_EQ(front->frames.capacity(), capacity);
  EXPECT_EQ(pool.FreeCount(), 10u);

  EXPECT_EQ(pool.TakeFreeBuffer(), front);
  EXPECT_EQ(pool.FreeCount(), 9u);
  pool.PublishBuffer(front);
  EXPECT_EQ(pool.FilledCount(), 1u);
  EXPECT_TRUE(IsSet(ClusterPoolTestAccess::FilledEvent(pool)));
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::AllReturnedEvent(pool)));

  // Taking the last free record clears freeEvent.
  for (int i = 1; i < 10; ++i) Publish(i);
  EXPECT_EQ(pool.FreeCount(), 0u);
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::FreeEvent(pool)));
}

TEST_F(ReaderPoolTest, ProducerWaitsGiveUpOnAbort) {
  // A pin that the filter's stop marks at end stops counting for the others' releases while its
  // thread may still read the cluster in hand: during a stop or seek nothing is reused, even
  // with records free, and nothing is taken.
  Watchdog watchdog("producer waits with abortEvent set", kWatchdogLimit);
  ClusterBuffer* front = ClusterPoolTestAccess::FreeQueue(pool).front();
  front->sequenceId = 3;
  front->frames.resize(2);
  pool.SetAbort();
  EXPECT_EQ(pool.PeekFreeBuffer(), nullptr);
  EXPECT_EQ(pool.TakeFreeBuffer(), nullptr);
  EXPECT_EQ(front->sequenceId, 3);
  EXPECT_EQ(front->frames.size(), 2u);
  EXPECT_EQ(pool.FreeCount(), 10u);
  // And it returns at once when nothing is free either.
  pool.ClearAbort();
  for (int i = 0; i < 10; ++i) pool.TakeFreeBuffer();
  pool.SetAbort();
  EXPECT_EQ(pool.PeekFreeBuffer(), nullptr);
  EXPECT_EQ(pool.TakeFreeBuffer(), nullptr);
}

TEST_F(ReaderPoolTest, ReleaseWaitsForThePinThatIsBehind) {
  // Clusters 0 to 4 have been through both pins; 5, 6 and 7 are published; b has finished 5
  // and 6 and works on 7, a works on 5.
  for (int32_t id : {0, 1, 2, 3, 4}) Publish(id);
  for (int i = 0; i < 5; ++i) {
    pool.ReleaseCluster(&a);
    pool.ReleaseCluster(&b);
  }
  ASSERT_EQ(pool.FreeCount(), 10u);
  for (int32_t id : {5, 6, 7}) Publish(id);
  pool.ReleaseCluster(&b);
  pool.ReleaseCluster(&b);
  ASSERT_EQ(a.counter, 5u);
  ASSERT_EQ(b.counter, 7u);

  pool.ReleaseCluster(&b);  // b is done with 7: a still needs 5, 6 and 7
  EXPECT_EQ(FilledIds(), (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(b.counter, 8u);

  pool.ReleaseCluster(&a);  // a is done with 5, the last pin to be
  EXPECT_EQ(FilledIds(), (std::vector<int32_t>{6, 7}));
  EXPECT_EQ(a.counter, 6u);
  EXPECT_EQ(ClusterPoolTestAccess::FreeQueue(pool).back()->sequenceId, 5);

  pool.ReleaseCluster(&a);
  pool.ReleaseCluster(&a);
  EXPECT_TRUE(FilledIds().empty());
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::FilledEvent(pool)));
  EXPECT_EQ(pool.FreeCount(), 10u);
  EXPECT_TRUE(IsSet(ClusterPoolTestAccess::AllReturnedEvent(pool)));
}

TEST_F(ReaderPoolTest, PinsAtEndOrUnconnectedAreLeftOut) {
  struct Case {
    const char* name;
    bool bConnected;
    bool bAtEnd;
  };
  for (const Case& test :
       {Case{"b at end", true, true}, Case{"b unconnected", false, false}, Case{"a alone", false, true}}) {
    SCOPED_TRACE(test.name);
    pool.ResetPool();
    b.connected = test.bConnected;
    b.atEnd = test.bAtEnd;
    for (int32_t id : {0, 1, 2}) Publish(id);
    // b's counter stays 0: it does not hold anything back.
    for (int32_t id : {0, 1, 2}) {
      pool.ReleaseCluster(&a);
      EXPECT_EQ(pool.FilledCount(), static_cast<size_t>(2 - id));
    }
    EXPECT_EQ(b.counter, 0u);
  }
}

TEST_F(ReaderPoolTest, APinThatReachesItsEndGivesBackWhatItHeld) {
  // b stopped taking clusters at 1 (downstream refused more) while a went on to 4. What only b
  // held goes back with a's next release instead of staying out of circulation.
  for (int32_t id : {0, 1, 2, 3, 4}) Publish(id);
  pool.ReleaseCluster(&b);  // b is done with 0
  for (int i = 0; i < 4; ++i) pool.ReleaseCluster(&a);
  EXPECT_EQ(FilledIds(), (std::vector<int32_t>{1, 2, 3, 4}));
  b.atEnd = true;
  pool.ReleaseCluster(&a);  // a is done with 4
  EXPECT_TRUE(FilledIds().empty());
  EXPECT_EQ(pool.FreeCount(), 10u);
  EXPECT_TRUE(IsSet(ClusterPoolTestAccess::AllReturnedEvent(pool)));
}

TEST_F(ReaderPoolTest, APinEndingItsStreamEarlyGivesBackAtOnceWhatOnlyItHeld) {
  // The pool is full; a went through every cluster and waits for the next, which the worker
  // cannot read until a record comes back. b (a track not chosen, or past its stop) ends its
  // stream without having released them: nobody else releases, so its end must.
  for (int32_t id = 0; id < 10; ++id) Publish(id);
  for (int i = 0; i < 10; ++i) pool.ReleaseCluster(&a);
  EXPECT_EQ(FilledIds().size(), 10u);
  b.atEnd = true;
  pool.ReleaseAllFor(&b);
  EXPECT_TRUE(FilledIds().empty());
  EXPECT_EQ(pool.FreeCount(), 10u);
  // What a still needs stays.
  for (int32_t id = 10; id < 13; ++id) Publish(id);
  pool.ReleaseAllFor(&b);
  EXPECT_EQ(FilledIds(), (std::vector<int32_t>{10, 11, 12}));
}

// A pin whose counter, when another pin's release reads it, is read and then held back a moment
// until the other pin's release has read too: the two releases overlap as far as the reader
// lets them.
class OverlappingPin : public FakePin {
 public:
  static thread_local OverlappingPin* releasing;
  static inline std::mutex lock;
  static inline std::condition_variable arrived;
  static inline int arrivals = 0;

  ULONG ClusterCounter() override {
    const ULONG value = counter;
    if (releasing != this) {
      std::unique_lock hold(lock);
      ++arrivals;
      arrived.notify_all();
      arrived.wait_for(hold, std::chrono::milliseconds(100), [] { return arrivals >= 2; });
    }
    return value;
  }
};
thread_local OverlappingPin* OverlappingPin::releasing = nullptr;

TEST(ReaderPool, TwoPinsFinishingTheSameClusterAtOnceReleaseItOnce) {
  // Each pin's release reads the other's counter while the other's release reads its own: had
  // the comparison and the increment not been one step, both would still see the other at 0,
  // both would leave the cluster to the other, and its record would never come back.
  OverlappingPin a, b;
  FakeHost host;
  host.pins = {&a, &b};
  ClusterPool pool(host);
  Watchdog watchdog("two overlapping releases", kWatchdogLimit);
  ClusterBuffer* record = pool.TakeFreeBuffer();
  record->sequenceId = 0;
  pool.PublishBuffer(record);

  const auto release = [&pool](OverlappingPin* pin) {
    OverlappingPin::releasing = pin;
    pool.ReleaseCluster(pin);
  };
  std::thread first(release, &a);
  std::thread second(release, &b);
  first.join();
  second.join();
  EXPECT_EQ(pool.FilledCount(), 0u);
  EXPECT_EQ(pool.FreeCount(), 10u);
  EXPECT_EQ(a.counter, 1u);
  EXPECT_EQ(b.counter, 1u);
}

TEST_F(ReaderPoolTest, ReleaseNeverWaits) {
  // A pin that ends its stream while it holds the last block of a cluster releases once more
  // than there are clusters; with nothing published this must neither block nor free anything.
  Watchdog watchdog("ReleaseCluster with nothing published", kWatchdogLimit);
  pool.ReleaseCluster(&a);
  pool.ReleaseCluster(&b);
  EXPECT_EQ(pool.FreeCount(), 10u);
  EXPECT_EQ(a.counter, 1u);
  EXPECT_EQ(b.counter, 1u);
}

TEST_F(ReaderPoolTest, FindClusterBeforePublication) {
  Watchdog watchdog("FindCluster", kWatchdogLimit);
  Publish(0);
  bool noMore = true;
  EXPECT_EQ(pool.FindCluster(1, &noMore), nullptr);  // returns at once: 0 is published
  EXPECT_FALSE(noMore);
  EXPECT_EQ(pool.FindCluster(0)->sequenceId, 0);
  EXPECT_EQ(pool.FilledCount(), 1u);  // not removed

  // Once the worker has published its last record, a failed lookup says so.
  pool.SetEndOfData(true);
  EXPECT_EQ(pool.FindCluster(1, &noMore), nullptr);
  EXPECT_TRUE(noMore);
  EXPECT_EQ(pool.FindCluster(0, &noMore)->sequenceId, 0);
  EXPECT_FALSE(noMore);
}

TEST_F(ReaderPoolTest, FindClusterWaitsWhileNothingIsPublished) {
  Watchdog watchdog("FindCluster on an empty queue", kWatchdogLimit);
  for (bool publish : {true, false}) {
    SCOPED_TRACE(publish ? "published" : "aborted");
    pool.ResetPool();
    pool.ClearAbort();
    std::atomic<bool> returned{false};
    ClusterBuffer* found = nullptr;
    std::thread consumer([&] {
      found = pool.FindCluster(0);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned);
    ClusterBuffer* record = nullptr;
    if (publish) {
      record = Publish(0);
    } else {
      pool.SetAbort();
    }
    consumer.join();
    EXPECT_EQ(found, record);
  }
}

TEST_F(ReaderPoolTest, ResetPoolWithPublishedRecords) {
  std::vector<ClusterBuffer*> published;
  for (int32_t id : {0, 1, 2}) published.push_back(Publish(id));
  a.counter = 2;
  b.counter = 3;
  pool.ResetPool();
  EXPECT_EQ(pool.FilledCount(), 0u);
  ASSERT_EQ(pool.FreeCount(), 10u);
  EXPECT_EQ(std::vector<ClusterBuffer*>(ClusterPoolTestAccess::FreeQueue(pool).end() - 3, ClusterPoolTestAccess::FreeQueue(pool).end()), published);
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::FilledEvent(pool)));
  EXPECT_TRUE(IsSet(ClusterPoolTestAccess::FreeEvent(pool)));
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::AllReturnedEvent(pool)));
  // Numbering starts again: so do the pins' counters.
  EXPECT_EQ(a.counter, 0u);
  EXPECT_EQ(b.counter, 0u);
}

TEST_F(ReaderPoolTest, ClusterMemoryIsKeptForTheNextClusters) {
  // The bytes of a Cluster read whole go back to the pool's store when the last holder (here a
  // pin with the block in hand) lets go, and the next record takes them, buffer and all.
  ClusterBuffer* record = pool.PeekFreeBuffer();
  ClusterBytes* first = record->PrepareBytes();
  uint8_t* buffer = first->Reserve(1000);
  SharedClusterBytes held = record->bytes;
  ClusterBytes* second = record->PrepareBytes();
  EXPECT_NE(second, first);  // the pin still holds the first
  held.reset();
  ClusterBytes* third = ClusterPoolTestAccess::FreeQueue(pool)[1]->PrepareBytes();
  EXPECT_EQ(third, first);
  EXPECT_EQ(third->Reserve(800), buffer);
  EXPECT_EQ(third->Held(), 0u);
}

// A worker that has run out of free records is woken by a batch coming back, not by each
// release; a pin that starves for clusters wakes it for a few records, and for any record when
// it cannot count on a batch: the releasing pin is paused (eager), stalled downstream, or has
// ended its stream.
TEST_F(ReaderPoolTest, AWorkerOutOfRecordsWakesForABatchOrAStarvingPin) {
  struct Case {
    const char* name;
    bool starving;  // a pin has gone through everything published (NoteStarving, before the releases)
    int releases;   // by a and b each, running
    void (*then)(ClusterPool&, FakePin&);
    bool woken;
  };
  const auto nothing = [](ClusterPool&, FakePin&) {};
  constexpr int kBatch = static_cast<int>(ClusterPool::kWakeCount);
  constexpr int kFew = static_cast<int>(ClusterPool::kStarvingWakeCount);
  for (const Case& test : {
           Case{"one short of a batch back", false, kBatch - 1, nothing, false},
           Case{"a batch back", false, kBatch, nothing, true},
           Case{"a starving pin, one back", true, 1, nothing, false},
           Case{"one back, then a pin starves", false, 1, [](ClusterPool& pool, FakePin&) { pool.NoteStarving(); },
                false},
           Case{"one back, then a pin starves while the filter is paused", false, 1,
                [](ClusterPool& pool, FakePin&) { pool.NoteStarving(true); }, true},
           Case{"a few back, then a pin starves", false, kFew,
                [](ClusterPool& pool, FakePin&) { pool.NoteStarving(); },
                true},
           Case{"a starving pin, nothing back, a stall", true, 0,
                [](ClusterPool& pool, FakePin&) { pool.NoteStalled(); }, false},
           Case{"a starving pin, one back, a stall", true, 1,
                [](ClusterPool& pool, FakePin&) { pool.NoteStalled(); }, true},
           Case{"a starving pin, the other pin ends", true, 1,
                [](ClusterPool& pool, FakePin& b) {
                  b.atEnd = true;
                  pool.ReleaseAllFor(&b);
                },
                true},
       }) {
    SCOPED_TRACE(test.name);
    b.atEnd = false;
    pool.ResetPool();
    for (int32_t id = 0; id < 10; ++id) Publish(id);
    ASSERT_FALSE(IsSet(ClusterPoolTestAccess::FreeEvent(pool)));
    if (test.starving) pool.NoteStarving();
    for (int i = 0; i < test.releases; ++i) {
      pool.ReleaseCluster(&a);
      pool.ReleaseCluster(&b);
    }
    test.then(pool, b);
    EXPECT_EQ(IsSet(ClusterPoolTestAccess::FreeEvent(pool)), test.woken);
  }
  // A paused pin's release reaches a starving pin at once.
  b.atEnd = false;
  pool.ResetPool();
  for (int32_t id = 0; id < 10; ++id) Publish(id);
  pool.NoteStarving();
  pool.ReleaseCluster(&a, true);
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::FreeEvent(pool)));  // b still needs cluster 0
  pool.ReleaseCluster(&b, true);
  EXPECT_TRUE(IsSet(ClusterPoolTestAccess::FreeEvent(pool)));
  // Publishing feeds the starving pin: the next release waits for a batch again.
  Publish(10);
  pool.ReleaseCluster(&a);
  pool.ReleaseCluster(&b);
  EXPECT_FALSE(IsSet(ClusterPoolTestAccess::FreeEvent(pool)));
}

// A publish wakes, every few clusters, only the pins the releases wait for; a pin ahead of them
// is woken with every other when the worker runs out of records.
TEST_F(ReaderPoolTest, PublishingWakesThePinsAtTheLowestCounter) {
  constexpr int32_t kEvery = ClusterPool::kPinWakeEvery;
  static_assert(kEvery > 2 && kEvery < static_cast<int32_t>(ClusterPool::kPoolSize));
  a.counter = 0;
  b.counter = 2;
  Publish(0);
  EXPECT_EQ(a.wakes.load(), 1);
  EXPECT_EQ(b.wakes.load(), 0);
  for (int32_t id = 1; id < kEvery; ++id) Publish(id);
  EXPECT_EQ(a.wakes.load(), 1);  // between the periodic wakes
  a.counter = kEvery;            // b is behind now
  Publish(kEvery);
  EXPECT_EQ(a.wakes.load(), 1);
  EXPECT_EQ(b.wakes.load(), 1);
  for (int32_t id = kEvery + 1; id < 10; ++id) Publish(id);
  const int aBefore = a.wakes.load();
  const int bBefore = b.wakes.load();
  // Out of records: both are woken before the wait (which the abort ends at once).
  pool.SetAbort();
  EXPECT_EQ(pool.PeekFreeBuffer(), nullptr);
  EXPECT_EQ(a.wakes.load(), aBefore + 1);
  EXPECT_EQ(b.wakes.load(), bBefore + 1);
}

}  // namespace
}  // namespace vexa::test
