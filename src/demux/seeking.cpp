#include "demux/seeking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "demux/media_time.h"
#include "demux/saturating.h"
#include "platform/trace.h"

namespace ids = matroska_ids;

namespace {

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
// A probe this close to the target (ns) ends the refinement of a scan seek.
constexpr uint64_t kCloseEnough = 10'000'000'000;
// The first estimate of a scan seek backs off this far, so that the forward scan is likely to
// meet the Cluster that covers the target.
constexpr uint64_t kFirstBackOff = 64000;

bool HasCuePoint(const Segment& segment) {
  return std::any_of(segment.cues.begin(), segment.cues.end(),
                     [](const Cues& cues) { return !cues.Empty(); });
}

// A backward window this much larger than the distance to a Cluster's position reaches the last
// byte of its ID.
constexpr uint64_t kClusterIdBytesBack = 2;

}  // namespace

bool Seeker::LocateStart(int64_t time, ClusterReadState& state, bool* awaitingKeyframe) {
  state.resumeAt = 0;
  // A start before the beginning is the beginning; as an unsigned target it would mean the end.
  if (time < 0) time = 0;
  const uint64_t target = MulSat(static_cast<uint64_t>(time), 100);
  if (awaitingKeyframe != nullptr) *awaitingKeyframe = false;
  // Before the first keyframe, when the first Cluster holds none: every Cluster up to that
  // keyframe may hold frames of other tracks from the target on, which the keyframe's Cluster
  // would leave out.
  const MatroskaFile::DataStart& start = file.StartOfData();
  if (file.SeekTrack() != 0 && start.firstCluster && !start.firstHoldsKeyframe &&
      target < start.firstKeyframeNs.value_or(start.walkedNs)) {
    // A first Cluster without frames is a start too: the walk goes on from it.
    const bool read = file.Clusters().ReadClusterAt(*start.firstCluster, state);
    if (read || (state.header.IdNumber() == ids::kCluster && state.header.position == *start.firstCluster)) {
      file.IndexKeyframes(state);
      const bool keyframe = TrimUntilKeyframe(state, target);
      if (awaitingKeyframe != nullptr) *awaitingKeyframe = !keyframe;
      return true;
    }
    state.frames->clear();
  }
  // At or before the first keyframe, when the first Cluster holds it, delivery starts at the
  // first Cluster: no index is needed (the start of play, a pin's first frame).
  if (start.firstCluster && start.firstHoldsKeyframe && start.firstKeyframeNs && target <= *start.firstKeyframeNs) {
    if (ReadTrimmed(*start.firstCluster, target, state)) {
      file.IndexKeyframes(state);
      TrimToTarget(state, target);
      return true;
    }
    state.frames->clear();
  }
  file.LoadCues();
  bool found = false;
  if (HasCuePoint(file.SegmentRecord())) {
    found = SeekByCues(target, state);
    VEXA_TRACE("seek to %lld: %s", static_cast<long long>(time),
               found ? "by the Cues" : "the Cues point at no readable Cluster; by scanning");
  }
  if (!found) {
    // A cue whose position holds no readable Cluster says nothing about the file itself: the
    // Clusters are still found as in a file without cues.
    state.frames->clear();
    found = SeekByScan(target, state);
  }
  if (!found) return false;
  file.IndexKeyframes(state);
  TrimToTarget(state, target);
  return true;
}

bool Seeker::ReadTrimmed(uint64_t position, uint64_t target, ClusterReadState& state) {
  if (!file.Clusters().ReadClusterAt(position, state)) return false;
  KeyframeTrim(state, target);
  return true;
}

bool Seeker::SeekByCues(uint64_t target, ClusterReadState& state) {
  if (file.SegmentRecord().cues.empty() || file.SegmentRecord().cues.front().Empty()) return false;
  const Cues& cues = file.SegmentRecord().cues.front();
  const uint64_t scale = file.TimecodeScale();
  // A large Cluster is read only as far as trimming it to the target looks, so that delivery
  // starts without waiting for the rest of it; the walk reads the rest next.
  struct Pause {
    ClusterReadState& state;
    ~Pause() {
      state.pauseTrack = 0;
      state.pauseBlocksAfterSync = 0;
    }
  } pause{state};
  state.pauseTrack = file.SeekTrackNumber();
  state.pauseAfterTicks = static_cast<int64_t>(std::min<uint64_t>(target / scale, static_cast<uint64_t>(kMaxI64)));
  // The cue with the greatest CueTime not after the target, or the first one.
  auto cue = cues.LowerBound(target / scale);
  if (cue == cues.End()) cue = cues.StepBack(cue);
  if (cue != cues.Begin() && MulSat(cue->time, scale) > target) cue = cues.StepBack(cue);
  const uint64_t length = file.Input().Length();
  const uint64_t position =
      std::min(AddSat(file.SegmentDataStart(), cue->clusterPosition), length);
  // Where the cue says which block of the seek track it points at, the load starts there
  // rather than at the Cluster's start; data that disagrees is read from the start.
  if (cue->track != 0 && cue->track == file.SeekTrackNumber() && (cue->relativePosition != 0 || cue->blockNumber > 1)) {
    const ClusterWalk::CueBlock block{cue->relativePosition, cue->blockNumber, cue->track, cue->time};
    if (file.Clusters().ReadClusterFromCue(position, block, state)) {
      KeyframeTrim(state, target);
      if (!state.frames->empty()) return true;
    }
    state.frames->clear();
  }
  return ReadTrimmed(position, target, state);
}

