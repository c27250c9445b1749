#include "demux/kept_frame_lists.h"

#include <memory>
#include <new>
#include <utility>

#include "ebml/recycled_memory.h"

namespace {

// A reader's pool and the open's own list, and no more.
constexpr int kSlots = 11;
// A list that grew past this (a Cluster of many thousands of laced frames) goes back to the heap.
constexpr size_t kLargestKept = 4 * 8196;

void Free(FrameList* list) { delete list; }

KeptObjects<FrameList, kSlots, Free> kept;

}  // namespace

FrameList TakeFrameList(size_t reserve) {
  std::unique_ptr<FrameList> taken(kept.Take([reserve](const FrameList& list) { return list.capacity() >= reserve; }));
  if (taken) return std::move(*taken);
  FrameList list;
  list.reserve(reserve);
  return list;
}

void GiveFrameList(FrameList&& list) {
  if (list.capacity() == 0 || list.capacity() > kLargestKept) return;
  list.clear();
  if (FrameList* held = new (std::nothrow) FrameList(std::move(list))) kept.Give(held);
}
