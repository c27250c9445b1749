#include "demux/kept_frame_lists.h"

#include <atomic>
#include <memory>
#include <new>
#include <utility>

namespace {

// A reader's pool and the open's own list, and no more.
constexpr int kSlots = 11;
// A list that grew past this (a Cluster of many thousands of laced frames) goes back to the heap.
constexpr size_t kLargestKept = 4 * 8196;

std::atomic<FrameList*> kept[kSlots];

// The kept lists go with the module that kept them.
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    for (std::atomic<FrameList*>& slot : kept) delete slot.exchange(nullptr);
  }
} releaseAtExit;

}  // namespace

FrameList TakeFrameList(size_t reserve) {
  for (std::atomic<FrameList*>& slot : kept) {
    std::unique_ptr<FrameList> candidate(slot.exchange(nullptr, std::memory_order_acq_rel));
    if (!candidate) continue;
    if (candidate->capacity() >= reserve) return std::move(*candidate);
    // Too small for this request: back to its place, or to the heap.
    FrameList* empty = nullptr;
    if (slot.compare_exchange_strong(empty, candidate.get(), std::memory_order_acq_rel)) candidate.release();
  }
  FrameList list;
  list.reserve(reserve);
  return list;
}

void GiveFrameList(FrameList&& list) {
  if (list.capacity() == 0 || list.capacity() > kLargestKept) return;
  list.clear();
  std::unique_ptr<FrameList> held(new (std::nothrow) FrameList(std::move(list)));
  if (!held) return;
  for (std::atomic<FrameList*>& slot : kept) {
    FrameList* empty = nullptr;
    if (slot.compare_exchange_strong(empty, held.get(), std::memory_order_acq_rel)) {
      held.release();
      return;
    }
  }
}
