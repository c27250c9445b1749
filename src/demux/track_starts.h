// Where each track's delivery begins after a seek when some track needs frames from before the
// target (its SeekPreRoll, as Opus does): the reader reads from early enough for the longest
// preroll, and this drops the frames that lie before their own track's start. A track without
// preroll starts where a seek to the target alone starts (the seek track's keyframe at or before
// the target), a track with preroll p at its first block of time target - p or later, or there
// when that comes earlier in the file.
#pragma once

#include <cstdint>
#include <map>

#include "demux/cluster.h"

class TrackStarts {
 public:
  // Drops nothing.
  TrackStarts() = default;
  // base: the file position of the first frame a seek to the target delivers. target and the
  // prerolls in nanoseconds; scale the TimecodeScale.
  TrackStarts(uint64_t base, int64_t target, std::map<uint64_t, int64_t> prerolls, uint64_t scale);

  // Drops from a Cluster's frames, in file order, those before their track's start.
  void Apply(FrameList& frames, uint64_t clusterTimecode);
  // Whether a later Cluster may still hold frames to drop.
  bool Active() const { return active; }

 private:
  bool active = false;
  uint64_t base = 0;
  int64_t target = 0;
  uint64_t scale = 0;
  std::map<uint64_t, int64_t> prerolls;  // ns, per track number
  std::map<uint64_t, bool> started;      // a preroll track's frames are kept from here on
  bool keepingBlock = false;             // the decision of the block whose frames come now
};
