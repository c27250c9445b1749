// Critical sections, scoped locks, events and waits with the Win32 and DirectShow base-class names.
// On Windows the kernel calls are the system's; elsewhere they are ours (platform/linux).
// CCritSec, CAutoLock and CAMEvent are ours on both, written against the Win32 names.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>


#include "platform/win32.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/linux/sync.h"
#endif

// A mutex that spins a little before it blocks. The locks of the play path are held for a few
// dozen instructions; a thread that found one taken would otherwise sleep and be woken again
// (two context switches) for a wait shorter than either switch. The spin reads the lock's flag
// and tries the lock only when it looks free, so that spinners do not keep the cache line busy.
class CSpinningMutex {
 public:
  // Rounds of a CPU pause before a contended lock blocks: longer than the play path's critical
  // sections take, short against a time slice.
  static constexpr int kSpinCount = 200;

  CSpinningMutex() = default;
  CSpinningMutex(const CSpinningMutex&) = delete;
  CSpinningMutex& operator=(const CSpinningMutex&) = delete;

  void lock() {
    if (try_lock()) return;
    for (int round = 0; round < kSpinCount; ++round) {
      Pause();
      if (!m_held.load(std::memory_order_relaxed) && try_lock()) return;
    }
    m_mutex.lock();
    m_held.store(true, std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!m_mutex.try_lock()) return false;
    m_held.store(true, std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    m_held.store(false, std::memory_order_relaxed);
    m_mutex.unlock();
  }

  static void Pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
  }

 private:
  std::mutex m_mutex;
  // A hint for the spinners; the mutex alone decides who holds the lock.
  std::atomic<bool> m_held{false};
};

// A re-entrant lock, as a Win32 critical section is, that spins before it blocks as one made
// with a spin count does.
class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread ever stores its own id here, so seeing it means this thread holds the lock.
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return;
    }
    m_CritSec.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
  }
  void Unlock() {
    if (--m_depth != 0) return;
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_CritSec.unlock();
  }

 private:
  CSpinningMutex m_CritSec;
  std::atomic<std::thread::id> m_owner{};
  unsigned m_depth = 0;  // the owner's count of Lock calls; touched only by the owner
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// An event object; auto-reset unless asked for manual reset. The handle can be passed to the
// wait functions.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr)
      : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
    if (m_hEvent == nullptr && phr != nullptr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
  }
  ~CAMEvent() {
    if (m_hEvent != nullptr) CloseHandle(m_hEvent);
  }
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  // TRUE when the event became signalled within the timeout (an auto-reset event is then reset).
  BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
  // A wait with no timeout: TRUE when signalled now.
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};

// A wait for any of the objects (as WaitForMultipleObjects with no timeout) that looks at them
// for up to spinMicros before it sleeps. For a hand-over whose answer usually comes within a
// few microseconds: a thread that sleeps is woken 10-20 us after the signal. Only for a thread
// that has nothing else to do and is next on the critical path: a spinner takes a core from
// the threads it waits for (spinning in every wait of a seek made it slower).
inline DWORD SpinThenWaitForMultipleObjects(DWORD count, const HANDLE* handles, int spinMicros) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
  do {
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, 0);
    if (result != WAIT_TIMEOUT) return result;
    for (int round = 0; round < 16; ++round) CSpinningMutex::Pause();
  } while (std::chrono::steady_clock::now() < until);
  return WaitForMultipleObjects(count, handles, FALSE, INFINITE);
}
inline DWORD SpinThenWait(HANDLE handle, int spinMicros) { return SpinThenWaitForMultipleObjects(1, &handle, spinMicros); }
