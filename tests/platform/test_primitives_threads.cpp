// Events, waits, thread handles and the CAMThread request/reply handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exercises the threading layer: events, waits on one or several handles, thread handles, the
// CAMThread handshake, locks and interlocked operations. Most tests start threads, give them a
// short sleep to reach their wait, then signal and compare atomic counters or stored results.
// Positive outcomes are polled for or waited on with a generous limit, while the absence of an
// effect is checked after a fixed pause. Worker is a small command loop whose replies show which
// request was served, and when.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Spins (with short sleeps) until pred holds or two seconds pass.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto start = Clock::now();
  while (!pred()) {
    // Tested after pred has failed, so pred runs at least once and a condition that already holds
    // returns at once.
    if (MillisecondsSince(start) > 2000) return false;
    Sleep(1);
  }
  return true;
}

TEST(PlatformThreads, EventStateAfterSetResetAndWait) {
  struct Case {
    BOOL manual;
    bool setBefore;
    bool resetBefore;
    BOOL firstWait;
    BOOL secondWait;  // manual-reset events stay signalled, auto-reset ones are taken
  } cases[] = {
      {TRUE, true, false, TRUE, TRUE},   {FALSE, true, false, TRUE, FALSE},  {TRUE, true, true, FALSE, FALSE},
      {FALSE, true, true, FALSE, FALSE}, {TRUE, false, false, FALSE, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " set " << c.setBefore << " reset "
                                    << c.resetBefore);
    CAMEvent event(c.manual);
    ASSERT_NE(static_cast<HANDLE>(event), nullptr);
    if (c.setBefore) event.Set();
    if (c.resetBefore) event.Reset();
    // Check is a wait of zero length and takes the signal of an auto-reset event, so the Wait
    // after it finds nothing in that case.
    EXPECT_EQ(event.Check(), c.firstWait);
    EXPECT_EQ(event.Wait(0), c.secondWait);
  }
}

TEST(PlatformThreads, ManualResetEventWakesEveryWaiter) {
  CAMEvent event(TRUE);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait()) ++woken;
    });
  }
  // Time for the waiters to block. One that comes late still passes, because a manual-reset event
  // stays set.
  Sleep(20);
  EXPECT_EQ(woken.load(), 0);
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(PlatformThreads, AutoResetEventReleasesOneWaiterPerSet) {
  CAMEvent event(FALSE);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait()) ++woken;
    });
  }
  Sleep(20);
  event.Set();
  ASSERT_TRUE(Eventually([&] { return woken.load() == 1; }));
  // Time for a second waiter, released by mistake, to show up in the count.
  Sleep(30);
  EXPECT_EQ(woken.load(), 1);
  // Sent only after the previous signal was taken: setting an auto-reset event that is still
  // signalled adds nothing, and one wakeup would be missing.
  event.Set();
  ASSERT_TRUE(Eventually([&] { return woken.load() == 2; }));
  event.Set();
  ASSERT_TRUE(Eventually([&] { return woken.load() == 3; }));
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(event.Check());  // every Set was taken by exactly one waiter
}

TEST(PlatformThreads, PingPongBetweenTwoAutoResetEventsLosesNoWakeup) {
  // Both are auto-reset by default, so a Wait uses up the signal of one Set and the next round
  // starts clean.
  CAMEvent ping, pong;
  constexpr int kRounds = 2000;
  int counter = 0;  // handed back and forth; the events order every access
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.Wait();
      ++counter;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    // The limit turns a lost wakeup into a failure instead of an endless wait.
    ASSERT_TRUE(pong.Wait(5000));
    ++counter;
  }
  partner.join();
  EXPECT_EQ(counter, 2 * kRounds);
}

TEST(PlatformThreads, WaitForMultipleObjectsReportsLowestSignalledIndex) {
  CAMEvent a(TRUE), b(FALSE), c(FALSE);
  const HANDLE handles[] = {a, b, c};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
  // Set before b, yet b is reported first: the place in the array decides, not the order of
  // signalling.
  c.Set();
  b.Set();
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Only the event that satisfied the wait is taken.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
  a.Set();
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0);  // manual reset: still set
}

TEST(PlatformThreads, WaitAllTakesAutoResetEventsOnlyWhenAllAreSignalled) {
  CAMEvent a(FALSE), b(FALSE);
  const HANDLE handles[] = {a, b};
  a.Set();
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(a.Check());  // the failed wait left a signalled
  // Check has just consumed the signal, so a must be set again for the second part.
  a.Set();
  std::thread setter([&] {
    Sleep(20);
    b.Set();
  });
  // Blocks with a signalled and b not, and must return once b arrives, taking both.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_FALSE(a.Check());
  EXPECT_FALSE(b.Check());
}

