// Kernel objects for Linux: events, threads and the waits on them.
//
// A handle names a slot of the handle table: its index and the slot's generation, which moves on
// when the handle is closed, so a closed handle is refused even after its slot is reused. Each
// slot has its own mutex, which guards the state of the object made in it; operations on
// different objects never share a lock. A waiting thread registers itself with every object it
// waits on; signalling an object marks and wakes exactly those waiters, which take the locks of
// all their objects again (in address order) and re-check. Waiting on several objects (also
// "all of them") is then a plain predicate over their states, taken atomically under those locks.
// An object lives while its handle is open, its thread runs or a wait holds it: a handle closed
// while waited on leaves the wait going until another of its objects or the timeout ends it.
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace {

// A thread in a wait. Signalling one of its objects sets notified, under the object's lock and
// then the waiter's own (always in that order).
struct Waiter {
  std::mutex lock;
  std::condition_variable wake;
  bool notified = false;
};

enum class ObjectKind { Event, Thread };

struct Slot;

struct KernelObject {
  KernelObject(ObjectKind k, bool manual, Slot* s) : kind(k), manualReset(manual), slot(s) {}

  const ObjectKind kind;
  const bool manualReset;
  // The slot the object was made in; its mutex guards the fields below for the object's whole
  // life, also after the handle is closed and the slot holds another object.
  Slot* const slot;
  bool signalled = false;
  // The handle holds one reference, a running thread one, and every wait in progress one.
  int references = 1;
  std::vector<Waiter*> waiters;
  // Threads only.
  DWORD exitCode = STILL_ACTIVE;
  DWORD threadId = 0;
  std::thread thread;
};

// A cache line each, so that threads busy with different objects do not share one. The lock is
// held for a few instructions at a time, so a thread that finds it taken spins rather than sleeps.
struct alignas(64) Slot {
  CSpinningMutex lock;
  // Guarded by lock: the object of the open handle (none while the slot is free) and the
  // generation its handle carries.
  KernelObject* object = nullptr;
  uintptr_t generation = 0;
};

// A handle's low bits are its slot's index plus one (never all ones, so no handle is
// INVALID_HANDLE_VALUE, and never zero), the bits above them the slot's generation.
constexpr unsigned kIndexBits = 22;
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
constexpr uintptr_t kGenerationMask = ~uintptr_t{0} >> kIndexBits;
constexpr size_t kChunkSize = 1024;
constexpr size_t kChunks = (kIndexMask - 1) / kChunkSize;
constexpr size_t kMaxSlots = kChunks * kChunkSize;

// The table's chunks are made as needed and never freed: threads may outlive main, and an
// object keeps using its slot's mutex after its handle is closed.
std::atomic<Slot*> g_chunks[kChunks];
std::mutex g_tableLock;  // guards the making of chunks, the free list and g_slotsUsed
size_t g_slotsUsed = 0;

std::vector<size_t>& FreeSlots() {
  static auto* slots = new std::vector<size_t>();  // never destroyed, as the chunks
  return *slots;
}

thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{1};

DWORD NewThreadId() {
  DWORD id = g_nextThreadId.fetch_add(1);
  if (id == 0) id = g_nextThreadId.fetch_add(1);
  return id;
}

Slot* SlotAt(size_t index) {
  Slot* chunk = g_chunks[index / kChunkSize].load(std::memory_order_acquire);
  return chunk != nullptr ? chunk + index % kChunkSize : nullptr;
}

// A free slot, or nullptr when every one is taken.
Slot* TakeSlot(size_t* index) {
  std::lock_guard lock(g_tableLock);
  std::vector<size_t>& free = FreeSlots();
  if (!free.empty()) {
    *index = free.back();
    free.pop_back();
    return SlotAt(*index);
  }
  if (g_slotsUsed == kMaxSlots) return nullptr;
  *index = g_slotsUsed;
  const size_t chunk = *index / kChunkSize;
  if (g_chunks[chunk].load(std::memory_order_relaxed) == nullptr)
    g_chunks[chunk].store(new Slot[kChunkSize], std::memory_order_release);
  ++g_slotsUsed;
  return SlotAt(*index);
}

void ReturnSlot(size_t index) {
  std::lock_guard lock(g_tableLock);
  FreeSlots().push_back(index);
}

// Puts the object in its slot; returns its handle.
HANDLE Publish(KernelObject* object, size_t index) {
  std::lock_guard lock(object->slot->lock);
  object->slot->object = object;
  return reinterpret_cast<HANDLE>((object->slot->generation << kIndexBits) | (index + 1));
}

// The object of an open handle, with its lock taken into lock; nullptr (and no lock) for a
// handle that is not open.
using SlotLock = std::unique_lock<CSpinningMutex>;

// The slot a handle names, or nullptr for a value that names none; the handle may be closed.
Slot* SlotOf(HANDLE handle) {
  const uintptr_t low = reinterpret_cast<uintptr_t>(handle) & kIndexMask;
  if (low == 0 || low > kMaxSlots) return nullptr;
  return SlotAt(low - 1);
}

// Under the slot's lock: the object of the handle while the handle is open, else nullptr.
KernelObject* ObjectIn(const Slot* slot, HANDLE handle) {
  if (slot->object == nullptr || slot->generation != reinterpret_cast<uintptr_t>(handle) >> kIndexBits) return nullptr;
  return slot->object;
}

KernelObject* Open(HANDLE handle, SlotLock& lock, size_t* index = nullptr) {
  Slot* slot = SlotOf(handle);
  if (slot == nullptr) return nullptr;
  SlotLock guard(slot->lock);
  if (ObjectIn(slot, handle) == nullptr) return nullptr;
  lock = std::move(guard);
  if (index != nullptr) *index = (reinterpret_cast<uintptr_t>(handle) & kIndexMask) - 1;
  return slot->object;
}

// Called without any object lock. A thread object is joined (its body has returned: the thread
// held a reference until then), unless the last reference is the thread's own.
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

// Under the object's lock.
void Signal(KernelObject* object) {
  object->signalled = true;
  for (Waiter* waiter : object->waiters) {
    {
      std::lock_guard lock(waiter->lock);
      waiter->notified = true;
    }
    // The waiter cannot leave its wait (and free itself) before it has the object's lock.
    waiter->wake.notify_one();
  }
}

void Consume(KernelObject* object) {
  if (!object->manualReset) object->signalled = false;
}

DWORD Fail(DWORD error) {
  t_lastError = error;
  return WAIT_FAILED;
}

// The locks of a wait's slots, each once, taken in address order.
class SlotLocks {
 public:
  SlotLocks(Slot* const* slots, DWORD count) {
    for (DWORD i = 0; i < count; ++i) mutexes[i] = &slots[i]->lock;
    std::sort(mutexes, mutexes + count);
    lockCount = static_cast<DWORD>(std::unique(mutexes, mutexes + count) - mutexes);
  }
  void Lock() {
    for (DWORD i = 0; i < lockCount; ++i) mutexes[i]->lock();
  }
  void Unlock() {
    for (DWORD i = lockCount; i > 0; --i) mutexes[i - 1]->unlock();
  }

 private:
  CSpinningMutex* mutexes[MAXIMUM_WAIT_OBJECTS];
  DWORD lockCount = 0;
};

// Under the locks of every object: takes what satisfies the wait, if anything does.
bool TrySatisfy(KernelObject* const* objects, DWORD count, bool waitAll, DWORD* result) {
  if (waitAll) {
    if (!std::all_of(objects, objects + count, [](KernelObject* o) { return o->signalled; })) return false;
    std::for_each(objects, objects + count, Consume);
    *result = WAIT_OBJECT_0;
    return true;
  }
  auto* first = std::find_if(objects, objects + count, [](KernelObject* o) { return o->signalled; });
  if (first == objects + count) return false;
  Consume(*first);
  *result = WAIT_OBJECT_0 + static_cast<DWORD>(first - objects);
  return true;
}

// A wait whose outcome is known at once (an object that satisfies it is signalled, or there is
// no time to wait), settled under its objects' locks taken once, with no reference held and no
// waiter registered: most waits of a busy pipeline find their event set. False leaves the wait,
// and any fault of its arguments, to the full path.
bool SettleAtOnce(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, DWORD* result) {
  Slot* slots[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    slots[i] = SlotOf(handles[i]);
    if (slots[i] == nullptr) return false;
  }
  SlotLocks locks(slots, count);
  locks.Lock();
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  bool settled = true;
  for (DWORD i = 0; i < count && settled; ++i) {
    objects[i] = ObjectIn(slots[i], handles[i]);
    settled = objects[i] != nullptr && !(waitAll && std::find(objects, objects + i, objects[i]) != objects + i);
  }
  if (settled && !TrySatisfy(objects, count, waitAll, result)) {
    settled = milliseconds == 0;
    *result = WAIT_TIMEOUT;
  }
  locks.Unlock();
  return settled;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD result = WAIT_TIMEOUT;
  if (SettleAtOnce(count, handles, waitAll, milliseconds, &result)) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

  // Every object is held by the wait until it ends, whatever happens to its handle.
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  auto dropReferences = [&objects](DWORD held) {
    std::vector<KernelObject*> dead;
    for (DWORD i = 0; i < held; ++i) {
      std::lock_guard lock(objects[i]->slot->lock);
      if (--objects[i]->references == 0) dead.push_back(objects[i]);
    }
    for (KernelObject* object : dead) Destroy(object);
  };
  for (DWORD i = 0; i < count; ++i) {
    SlotLock lock;
    objects[i] = Open(handles[i], lock);
    if (objects[i] == nullptr) {
      dropReferences(i);
      return Fail(ERROR_INVALID_HANDLE);
    }
    if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i) {
      lock.unlock();
      dropReferences(i);
      return Fail(ERROR_INVALID_PARAMETER);
    }
    ++objects[i]->references;
  }

  Slot* slots[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) slots[i] = objects[i]->slot;
  SlotLocks locks(slots, count);
  Waiter self;
  bool registered = false;
  for (;;) {
    locks.Lock();
    if (TrySatisfy(objects, count, waitAll, &result)) break;
    if (milliseconds == 0 ||
        (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)) {
      result = WAIT_TIMEOUT;
      break;
    }
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) objects[i]->waiters.push_back(&self);
      registered = true;
    }
    {
      // A signal after the check above comes after this too, and is seen below.
      std::lock_guard lock(self.lock);
      self.notified = false;
    }
    locks.Unlock();
    std::unique_lock lock(self.lock);
    if (milliseconds == INFINITE) {
      self.wake.wait(lock, [&self] { return self.notified; });
    } else {
      self.wake.wait_until(lock, deadline, [&self] { return self.notified; });
    }
  }

  // Still under every lock.
  std::vector<KernelObject*> dead;
  for (DWORD i = 0; i < count; ++i) {
    if (registered) {
      auto& list = objects[i]->waiters;
      list.erase(std::find(list.begin(), list.end(), &self));
    }
    if (--objects[i]->references == 0) dead.push_back(objects[i]);
  }
  locks.Unlock();
  for (KernelObject* object : dead) Destroy(object);
  return result;
}