bool Seeker::SeekByScan(uint64_t target, ClusterReadState& state) {
  if (!file.MeasureSegmentDuration()) return false;
  const uint64_t scale = file.TimecodeScale();

  // Times already played through: the keyframe index alone gives the Cluster.
  if (file.Keyframes().IsIndexed(static_cast<int64_t>(target / 100))) {
    if (const std::optional<uint64_t> position = file.Keyframes().ClusterFor(target, scale)) {
      VEXA_TRACE("seek to %llu ns: the keyframe index gives the Cluster at %llu",
                 static_cast<unsigned long long>(target), static_cast<unsigned long long>(*position));
      return ReadTrimmed(*position, target, state);
    }
  }
  VEXA_TRACE("seek to %llu ns: interpolation search over the Cluster heads", static_cast<unsigned long long>(target));

  // Interpolation search over Cluster heads.
  uint64_t end = file.SegmentRecord().segmentDuration;
  if (end == 0) end = media_time::DurationNs(file.SegmentRecord().info.Duration.AsDouble(), scale).value_or(0);
  const uint64_t length = file.Input().Length();
  if (end == 0) {
    // Data that ends at time 0 (a lone frame at 0 without any duration) still has a start: the
    // first Cluster, for a target of 0. Any later target lies past the end.
    if (target != 0) return false;
    ClusterProbe first;
    const uint64_t start = file.SegmentDataStart();
    return start < length && file.Clusters().ScanForward(start, length - start, first) && ReadTrimmed(first.header.position, target, state);
  }
  const double fraction = static_cast<double>(target) / static_cast<double>(end);
  const double first = fraction * static_cast<double>(length);
  uint64_t estimate = first >= static_cast<double>(length) ? length : static_cast<uint64_t>(first);
  if (estimate > kFirstBackOff) estimate -= kFirstBackOff;

  struct Bound {
    uint64_t position;
    uint64_t time;
  };
  Bound low{0, 0};
  Bound high{length, end};
  uint64_t window = length - estimate;
  for (;;) {
    // Forward up to the high bound; backward down to the low bound, so that the Cluster that
    // covers the estimate is found even when it starts far before it (a window equal to the
    // forward one could stop short of it, or wrap past the start of the file and scan nothing).
    ClusterProbe probe;
    if (!file.Clusters().ScanForward(estimate, window, probe) &&
        !file.Clusters().ScanBackward(estimate, estimate - low.position + kClusterIdBytesBack, probe))
      return false;
    const uint64_t position = probe.header.position;
    const uint64_t time = MulSat(probe.Timecode.value, scale);
    const uint64_t distance = time > target ? time - target : target - time;
    if (distance <= kCloseEnough) return FinishScanSeek(probe, target, end, state);
    // A probe that lands on a bound, or outside them, cannot narrow the search any further:
    // the next estimate would repeat. Finish from it as from a close one.
    if (position <= low.position || position >= high.position)
      return FinishScanSeek(probe, target, end, state);
    if (time > target) {
      high = {position, time};
    } else {
      low = {position, time};
    }
    double next = static_cast<double>(low.position) +
                  (static_cast<double>(target) - static_cast<double>(low.time)) /
                      (static_cast<double>(high.time) - static_cast<double>(low.time)) *
                      (static_cast<double>(high.position) - static_cast<double>(low.position));
    // Timecodes that do not grow with the position can put the estimate outside the bounds.
    if (!std::isfinite(next) || next < static_cast<double>(low.position))
      next = static_cast<double>(low.position);
    if (next >= static_cast<double>(high.position)) return false;
    estimate = static_cast<uint64_t>(next);
    window = high.position - estimate;
  }
}

bool Seeker::FinishScanSeek(const ClusterProbe& found, uint64_t target, uint64_t end,
                                  ClusterReadState& state) {
  const uint64_t scale = file.TimecodeScale();
  const uint64_t time = MulSat(found.Timecode.value, scale);
  if (time == target) return ReadTrimmed(found.header.position, target, state);

  if (time > target) {
    // Back to the first Cluster before the target that keeps a frame of the seek track.
    ClusterProbe current = found;
    for (;;) {
      ClusterProbe previous;
      if (!file.Clusters().PreviousClusterHead(current, previous)) {
        // No Cluster before this one: the target precedes the first Cluster, so delivery
        // starts at the earliest Cluster there is.
        return ReadTrimmed(current.header.position, target, state) && !state.frames->empty();
      }
      if (MulSat(previous.Timecode.value, scale) < target) {
        if (!ReadTrimmed(previous.header.position, target, state)) return false;
        if (!state.frames->empty()) return true;
      }
      current = previous;
    }
  }

  // Forward to the last Cluster that starts at or before the target.
  ClusterProbe last = found;
  for (;;) {
    ClusterProbe next;
    if (!file.Clusters().NextClusterHead(last, next)) {
      // The last Cluster of the file covers a target up to the end of the data; past the end
      // the seek fails.
      if (target > end) return false;
      break;
    }
    if (MulSat(next.Timecode.value, scale) > target) break;
    last = next;
  }
  if (!ReadTrimmed(last.header.position, target, state)) return false;
  if (!state.frames->empty()) return true;
  ClusterProbe current = last;
  for (;;) {
    ClusterProbe previous;
    if (!file.Clusters().PreviousClusterHead(current, previous)) return false;
    if (!ReadTrimmed(previous.header.position, target, state)) return false;
    if (!state.frames->empty()) return true;
    current = previous;
  }
}

