#include "demux/track_blocks.h"

#include <algorithm>

#include "demux/media_time.h"

bool IsPreroll(int64_t start, int64_t playStart, int64_t segmentStart) {
  const int64_t playFrom = playStart - segmentStart;
  return start < (playFrom > 0 ? playFrom : 0);
}

TrackBlocks::TrackBlocks(const TrackEntry& track, uint64_t timecodeScale, FrameTaken frameTaken)
    : trackNumber(track.TrackNumber.value),
      timing(TrackTiming::Of(track, timecodeScale)),
      decoder(track),
      taken(std::move(frameTaken)) {
  // One block's frames at most.
  pending.reserve(kMaxLaceCount + 1);
}

void TrackBlocks::Restart() {
  entryIndex = 0;
  gapSeen = false;
  stopCluster.reset();
  Clear();
}

bool TrackBlocks::CollectBlock(const ClusterBuffer& cluster) {
  const FrameEntry* const frames = cluster.frames.data();
  const size_t count = cluster.frames.size();
  const bool anyGaps = !cluster.gaps.empty();
  while (entryIndex < count) {
    // Without lost data in the Cluster, the other tracks' frames are passed over in a tight loop.
    if (!anyGaps) {
      while (entryIndex < count && frames[entryIndex].TrackNumber() != trackNumber) ++entryIndex;
      if (entryIndex == count) break;
    }
    const FrameEntry& entry = frames[entryIndex];
    if (anyGaps && std::find(cluster.gaps.begin(), cluster.gaps.end(), entryIndex) != cluster.gaps.end())
      gapSeen = true;
    if (entry.TrackNumber() == trackNumber) {
      const bool blockStart = entry.Has(FrameEntry::BlockStartFlag);
      if (blockStart && !pending.empty()) return true;
      // Most blocks come from the Cluster the last one came from: no new reference then.
      if (pending.empty() && pendingBytes != cluster.bytes) pendingBytes = cluster.bytes;
      const bool afterGap = gapSeen && pending.empty();
      if (afterGap) gapSeen = false;
      PendingFrame& frame = pending.emplace_back();
      static_cast<FrameEntry&>(frame) = entry;
      frame.clusterTimecode = cluster.clusterTimecode;
      frame.afterGap = afterGap;
      // Told once per block, at the block's time: the later frames of a laced block carry no
      // time of their own (their relative timecode is 0), so they would report the Cluster's
      // start, moving the time back and forth across a chapter start inside the Cluster.
      if (blockStart && taken) taken(cluster.clusterTimecode, entry.relativeTimecode);
    }
    ++entryIndex;
  }
  return false;
}

void TrackBlocks::Stamp(const ClusterBuffer* cluster, int64_t segmentStart) {
  std::optional<NextFrameTime> next;
  if (cluster != nullptr && entryIndex < cluster->frames.size())
    next = NextFrameTime{cluster->clusterTimecode, cluster->frames[entryIndex].relativeTimecode};
  StampBlock(pending, timing, next, segmentStart);
}

bool TrackBlocks::PastStop(const DeliveryWindow& window) const {
  if (pending.empty() || window.stopTime >= window.duration) return false;
  return pending.front().start >= media_time::Sub(window.stopTime, window.segmentStart);
}

bool TrackBlocks::NextBlock(const ClusterBuffer& cluster, uint32_t clusterCounter,
                            const DeliveryWindow& window) {
  while (CollectBlock(cluster)) {
    Stamp(&cluster, window.segmentStart);
    if (!PastStop(window)) return true;
    Clear();
    if (!stopCluster) stopCluster = clusterCounter;
  }
  return false;
}

bool TrackBlocks::LastBlock(const DeliveryWindow& window) {
  if (pending.empty()) return false;
  Stamp(nullptr, window.segmentStart);
  return !PastStop(window);
}

size_t TrackBlocks::BatchSize(long grantedBuffers) {
  // All samples of a batch are held at once, so a batch asks for no more than the allocator has.
  if (grantedBuffers > 0 && static_cast<size_t>(grantedBuffers) < kMaxBatch)
    return static_cast<size_t>(grantedBuffers);
  return kMaxBatch;
}

std::span<const PendingFrame> TrackBlocks::NextBatch(size_t size) {
  const size_t first = std::min(handedOut, pending.size());
  const size_t count = std::min(size, pending.size() - first);
  handedOut = first + count;
  return std::span<const PendingFrame>(pending).subspan(first, count);
}

void TrackBlocks::Clear() {
  pending.clear();
  handedOut = 0;
}

TrackDecoder::Result TrackBlocks::ReadFrame(IFrameSource& source, const PendingFrame& frame, uint8_t* buffer,
                                            size_t room, size_t* length) {
  return decoder.ReadInto(source, frame, pendingBytes.get(), buffer, room, length);
}

TrackDecoder::Result TrackBlocks::ReadWholeFrame(IFrameSource& source, const PendingFrame& frame,
                                                 std::vector<uint8_t>& bytes, size_t limit) {
  return decoder.ReadWhole(source, frame, pendingBytes.get(), bytes, limit);
}
