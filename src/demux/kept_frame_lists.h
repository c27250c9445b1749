// Frame lists with room for thousands of frames are large (about 390 KB for the reader's 8196):
// given back, a few are kept for the next user in the process, so that each file opened does not
// take their memory from the system and fault it in afresh (the heap gives memory this large
// back to the system once it is freed, and ten such lists come with every reader).
#pragma once

#include <cstddef>

#include "demux/cluster.h"

// An empty list with room for at least reserve frames: one given back earlier, or a new one.
// Throws the standard allocation exception as reserve does.
FrameList TakeFrameList(size_t reserve);
// Keeps the list, emptied, for a later TakeFrameList, or frees it (a list that grew far beyond
// what lists are reserved for, or one too many).
void GiveFrameList(FrameList&& list);

// A frame list taken for a scope and given back at its end.
struct KeptFrameList {
  explicit KeptFrameList(size_t reserve) : list(TakeFrameList(reserve)) {}
  ~KeptFrameList() { GiveFrameList(std::move(list)); }
  KeptFrameList(const KeptFrameList&) = delete;
  KeptFrameList& operator=(const KeptFrameList&) = delete;

  FrameList list;
};
