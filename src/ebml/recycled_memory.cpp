#include "ebml/recycled_memory.h"

#include <new>

namespace {

// Sizes are rounded up to this, so that a buffer fits the next request of about its size.
constexpr size_t kGranule = 64 * 1024;
// What is kept: a few buffers, none larger than this.
constexpr int kSlots = 4;
constexpr size_t kLargestKept = 2 * 1024 * 1024;
// The capacity stands in front of the bytes handed out.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

size_t Capacity(const uint8_t* data) { return *reinterpret_cast<const size_t*>(data - kHeader); }

void Free(uint8_t* data) { delete[] (data - kHeader); }

KeptObjects<uint8_t, kSlots, Free> kept;

}  // namespace

RecycledBuffer::RecycledBuffer(size_t size) {
  data = kept.Take([size](const uint8_t& candidate) { return Capacity(&candidate) >= size; });
  if (data != nullptr) return;
  if (size > SIZE_MAX - kHeader - kGranule) return;
  const size_t capacity = (size + kGranule - 1) / kGranule * kGranule;
  auto* block = new (std::nothrow) uint8_t[kHeader + capacity];
  if (block == nullptr) return;
  *reinterpret_cast<size_t*>(block) = capacity;
  data = block + kHeader;
}

RecycledBuffer& RecycledBuffer::operator=(RecycledBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    data = other.data;
    other.data = nullptr;
  }
  return *this;
}

void RecycledBuffer::Reset() {
  if (data == nullptr) return;
  if (Capacity(data) <= kLargestKept) {
    kept.Give(data);
  } else {
    Free(data);
  }
  data = nullptr;
}
