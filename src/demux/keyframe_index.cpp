#include "demux/keyframe_index.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "demux/media_time.h"
#include "demux/saturating.h"

namespace {

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

}  // namespace

void KeyframeIndex::Add(uint64_t ticks, uint64_t clusterPosition) {
  // Playing adds keyframes in time order: the end is tried first, without a search of the tree.
  keyframes.try_emplace(!keyframes.empty() && std::prev(keyframes.end())->first < ticks ? keyframes.end()
                                                                                          : keyframes.lower_bound(ticks),
                        ticks, clusterPosition);
}

std::optional<uint64_t> KeyframeIndex::ClusterFor(uint64_t target, uint64_t timecodeScale) const {
  if (keyframes.empty()) return std::nullopt;
  auto entry = std::find_if(keyframes.begin(), keyframes.end(), [&](const auto& keyframe) {
    // Saturating keeps a huge time after target, where a wrapped product could land before it.
    // With keyframes at 0, 2000 and 4000 ticks, a scale of 1000000 and a target of 3000000000, the
    // search stops at 4000 and the step back gives 2000.
    return MulSat(keyframe.first, timecodeScale) > target;
  });
  if (entry == keyframes.end()) {
    entry = std::prev(entry);
  } else if (entry != keyframes.begin()) {
    --entry;
  }
  return entry->second;
}

bool KeyframeIndex::IsIndexed(int64_t time) const {
  return std::any_of(indexedRanges.begin(), indexedRanges.end(), [&](const Range& range) {
    // The last test keeps out an open range {0, 0}, which would otherwise contain time 0.
    return range.first <= time && time <= range.second && range.first != range.second;
  });
}

void KeyframeIndex::OpenIndexedRange(int64_t start) {
  // A range opened by a seek that was never carried out is dropped.
  if (!indexedRanges.empty() && indexedRanges.back().first >= indexedRanges.back().second)
    indexedRanges.pop_back();
  indexedRanges.emplace_back(start, 0);
}

void KeyframeIndex::CloseIndexedRange(int64_t reached, uint64_t timecodeScale) {
  if (indexedRanges.empty()) return;
  const int64_t low = indexedRanges.back().first;
  indexedRanges.pop_back();

  // The range starts at the seek track's first keyframe at or after where delivery began.
  int64_t newLow = kMaxI64;
  for (const auto& [ticks, position] : keyframes) {
    const int64_t time = media_time::NsToReferenceTime(media_time::TicksToNs(ticks, timecodeScale));
    if (time >= low) {
      newLow = time;
      break;
    }
  }
  if (newLow >= reached) return;
  indexedRanges.emplace_back(newLow, reached);

  // Merge until no two ranges share a point.
  const auto within = [](const Range& range, int64_t t) { return range.first <= t && t <= range.second; };
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t c = 0; c < indexedRanges.size() && !merged; ++c) {
      for (size_t d = 0; d < indexedRanges.size() && !merged; ++d) {
        if (c == d) continue;
        auto& rc = indexedRanges[c];
        auto& rd = indexedRanges[d];
        if (!within(rc, rd.first) && !within(rc, rd.second)) continue;
        rd = {std::min(rc.first, rd.first), std::max(rc.second, rd.second)};
        indexedRanges.erase(indexedRanges.begin() + static_cast<std::ptrdiff_t>(c));
        merged = true;
      }
    }
  }
}
