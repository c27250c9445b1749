#include "demux/frame_stamps.h"

#include <cmath>

#include "demux/media_time.h"

namespace mt = media_time;

TrackTiming TrackTiming::Of(const TrackEntry& track, uint64_t timecodeScale) {
  TrackTiming timing;
  timing.timecodeScale = timecodeScale;
  timing.trackScale = track.TrackTimecodeScaleOrDefault();
  if (!std::isfinite(timing.trackScale) || timing.trackScale <= 0.0) timing.trackScale = 1.0;
  timing.defaultDurationNs = track.DefaultDuration.value > static_cast<uint64_t>(mt::kMax)
                                 ? mt::kMax
                                 : static_cast<int64_t>(track.DefaultDuration.value);
  return timing;
}

int64_t TrackTiming::TicksToNs(int64_t ticks) const {
  return mt::TicksToNs(ticks, timecodeScale, trackScale);
}

namespace {

int64_t TimeNs(const TrackTiming& timing, int64_t clusterTimecode, int64_t relative) {
  return timing.TicksToNs(
      mt::FrameTicks(static_cast<uint64_t>(clusterTimecode < 0 ? 0 : clusterTimecode), relative));
}

int64_t DurationNs(const TrackTiming& timing, uint64_t ticks) {
  return timing.TicksToNs(ticks > static_cast<uint64_t>(mt::kMax) ? mt::kMax : static_cast<int64_t>(ticks));
}

// Integers up to this many ns convert to double and back exactly.
constexpr int64_t kExactInDouble = int64_t{1} << 53;

// A laced block's step as a whole number of ns, when total / k is one and every offset up to
// k steps stays exact in a double: the offsets are then worked out in integers, with the same
// results as the double arithmetic. None otherwise (or when the step is not positive).
std::optional<int64_t> WholeStep(int64_t totalNs, size_t k) {
  const auto count = static_cast<int64_t>(k);
  if (totalNs <= 0 || totalNs >= kExactInDouble || totalNs % count != 0) return std::nullopt;
  return totalNs / count;
}

}  // namespace

void StampBlock(std::span<PendingFrame> block, const TrackTiming& timing, std::optional<NextFrameTime> next,
                int64_t segmentStart) {
  constexpr int64_t kNoStop = PendingFrame::kUnsetStop;
  const size_t k = block.size();
  if (k == 0) return;
  PendingFrame& first = block.front();
  const PendingFrame& last = block.back();
  auto nextNs = [&] { return TimeNs(timing, next->clusterTimecode, next->relativeTimecode); };
  const int64_t baseNs = TimeNs(timing, first.clusterTimecode, first.relativeTimecode);
  const int64_t base = mt::NsToReferenceTime(baseNs);

  if (k == 1) {
    int64_t stop = kNoStop;
    if (first.blockDuration != 0) {
      stop = mt::NsToReferenceTime(mt::Add(baseNs, DurationNs(timing, first.blockDuration)));
    } else if (timing.defaultDurationNs != 0) {
      stop = mt::NsToReferenceTime(mt::Add(baseNs, timing.defaultDurationNs));
    } else if (next) {
      stop = mt::NsToReferenceTime(nextNs());
    }
    if (stop != kNoStop && stop <= base) stop = mt::Add(base, 1);
    first.start = mt::Sub(base, segmentStart);
    first.stop = stop == kNoStop ? kNoStop : mt::Sub(stop, segmentStart);
    return;
  }

  // Only the first frame of a laced block carries the block's time.
  double stepNs = 0;
  std::optional<int64_t> wholeStepNs;
  if (last.blockDuration != 0) {
    const int64_t durationNs = DurationNs(timing, last.blockDuration);
    wholeStepNs = WholeStep(durationNs, k);
    stepNs = static_cast<double>(durationNs) / static_cast<double>(k);
  } else if (timing.defaultDurationNs != 0) {
    wholeStepNs = WholeStep(mt::Mul(timing.defaultDurationNs, static_cast<int64_t>(k)), k);
    stepNs = static_cast<double>(timing.defaultDurationNs);
  } else if (next) {
    const int64_t following = nextNs();
    if (following > -kExactInDouble && following < kExactInDouble && baseNs > -kExactInDouble &&
        baseNs < kExactInDouble)
      wholeStepNs = WholeStep(following - baseNs, k);
    stepNs = (static_cast<double>(following) - static_cast<double>(baseNs)) / static_cast<double>(k);
  }
  if (!(stepNs > 0)) stepNs = 0;
  // Frame i starts i steps after the block, in ns, rounded on its own.
  auto frameTime = [&](size_t i) {
    if (wholeStepNs) return mt::Add(base, mt::NsToReferenceTime(*wholeStepNs * static_cast<int64_t>(i)));
    const std::optional<int64_t> offset = mt::NsToReferenceTime(stepNs * static_cast<double>(i));
    return mt::Add(base, offset.value_or(mt::kMax));
  };
  // Each frame's stop is the next one's start: every time is computed once.
  int64_t start = frameTime(0);
  for (size_t i = 0; i < k; ++i) {
    const int64_t following = stepNs == 0 ? start : frameTime(i + 1);
    block[i].start = mt::Sub(start, segmentStart);
    block[i].stop = stepNs == 0 ? kNoStop : mt::Sub(following, segmentStart);
    start = following;
  }
}
