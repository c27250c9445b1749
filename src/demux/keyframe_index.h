// The keyframe index that seeking builds while the file plays: for every keyframe of the seek
// track met so far, the Cluster that holds it, and the time ranges over which the index is known
// to be complete, so that a seek into a stretch already played through reads its Cluster
// straight away instead of probing the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class KeyframeIndex {
 public:
  // Keyframe time in ticks (Cluster Timecode + relative timecode) to the position of the
  // Cluster holding it.
  using Keyframes = std::map<uint64_t, uint64_t>;
  // {low, high} in 100 ns.
  using Range = std::pair<int64_t, int64_t>;

  // Enters a keyframe; the first position entered for a time stays.
  void Add(uint64_t ticks, uint64_t clusterPosition);
  bool Empty() const { return keyframes.empty(); }
  // The Cluster of the last keyframe whose time (ticks times timecodeScale, in ns) is not after
  // target, or of the first keyframe when all lie after it. None while the index is empty.
  std::optional<uint64_t> ClusterFor(uint64_t target, uint64_t timecodeScale) const;

  // Whether the index is known complete around time (100 ns).
  bool IsIndexed(int64_t time) const;
  // A seek leaves start (100 ns): opens a range to be closed when the seek is carried out.
  void OpenIndexedRange(int64_t start);
  // Delivery had reached reached (100 ns): closes the open range, from the first keyframe at or
  // after its start, and merges overlapping ranges.
  void CloseIndexedRange(int64_t reached, uint64_t timecodeScale);

  const Keyframes& Entries() const { return keyframes; }
  // In insertion order; the last may be an open {low, 0} while a seek is pending.
  const std::vector<Range>& Ranges() const { return indexedRanges; }

 private:
  friend struct KeyframeIndexTestAccess;

  Keyframes keyframes;
  std::vector<Range> indexedRanges;
};
