// Critical sections, scoped locks, events and waits with the Win32 and DirectShow base-class names.
// On Windows the kernel calls are the system's; elsewhere they are ours (platform/linux).
// CCritSec, CAutoLock and CAMEvent are ours on both, written against the Win32 names.
#pragma once

#include <mutex>

#include "platform/win32.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/linux/sync.h"
#endif

// A re-entrant lock, as a Win32 critical section is.
class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() { m_CritSec.lock(); }
  void Unlock() { m_CritSec.unlock(); }

 private:
  std::recursive_mutex m_CritSec;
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
