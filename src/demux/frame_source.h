// Where the output pins get the bytes of the frames the reader describes. A pin asks for a
// frame by its FrameEntry (where its bytes lie and how many there are), never for a raw read of
// the file, so that the source serves it from wherever it has it: from the bytes of its Cluster
// when the worker read that Cluster whole (ClusterBuffer::bytes, which the pin keeps for the
// block in hand, since a block that ends a Cluster is delivered after the pin has released the
// Cluster), else straight from the byte source. The reader implements this; nothing here
// depends on the DirectShow base classes.
//
// Threads: any pin's delivery thread, and the thread that builds a pin's media type, at any
// time while the file is open; each call stands on its own.
#pragma once

#include <vector>

#include "demux/cluster.h"
#include "platform/win32.h"

class IFrameSource {
 public:
  // Both take held, the bytes of the frame's Cluster when it was read whole (or null), and use
  // them when they hold the whole frame.
  //
  // Copies a frame's stored bytes into buffer, which has room for frame.frameSize bytes (the
  // caller checks that, and that the size fits in a ULONG). The count delivered: the frame's
  // size, fewer when the data ends inside the frame, 0 when nothing can be read.
  virtual ULONG ReadFrame(const FrameEntry& frame, BYTE* buffer, const ClusterBytes* held) = 0;
  // A frame's stored bytes into bytes, sized to them. False, with bytes empty, for an empty
  // frame, one larger than the data, or a read that delivers less than the whole frame.
  virtual bool ReadFrameBytes(const FrameEntry& frame, std::vector<BYTE>& bytes, const ClusterBytes* held) = 0;

 protected:
  ~IFrameSource() = default;
};
