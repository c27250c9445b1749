// Buffers of a moment's use that are too large for the heap's free lists (reading the head and
// the end of a file at its opening, the input's block cache): given back, the last few are kept
// for the next user in the process, so that their pages are not mapped and faulted in afresh at
// every opening of a file (memory this large comes straight from the system and goes back to it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// A few objects of one kind kept within the process for later users, each slot holding one or
// none; lock-free, so that threads of several filters may take and give at once. What is still
// kept when the module goes is freed with Free.
template <class T, int kSlots, void (*Free)(T*)>
class KeptObjects {
 public:
  constexpr KeptObjects() = default;
  ~KeptObjects() {
    for (std::atomic<T*>& slot : slots)
      if (T* object = slot.exchange(nullptr)) Free(object);
  }
  KeptObjects(const KeptObjects&) = delete;
  KeptObjects& operator=(const KeptObjects&) = delete;

  // A kept object for which fits holds, taken from its slot; null when there is none. Those
  // looked at that do not fit stay kept (or are freed when their slot was taken meanwhile).
  template <class Fits>
  T* Take(Fits fits) {
    for (std::atomic<T*>& slot : slots) {
      T* candidate = slot.exchange(nullptr, std::memory_order_acq_rel);
      if (candidate == nullptr) continue;
      if (fits(*candidate)) return candidate;
      Give(candidate);
    }
    return nullptr;
  }
  // Keeps the object in a free slot, or frees it when every slot is taken.
  void Give(T* object) {
    for (std::atomic<T*>& slot : slots) {
      T* empty = nullptr;
      if (slot.compare_exchange_strong(empty, object, std::memory_order_acq_rel)) return;
    }
    Free(object);
  }

 private:
  std::atomic<T*> slots[kSlots] = {};
};

class RecycledBuffer {
 public:
  RecycledBuffer() = default;
  // At least size bytes, their contents undefined; empty (null) when memory runs out.
  explicit RecycledBuffer(size_t size);
  ~RecycledBuffer() { Reset(); }
  RecycledBuffer(RecycledBuffer&& other) noexcept : data(other.data) { other.data = nullptr; }
  RecycledBuffer& operator=(RecycledBuffer&& other) noexcept;
  RecycledBuffer(const RecycledBuffer&) = delete;
  RecycledBuffer& operator=(const RecycledBuffer&) = delete;

  uint8_t* get() const { return data; }
  explicit operator bool() const { return data != nullptr; }
  // Gives the memory back (kept for a later buffer, or freed).
  void Reset();

 private:
  uint8_t* data = nullptr;
};