int64_t Seeker::FrameTimeNs(const ClusterReadState& state, const FrameEntry& frame) const {
  const uint64_t timecode = state.Timecode.value;
  const int64_t relative = frame.relativeTimecode;
  if (relative < 0 && static_cast<uint64_t>(-relative) > timecode) return -1;
  const uint64_t ticks = relative < 0 ? timecode - static_cast<uint64_t>(-relative)
                                      : AddSat(timecode, static_cast<uint64_t>(relative));
  const uint64_t time = MulSat(ticks, file.TimecodeScale());
  return time > static_cast<uint64_t>(kMaxI64) ? kMaxI64 : static_cast<int64_t>(time);
}

void Seeker::TrimBefore(ClusterReadState& state, size_t sync, uint64_t target) {
  FrameList& frames = *state.frames;
  const int64_t limit = target > static_cast<uint64_t>(kMaxI64) ? kMaxI64 : static_cast<int64_t>(target);
  const uint64_t scale = file.TimecodeScale();
  // Laced frames after a block's first carry no time of their own: a block goes only when its
  // last frame surely starts before the target, which its duration or the track's next block
  // tells; without either it stays.
  const auto blockEnd = [&](size_t first) {
    size_t end = first + 1;
    while (end < frames.size() && !frames[end].Has(FrameEntry::BlockStartFlag) &&
           frames[end].TrackNumber() == frames[first].TrackNumber())
      ++end;
    return end;
  };
  const auto beforeTarget = [&](size_t first, size_t end) {
    const int64_t start = FrameTimeNs(state, frames[first]);
    if (start >= limit) return false;
    if (end - first == 1) return true;
    const uint64_t duration = frames[end - 1].blockDuration;
    if (duration != 0) {
      const uint64_t span = MulSat(duration, scale);
      return span <= static_cast<uint64_t>(limit - (start < 0 ? 0 : start));
    }
    for (size_t next = end; next < frames.size(); ++next) {
      if (frames[next].TrackNumber() == frames[first].TrackNumber() &&
          frames[next].Has(FrameEntry::BlockStartFlag))
        return FrameTimeNs(state, frames[next]) <= limit;
    }
    return false;
  };

  size_t kept = 0;
  size_t first = 0;
  while (first < sync) {
    const size_t end = blockEnd(first);
    // The block that holds the sync frame stays, whatever its kind.
    const bool drop = end <= sync && (file.OnSeekTrack(frames[first]) || beforeTarget(first, end));
    for (size_t i = first; i < end; ++i) {
      if (!drop) frames[kept++] = frames[i];
    }
    first = end;
  }
  if (kept == first) return;
  frames.erase(std::move(frames.begin() + static_cast<std::ptrdiff_t>(first), frames.end(),
                         frames.begin() + static_cast<std::ptrdiff_t>(kept)),
               frames.end());
}

void Seeker::KeyframeTrim(ClusterReadState& state, uint64_t target) {
  FrameList& frames = *state.frames;
  if (frames.empty()) return;
  const auto sync = std::find_if(frames.begin(), frames.end(),
                                 [&](const FrameEntry& f) { return file.OnSeekTrack(f) && f.SyncPoint(); });
  if (sync == frames.end()) {
    frames.clear();
    return;
  }
  TrimBefore(state, static_cast<size_t>(sync - frames.begin()), target);
}

void Seeker::TrimToTarget(ClusterReadState& state, uint64_t target) {
  FrameList& frames = *state.frames;
  const int64_t limit = target > static_cast<uint64_t>(kMaxI64) ? kMaxI64 : static_cast<int64_t>(target);
  size_t key = 0;
  bool haveKey = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!file.OnSeekTrack(frames[i]) || !frames[i].SyncPoint()) continue;
    if (FrameTimeNs(state, frames[i]) > limit) break;
    key = i;
    haveKey = true;
  }
  if (haveKey && key != 0) TrimBefore(state, key, target);
}

bool Seeker::TrimUntilKeyframe(ClusterReadState& state, uint64_t target) {
  FrameList& frames = *state.frames;
  const auto sync = std::find_if(frames.begin(), frames.end(),
                                 [&](const FrameEntry& f) { return file.OnSeekTrack(f) && f.SyncPoint(); });
  const bool found = sync != frames.end();
  TrimBefore(state, static_cast<size_t>(sync - frames.begin()), target);
  return found;
}
