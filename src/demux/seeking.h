// Seeking: the Cluster from which delivery starts for a target time, and the trims that make
// delivery begin at a sync frame of the seek track at or before the target. Through the first
// Cues element when the file has cue points; otherwise through the keyframe index where it is
// known complete, else by an interpolation search over Cluster heads and walks from Cluster to
// Cluster.
#pragma once

#include <cstdint>

#include "demux/cluster.h"
#include "demux/matroska_file.h"

// Seeks in one open file; holds nothing of its own, so one can be made for every seek.
class Seeker {
 public:
  explicit Seeker(MatroskaFile& file) : file(file) {}

  // Reads the Cluster from which delivery starts for time (100 ns) into state, whose list is
  // empty, then indexes it and trims it to the seek track's keyframe at or before time. A time
  // at or before the first keyframe, when the first Cluster holds it, starts there; any other
  // goes through the cues (loaded by the first such seek) when there are any, starting at the
  // cue's block when the cue says where it lies and the data agrees; when the cue's position
  // holds no readable Cluster, by the scan path as for a file without cues.
  //
  // A time before the seek track's first keyframe, when the first Cluster holds none (audio
  // that starts before the video, a file cut inside a keyframe), starts at the first Cluster:
  // the other tracks' frames from time on are kept, the seek track's frames before its first
  // keyframe are not, and awaitingKeyframe (when given) is set: the Clusters that follow are to
  // be trimmed with TrimUntilKeyframe until it returns true.
  bool LocateStart(int64_t time, ClusterReadState& state, bool* awaitingKeyframe = nullptr);
  // target in nanoseconds.
  bool SeekByCues(uint64_t target, ClusterReadState& state);
  bool SeekByScan(uint64_t target, ClusterReadState& state);

  // Both trims remove, before a sync frame of the seek track in file order, that track's frames
  // and the blocks of other tracks whose every frame lies before target (ns); a block goes
  // whole or stays whole, and no frame at or after target goes.
  // The sync frame is the seek track's first; the list is emptied when it has none.
  void KeyframeTrim(ClusterReadState& state, uint64_t target);
  // The sync frame is the seek track's last at or before target; without one nothing goes.
  void TrimToTarget(ClusterReadState& state, uint64_t target);
  // The sync frame is the seek track's first; without one, the trim runs over the whole list.
  // True when the list holds a sync frame of the seek track.
  bool TrimUntilKeyframe(ClusterReadState& state, uint64_t target);

 private:
  // The last steps of a scan seek from a probe near the target; end is the data's end (ns).
  bool FinishScanSeek(const ClusterProbe& found, uint64_t target, uint64_t end, ClusterReadState& state);
  // ReadClusterAt followed, on success, by KeyframeTrim.
  bool ReadTrimmed(uint64_t position, uint64_t target, ClusterReadState& state);
  // The trims' common step: what goes before the frame at index sync.
  void TrimBefore(ClusterReadState& state, size_t sync, uint64_t target);
  // A frame's time in nanoseconds, or -1 when it lies before the Segment's time 0.
  int64_t FrameTimeNs(const ClusterReadState& state, const FrameEntry& frame) const;

  MatroskaFile& file;
};