TEST(PlatformThreads, WaitTimesOutAfterItsTimeout) {
  CAMEvent a, b;
  const HANDLE handles[] = {a, b};
  const auto start = Clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 60), WAIT_TIMEOUT);
  const long long elapsed = MillisecondsSince(start);
  // The lower bound is strict because a wait must not end early; the upper one is wide to allow
  // for a busy machine.
  EXPECT_GE(elapsed, 60);
  EXPECT_LT(elapsed, 1000);
  EXPECT_FALSE(a.Wait(5));
}

TEST(PlatformThreads, BlockedWaiterWakesWhenAnotherThreadSignals) {
  CAMEvent a, b;
  const HANDLE handles[] = {a, b};
  // Starts as WAIT_FAILED, so a wait that never stored a result cannot look like a success.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, handles, FALSE, INFINITE); });
  Sleep(20);
  const auto start = Clock::now();
  b.Set();
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);
  EXPECT_LT(MillisecondsSince(start), 1000);
}

DWORD WINAPI SleepThenReturn(LPVOID parameter) {
  // Keeps the thread alive long enough for the caller to see STILL_ACTIVE and one wait time out.
  Sleep(40);
  // The parameter carries a plain number, not an address, and comes back as the exit code.
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

TEST(PlatformThreads, ThreadHandleIsSignalledWhenTheThreadEnds) {
  CAMEvent stop(TRUE);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, SleepThenReturn, reinterpret_cast<LPVOID>(uintptr_t{7}), 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  const HANDLE handles[] = {stop, thread};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 5), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 5000), WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  // A thread handle can be waited on like an event but not set like one.
  EXPECT_FALSE(SetEvent(thread));
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(PlatformThreads, HandleClosedWhileTheThreadRunsLetsItFinish) {
  // Static because the thread function must be a lambda without captures to convert to a function
  // pointer.
  static std::atomic<bool> finished;
  finished = false;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Sleep(20);
        finished = true;
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_TRUE(Eventually([] { return finished.load(); }));
}

TEST(PlatformThreads, BadHandlesAndArgumentsFail) {
  CAMEvent a;
  // Created signalled, so a closed handle that still reached its object would satisfy the wait
  // instead of failing.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE twice[] = {a, a};
  const HANDLE withClosed[] = {a, closed};
  // One more than a single wait accepts.
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : many) h = a;

  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, withClosed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0), WAIT_FAILED);
  // Waiting for all refuses the same handle twice, while waiting for any of them accepts it.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_TIMEOUT);  // duplicates are fine for "any"
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_FALSE(SetEvent(closed));
}

TEST(PlatformThreads, HandleClosedWhileWaitedOnLeavesTheWaitToItsOtherObjects) {
  HANDLE closing = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CAMEvent other;
  ASSERT_NE(closing, nullptr);
  const HANDLE handles[] = {closing, other};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    result = WaitForMultipleObjects(2, handles, FALSE, 10000);
    done = true;
  });
  // The waiter must already be inside the wait when the handle is closed; closed earlier, the
  // handle would make the call fail.
  Sleep(20);
  EXPECT_TRUE(CloseHandle(closing));
  Sleep(20);
  // Closing neither wakes the waiter nor ends its wait with an error; it goes on with the
  // remaining event.
  EXPECT_FALSE(done.load());
  other.Set();
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);

  // A new object may take the closed one's place; the old handle still reaches nothing.
  HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(fresh, nullptr);
  // The values must differ, or a stale copy of the old handle would act on the new event.
  EXPECT_NE(fresh, closing);
  EXPECT_FALSE(SetEvent(closing));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(fresh));
}

TEST(PlatformThreads, WaitOnAThreadWhoseHandleIsClosedEndsWithTheThread) {
  static CAMEvent* release;
  CAMEvent go(TRUE);
  // go is on this stack frame and the thread uses it through the static pointer. The join below
  // returns after the thread has ended, which keeps go alive long enough.
  release = &go;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        release->Wait();
        return 3;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(thread, 10000); });
  Sleep(20);
  EXPECT_TRUE(CloseHandle(thread));
  go.Set();
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

