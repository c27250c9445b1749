#include "demux/track_starts.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "demux/saturating.h"

TrackStarts::TrackStarts(uint64_t basePosition, int64_t targetNs, std::map<uint64_t, int64_t> prerollNs,
                         uint64_t timecodeScale)
    : active(true), base(basePosition), target(targetNs), scale(timecodeScale), prerolls(std::move(prerollNs)) {}

void TrackStarts::Apply(FrameList& frames, uint64_t clusterTimecode) {
  if (!active) return;
  const auto timeOf = [&](const FrameEntry& frame) {
    const int64_t relative = frame.relativeTimecode;
    const uint64_t ticks = relative < 0 && static_cast<uint64_t>(-relative) > clusterTimecode
                               ? 0
                               : clusterTimecode + static_cast<uint64_t>(relative);
    const uint64_t time = MulSat(ticks, scale);
    return time > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(time);
  };
  // The time of each preroll track's next block in this Cluster, for every block of one: a
  // track starts with the block that covers target - preroll, the last one that begins at or
  // before it. The last block of a Cluster may be that block; it is taken to be.
  std::vector<std::optional<int64_t>> nextBlock(frames.size());
  std::map<uint64_t, int64_t> seen;
  for (size_t i = frames.size(); i-- > 0;) {
    const FrameEntry& frame = frames[i];
    if (!frame.Has(FrameEntry::BlockStartFlag) || prerolls.count(frame.TrackNumber()) == 0) continue;
    if (const auto next = seen.find(frame.TrackNumber()); next != seen.end()) nextBlock[i] = next->second;
    seen[frame.TrackNumber()] = timeOf(frame);
  }

  size_t kept = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const FrameEntry& frame = frames[i];
    if (frame.framePosition >= base) {
      // From the base on every track plays: nothing later in the file is dropped.
      active = false;
      for (; i < frames.size(); ++i) frames[kept++] = frames[i];
      break;
    }
    const auto preroll = prerolls.find(frame.TrackNumber());
    if (frame.Has(FrameEntry::BlockStartFlag)) {
      keepingBlock = false;
      if (preroll != prerolls.end()) {
        bool& from = started[frame.TrackNumber()];
        const int64_t needed = target - preroll->second;
        if (!from) from = needed <= 0 || !nextBlock[i] || *nextBlock[i] > needed || timeOf(frame) >= needed;
        keepingBlock = from;
      }
    }
    if (keepingBlock) frames[kept++] = frame;
  }
  frames.resize(kept);
}