// A new object of the kind in a free slot, or nullptr when none is left.
KernelObject* NewObject(ObjectKind kind, bool manualReset, size_t* index) {
  Slot* slot = TakeSlot(index);
  if (slot == nullptr) return nullptr;
  return new KernelObject(kind, manualReset, slot);
}

// The open event of a handle, locked; nullptr (last error set) for anything else.
KernelObject* OpenEvent(HANDLE event, SlotLock& lock) {
  KernelObject* object = Open(event, lock);
  if (object == nullptr || object->kind != ObjectKind::Event) {
    t_lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return object;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr) {
    // Named events are shared between processes on Windows; nothing here needs them.
    t_lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  size_t index = 0;
  KernelObject* object = NewObject(ObjectKind::Event, manualReset != FALSE, &index);
  if (object == nullptr) {
    t_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  object->signalled = initialState != FALSE;
  return Publish(object, index);
}

BOOL SetEvent(HANDLE event) {
  SlotLock lock;
  KernelObject* object = OpenEvent(event, lock);
  if (object == nullptr) return FALSE;
  // Set already: nothing changes for any waiter, each was woken when the event became set (one
  // still registered waits for all of its objects and has seen this one set).
  if (!object->signalled) Signal(object);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  SlotLock lock;
  KernelObject* object = OpenEvent(event, lock);
  if (object == nullptr) return FALSE;
  object->signalled = false;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  SlotLock lock;
  size_t index = 0;
  KernelObject* object = Open(handle, lock, &index);
  if (object == nullptr) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  Slot* slot = object->slot;
  slot->object = nullptr;
  slot->generation = (slot->generation + 1) & kGenerationMask;
  const bool last = --object->references == 0;
  lock.unlock();
  ReturnSlot(index);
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
  size_t index = 0;
  KernelObject* object = NewObject(ObjectKind::Thread, true, &index);
  if (object == nullptr) {
    t_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  object->references = 2;  // the handle and the running thread
  object->threadId = NewThreadId();
  HANDLE handle = Publish(object, index);

  try {
    std::thread thread([object, start, parameter] {
      t_threadId = object->threadId;
      const DWORD code = start(parameter);
      std::unique_lock lock(object->slot->lock);
      object->exitCode = code;
      Signal(object);
      const bool last = --object->references == 0;
      lock.unlock();
      if (last) Destroy(object);
    });
    std::lock_guard lock(object->slot->lock);
    object->thread = std::move(thread);
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(object->slot->lock);
      object->slot->object = nullptr;
      object->slot->generation = (object->slot->generation + 1) & kGenerationMask;
    }
    ReturnSlot(index);
    delete object;
    t_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (threadId != nullptr) *threadId = object->threadId;
  return handle;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  SlotLock lock;
  KernelObject* object = Open(thread, lock);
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