// Several threads wait for any of a manual-reset "quit" event and two auto-reset events; each
// Set of an auto-reset event must be taken by exactly one of them, none lost, none twice.
TEST(PlatformThreads, EachSetOfAnAutoResetEventIsTakenByExactlyOneWaiter) {
  CAMEvent quit(TRUE), x(FALSE), y(FALSE);
  const HANDLE handles[] = {quit, x, y};
  std::atomic<int> taken{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      for (;;) {
        const DWORD r = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        // quit has the lowest index, so once it is set it wins over x and y.
        if (r == WAIT_OBJECT_0) return;
        if (r == WAIT_OBJECT_0 + 1 || r == WAIT_OBJECT_0 + 2) {
          ++taken;
        } else {
          ++failures;
          return;
        }
      }
    });
  }
  constexpr int kSets = 300;
  for (int i = 0; i < kSets; ++i) {
    (i % 2 == 0 ? x : y).Set();
    // Waits until this signal is taken before the next Set. Two Sets of x with no wait between
    // them would merge into one, and the total would fall short.
    if (!Eventually([&] { return taken.load() >= i + 1; })) break;
  }
  // Lets a waiter that took a signal twice add to the count before it is compared.
  Sleep(20);
  quit.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(taken.load(), kSets);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(x.Check());
  EXPECT_FALSE(y.Check());
}

// Waits for all of two auto-reset events in several threads: each time both are set, one
// waiter takes the pair; one set alone is taken by nobody.
TEST(PlatformThreads, WaitAllInSeveralThreadsTakesEachPairOnce) {
  CAMEvent quit(TRUE), a(FALSE), b(FALSE);
  const HANDLE pair[] = {a, b};
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      while (!quit.Check()) {
        // The short timeout lets the loop look at quit again, which cannot be part of a wait for
        // all.
        if (WaitForMultipleObjects(2, pair, TRUE, 10) == WAIT_OBJECT_0) ++taken;
      }
    });
  }
  constexpr int kPairs = 50;
  for (int i = 0; i < kPairs; ++i) {
    a.Set();
    b.Set();
    if (!Eventually([&] { return taken.load() >= i + 1; })) break;
  }
  // A lone signal: the waiters may look at it but must leave it, so a is still set at the end and
  // the count stays at 50.
  a.Set();
  Sleep(30);
  quit.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(taken.load(), kPairs);
  EXPECT_TRUE(a.Check());
  EXPECT_FALSE(b.Check());
}

TEST(PlatformThreads, SleepWaitsAtLeastItsTime) {
  const auto start = Clock::now();
  Sleep(30);
  EXPECT_GE(MillisecondsSince(start), 30);
}

// A worker in the style of a streaming thread: commands through the handshake, an inner loop
// that polls with CheckRequest and leaves the command pending for the outer GetRequest.
class Worker : public CAMThread {
 public:
  enum Command : DWORD { kExit = 0, kCount = 1, kStream = 2, kStop = 3 };

  // Closes here and not in the base destructor, because the thread uses members of this class.
  // Close waits for the thread, so kExit has to be sent before the object goes away.
  ~Worker() override { Close(); }

  std::atomic<int> checksWithoutRequest{0};
  std::atomic<int> streamed{0};
  CAMEvent checked;  // set once the first CheckRequest has been made

 protected:
  DWORD ThreadProc() override {
    // A marker value: if it is still 99, CheckRequest left the parameter alone.
    DWORD param = 99;
    if (!CheckRequest(&param) && param == 99) ++checksWithoutRequest;
    checked.Set();
    // Local to the thread function, so a new thread counts from 1 again.
    DWORD count = 0;
    for (;;) {
      switch (GetRequest()) {
        case kExit:
          // Replies before returning, since the caller of CallWorker is blocked until an answer
          // comes.
          Reply(0);
          return 5;
        case kCount:
          Reply(++count);
          break;
        case kStream: {
          // Answers before streaming starts; otherwise the caller would stay blocked and could
          // never send kStop.
          Reply(S_OK);
          DWORD command;
          while (!CheckRequest(&command)) {
            ++streamed;
            Sleep(1);
          }
          // The command seen here is still pending for GetRequest.
          if (command != kStop) Reply(E_UNEXPECTED);
          break;
        }
        case kStop:
          // 101 if at least one item was streamed, 100 if none was.
          Reply(100 + static_cast<DWORD>(streamed.load() > 0));
          break;
        default:
          return static_cast<DWORD>(-1);
      }
    }
  }
};

