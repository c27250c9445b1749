// Buffers of a moment's use that are too large for the heap's free lists (reading the head and
// the end of a file at its opening, the input's block cache): given back, the last few are kept
// for the next user in the process, so that their pages are not mapped and faulted in afresh at
// every opening of a file (memory this large comes straight from the system and goes back to it).
#pragma once

#include <cstddef>
#include <cstdint>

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
