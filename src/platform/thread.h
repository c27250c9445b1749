// Threads: Win32 thread creation and the DirectShow base-class worker thread with its
// request/reply handshake. On Windows the thread calls are the system's; elsewhere ours
// (platform/linux). CAMThread is ours on both, written against the Win32 names.
#pragma once

#include <atomic>

#include "platform/sync.h"
#include "platform/win32.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/linux/thread.h"
#endif

// A worker thread with a one-slot command channel: the caller sends a request with CallWorker
// and blocks until the worker answers it with Reply. The worker reads requests with GetRequest
// (blocking) or CheckRequest (polling); a request stays pending until it is replied to, so a
// worker may see it with CheckRequest in an inner loop and take it again with GetRequest.
class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = nullptr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}
  virtual ~CAMThread() { Close(); }
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread; FALSE when one already exists (until Close) or it cannot be created.
  BOOL Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExists()) return FALSE;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, &threadId);
    if (thread == nullptr) return FALSE;
    InterlockedExchangePointer(&m_hThread, thread);
    return TRUE;
  }

  // Sends a request and returns the worker's reply; E_FAIL (as a DWORD) when no thread exists.
  DWORD CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
    Publish(dwParam);
    m_EventComplete.Wait();
    return m_dwReturnVal;
  }

  // CallWorker in two halves, so that one caller can have requests pending on several workers
  // at once and wait for their answers together: SendRequest holds the channel, AwaitReply
  // (on the same thread, once for each SendRequest) returns the answer and frees it.
  void SendRequest(DWORD dwParam) {
    m_AccessLock.Lock();
    m_bSent = ThreadExists() != FALSE;
    if (!m_bSent) return;
    Publish(dwParam);
  }
  DWORD AwaitReply() {
    DWORD result = static_cast<DWORD>(E_FAIL);
    if (m_bSent) {
      m_EventComplete.Wait();
      result = m_dwReturnVal;
    }
    m_bSent = false;
    m_AccessLock.Unlock();
    return result;
  }

  // Waits for the thread to end and closes its handle. The thread must have been told to exit.
  void Close() {
    HANDLE thread = InterlockedExchangePointer(&m_hThread, nullptr);
    if (thread != nullptr) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
  }

  BOOL ThreadExists() const {
    return InterlockedCompareExchangePointer(const_cast<PVOID volatile*>(&m_hThread), nullptr, nullptr) !=
           nullptr;
  }

  // Worker side: blocks until a request is pending and returns it.
  DWORD GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
  }
  // Worker side: TRUE with the parameter when a request is pending; does not take it. A flag,
  // not a wait on the event: delivery loops ask this between every two blocks.
  BOOL CheckRequest(DWORD* pParam) {
    if (!m_bPending.load(std::memory_order_acquire)) return FALSE;
    if (pParam != nullptr) *pParam = m_dwParam;
    return TRUE;
  }
  // Worker side: answers the pending request.
  void Reply(DWORD dw) {
    {
      CAutoLock lock(&m_RequestLock);
      m_dwReturnVal = dw;
      m_bPending.store(false, std::memory_order_relaxed);
      m_EventSend.Reset();
    }
    m_EventComplete.Set();
  }

  HANDLE GetRequestHandle() const { return m_EventSend; }

  // The thread's body; its result becomes the thread's exit code.
  virtual DWORD ThreadProc() = 0;

  CCritSec m_AccessLock;  // serialises callers of Create and CallWorker
  CCritSec m_WorkerLock;  // free for the worker's own use

 protected:
  // m_EventSend is manual-reset so that a request seen by CheckRequest is still there for
  // GetRequest; Reply resets it before it signals m_EventComplete (auto-reset).
  CAMEvent m_EventSend;
  CAMEvent m_EventComplete;
  HANDLE m_hThread = nullptr;

  static DWORD WINAPI InitialThreadProc(LPVOID pv) { return static_cast<CAMThread*>(pv)->ThreadProc(); }

  // The flag and the event of a request change together: a worker that saw the flag
  // (CheckRequest) and answers at once must not reset the event before the sender has set it,
  // or a later GetRequest would take the answered request again.
  void Publish(DWORD dwParam) {
    CAutoLock lock(&m_RequestLock);
    m_dwParam = dwParam;
    m_bPending.store(true, std::memory_order_release);
    m_EventSend.Set();
  }
  CCritSec m_RequestLock;

 private:
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  std::atomic<bool> m_bPending{false};  // set with m_EventSend, cleared by Reply
  bool m_bSent = false;                 // SendRequest sent its request (guarded by m_AccessLock)
};
