// Kernel objects for Linux: events, threads and the waits on them.
//
// One process-wide mutex guards the state of every object. A waiting thread registers a private
// condition variable with each object it waits on; signalling an object notifies exactly those
// waiters, which re-check their condition under the mutex. Waiting on several objects at once
// (also "all of them") is then a plain predicate over their states, taken atomically.
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/sync.h"

namespace {

struct Waiter {
  std::condition_variable wake;
};

enum class ObjectKind { Event, Thread };

struct KernelObject {
  KernelObject(ObjectKind k, bool manual) : kind(k), manualReset(manual) {}

  ObjectKind kind;
  bool manualReset;
  bool signalled = false;
  // The handle holds one reference, a running thread one, and every wait in progress one.
  int references = 1;
  std::vector<Waiter*> waiters;
  // Threads only.
  DWORD exitCode = STILL_ACTIVE;
  DWORD threadId = 0;
  std::thread thread;
};

std::mutex g_objectLock;

// Handles that have been created and not yet closed.
std::unordered_set<KernelObject*>& LiveHandles() {
  static auto* handles =
      new std::unordered_set<KernelObject*>();  // never destroyed: threads may outlive main
  return *handles;
}

thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{1};

DWORD NewThreadId() {
  DWORD id = g_nextThreadId.fetch_add(1);
  if (id == 0) id = g_nextThreadId.fetch_add(1);
  return id;
}

KernelObject* Lookup(HANDLE handle) {
  auto* object = static_cast<KernelObject*>(handle);
  return LiveHandles().count(object) != 0 ? object : nullptr;
}

// Called with the lock held; returns true when the caller must destroy the object after
// releasing the lock.
bool DropReference(KernelObject* object) { return --object->references == 0; }

// Called without the lock. A thread object is joined (its body has returned: the thread held a
// reference until then), unless the last reference is the thread's own.
void Destroy(KernelObject* object) {
  if (object->thread.joinable()) {
    if (object->thread.get_id() == std::this_thread::get_id()) {
      object->thread.detach();
    } else {
      object->thread.join();
    }
  }
  delete object;
}

void Signal(KernelObject* object) {
  object->signalled = true;
  for (Waiter* waiter : object->waiters) waiter->wake.notify_one();
}

void Consume(KernelObject* object) {
  if (!object->manualReset) object->signalled = false;
}

DWORD Fail(DWORD error) {
  t_lastError = error;
  return WAIT_FAILED;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

  std::unique_lock lock(g_objectLock);
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = Lookup(handles[i]);
    if (objects[i] == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i)
      return Fail(ERROR_INVALID_PARAMETER);
  }

  Waiter self;
  bool registered = false;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (waitAll) {
      if (std::all_of(objects, objects + count, [](KernelObject* o) { return o->signalled; })) {
        std::for_each(objects, objects + count, Consume);
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      auto* first = std::find_if(objects, objects + count, [](KernelObject* o) { return o->signalled; });
      if (first != objects + count) {
        Consume(*first);
        result = WAIT_OBJECT_0 + static_cast<DWORD>(first - objects);
        break;
      }
    }
    if (milliseconds == 0) break;
    if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) break;
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) {
        objects[i]->waiters.push_back(&self);
        ++objects[i]->references;
      }
      registered = true;
    }
    if (milliseconds == INFINITE) {
      self.wake.wait(lock);
    } else {
      self.wake.wait_until(lock, deadline);
    }
  }

  if (!registered) return result;
  std::vector<KernelObject*> dead;
  for (DWORD i = 0; i < count; ++i) {
    auto& list = objects[i]->waiters;
    list.erase(std::find(list.begin(), list.end(), &self));
    if (DropReference(objects[i])) dead.push_back(objects[i]);
  }
  lock.unlock();
  for (KernelObject* object : dead) Destroy(object);
  return result;
}

HANDLE Register(KernelObject* object) {
  std::lock_guard lock(g_objectLock);
  LiveHandles().insert(object);
  return object;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr) {
    // Named events are shared between processes on Windows; nothing here needs them.
    t_lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  auto* object = new KernelObject(ObjectKind::Event, manualReset != FALSE);
  object->signalled = initialState != FALSE;
  return Register(object);
}

BOOL SetEvent(HANDLE event) {
  std::lock_guard lock(g_objectLock);
  KernelObject* object = Lookup(event);
  if (object == nullptr || object->kind != ObjectKind::Event) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  Signal(object);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::lock_guard lock(g_objectLock);
  KernelObject* object = Lookup(event);
  if (object == nullptr || object->kind != ObjectKind::Event) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  object->signalled = false;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  std::unique_lock lock(g_objectLock);
  KernelObject* object = Lookup(handle);
  if (object == nullptr) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  LiveHandles().erase(object);
  const bool last = DropReference(object);
  lock.unlock();
  if (last) Destroy(object);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) { return Wait(1, &object, false, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return Wait(count, handles, waitAll != FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  do {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(milliseconds == INFINITE ? 0x7FFFFFFF : milliseconds));
  } while (milliseconds == INFINITE);
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr || (creationFlags & CREATE_SUSPENDED) != 0) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  auto* object = new KernelObject(ObjectKind::Thread, true);
  object->references = 2;  // the handle and the running thread
  object->threadId = NewThreadId();
  Register(object);

  try {
    std::thread thread([object, start, parameter] {
      t_threadId = object->threadId;
      const DWORD code = start(parameter);
      std::unique_lock lock(g_objectLock);
      object->exitCode = code;
      Signal(object);
      const bool last = DropReference(object);
      lock.unlock();
      if (last) Destroy(object);
    });
    std::lock_guard lock(g_objectLock);
    object->thread = std::move(thread);
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(g_objectLock);
      LiveHandles().erase(object);
    }
    delete object;
    t_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (threadId != nullptr) *threadId = object->threadId;
  return object;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  std::lock_guard lock(g_objectLock);
  KernelObject* object = Lookup(thread);
  if (object == nullptr || object->kind != ObjectKind::Thread || exitCode == nullptr) {
    t_lastError = object == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  *exitCode = object->signalled ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}