TEST(PlatformThreads, CamThreadRequestReplyHandshake) {
  Worker worker;
  EXPECT_FALSE(worker.ThreadExists());
  EXPECT_EQ(worker.CallWorker(Worker::kCount), static_cast<DWORD>(E_FAIL));  // no thread yet

  ASSERT_TRUE(worker.Create());
  EXPECT_TRUE(worker.ThreadExists());
  EXPECT_FALSE(worker.Create());  // already running
  // Holds back the first command until CheckRequest has run, so that call is certain to find no
  // request.
  ASSERT_TRUE(worker.checked.Wait(5000));
  EXPECT_EQ(worker.checksWithoutRequest.load(), 1);  // no request pending yet: FALSE, parameter untouched

  EXPECT_EQ(worker.CallWorker(Worker::kCount), 1u);
  EXPECT_EQ(worker.CallWorker(Worker::kCount), 2u);

  EXPECT_EQ(worker.CallWorker(Worker::kStream), static_cast<DWORD>(S_OK));
  EXPECT_TRUE(Eventually([&] { return worker.streamed.load() > 0; }));
  EXPECT_EQ(worker.CallWorker(Worker::kStop), 101u);  // seen by CheckRequest, answered after GetRequest

  EXPECT_EQ(worker.CallWorker(Worker::kExit), 0u);
  // The thread function has returned, but the object keeps its handle until Close, and Create goes
  // on refusing until then.
  EXPECT_TRUE(worker.ThreadExists());  // until Close
  EXPECT_FALSE(worker.Create());
  worker.Close();
  EXPECT_FALSE(worker.ThreadExists());
  worker.Close();  // nothing left to close

  // The same object can run a new thread after Close.
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(Worker::kCount), 1u);
  EXPECT_EQ(worker.CallWorker(Worker::kExit), 0u);
  worker.Close();
}

TEST(PlatformThreads, CamThreadCallersFromSeveralThreadsAreSerialised) {
  Worker worker;
  ASSERT_TRUE(worker.Create());
  constexpr int kCallers = 4, kCalls = 200;
  std::vector<std::thread> callers;
  // Sized before the threads start, and a caller appends to its own list alone, so the lists need
  // no lock.
  std::vector<std::vector<DWORD>> replies(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      for (int j = 0; j < kCalls; ++j) replies[i].push_back(worker.CallWorker(Worker::kCount));
    });
  }
  for (auto& t : callers) t.join();
  // Replies run from 1 to 800, so slot 0 stays unused. 800 replies in that range without a repeat
  // mean that no call was lost or answered twice.
  std::vector<bool> seen(kCallers * kCalls + 1, false);
  for (const auto& list : replies) {
    for (DWORD r : list) {
      ASSERT_GE(r, 1u);
      ASSERT_LE(r, static_cast<DWORD>(kCallers * kCalls));
      EXPECT_FALSE(seen[r]) << "reply " << r << " given twice";
      seen[r] = true;
    }
  }
  EXPECT_EQ(worker.CallWorker(Worker::kExit), 0u);
  worker.Close();
}

TEST(PlatformThreads, CritSecIsReentrantAndHeldUntilItsLastUnlock) {
  CCritSec lock;
  lock.Lock();
  lock.Lock();
  std::atomic<bool> taken{false};
  std::thread other([&] {
    CAutoLock guard(&lock);
    taken = true;
  });
  // Undoes one of two locks, so this thread still owns the section and the other must stay
  // blocked.
  lock.Unlock();
  Sleep(20);  // long past the spin: the other thread is blocked, not spinning through
  EXPECT_FALSE(taken.load());
  lock.Unlock();
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(PlatformThreads, CritSecExcludesUnderContention) {
  // Short sections settle in the spin; ones that hold the lock across a sleep make the others
  // block. Either way no two threads are ever inside, and nested entries count once.
  for (const bool sleepInside : {false, true}) {
    SCOPED_TRACE(sleepInside ? "held across sleeps" : "short sections");
    CCritSec lock;
    constexpr int kThreads = 4;
    const int rounds = sleepInside ? 50 : 20000;
    int counter = 0;  // guarded by lock
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
          CAutoLock outer(&lock);
          CAutoLock inner(&lock);
          // fetch_add returns the old value, so anything but 0 means another thread is inside at
          // that moment.
          if (inside.fetch_add(1) != 0) overlapped = true;
          // A plain int on purpose: if the lock let two threads in, updates could be lost and the
          // total would fall short.
          ++counter;
          if (sleepInside) Sleep(1);
          inside.fetch_sub(1);
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped.load());
    // 4 x 20000 = 80000 for the short sections, 4 x 50 = 200 for the ones that sleep.
    EXPECT_EQ(counter, kThreads * rounds);
  }
}

TEST(PlatformThreads, InterlockedOperationsAreAtomic) {
  LONG counter = 0;
  PVOID slot = &counter;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10000; ++j) InterlockedIncrement(&counter);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(InterlockedDecrement(&counter), 39999);
  // Returns the old value whether or not it swaps, so success is seen by comparing the result with
  // the expected value: 39999 is not 1, so nothing was stored.
  EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 1), 39999);  // no swap
  EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 39999), 39999);
  EXPECT_EQ(counter, 5);
  // Hands back the previous pointer, so exactly one caller can receive it while the slot becomes
  // null.
  EXPECT_EQ(InterlockedExchangePointer(&slot, nullptr), &counter);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
