#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "demux/matroska_file.h"

namespace ids = matroska_ids;

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
// A probe this close to the target (ns) ends the refinement of a scan seek.
constexpr uint64_t kCloseEnough = 10'000'000'000;
// The first estimate of a scan seek backs off this far, so that the forward scan is likely to
// meet the Cluster that covers the target.
constexpr uint64_t kFirstBackOff = 64000;

// Tick counts and offsets from the file are unchecked: products and sums saturate rather than
// wrap around into small, plausible-looking values.
uint64_t MulSat(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? kMaxU64 : product;
}
uint64_t AddSat(uint64_t a, uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

bool HasCuePoint(const Segment& segment) {
  return std::any_of(segment.cues.begin(), segment.cues.end(),
                     [](const Cues& cues) { return !cues.Empty(); });
}

// The Cluster ID as it is stored, most significant byte first.
constexpr uint8_t kClusterId[4] = {matroska_ids::kCluster >> 24, (matroska_ids::kCluster >> 16) & 0xFF,
                                   (matroska_ids::kCluster >> 8) & 0xFF, matroska_ids::kCluster & 0xFF};
// A backward window this much larger than the distance to a Cluster's position reaches the last
// byte of its ID.
constexpr uint64_t kClusterIdBytesBack = 2;

}  // namespace

bool MatroskaFile::LocateStart(int64_t time, ClusterReadState& state) {
  // A start before the beginning is the beginning; as an unsigned target it would mean the end.
  if (time < 0) time = 0;
  const uint64_t target = MulSat(static_cast<uint64_t>(time), 100);
  bool found = false;
  if (HasCuePoint(segment)) found = SeekByCues(target, state);
  if (!found) {
    // A cue whose position holds no readable Cluster says nothing about the file itself: the
    // Clusters are still found as in a file without cues.
    state.frames->clear();
    found = SeekByScan(target, state);
  }
  if (!found) return false;
  IndexKeyframes(state);
  TrimToTarget(state, target);
  return true;
}

bool MatroskaFile::ReadTrimmed(uint64_t position, uint64_t target, ClusterReadState& state) {
  if (!ReadClusterAt(position, state)) return false;
  KeyframeTrim(state, target);
  return true;
}

bool MatroskaFile::SeekByCues(uint64_t target, ClusterReadState& state) {
  if (segment.cues.empty() || segment.cues.front().Empty()) return false;
  const Cues& cues = segment.cues.front();
  const uint64_t scale = TimecodeScale();
  // The cue with the greatest CueTime not after the target, or the first one.
  auto cue = cues.LowerBound(target / scale);
  if (cue == cues.End()) cue = cues.StepBack(cue);
  if (cue != cues.Begin() && MulSat(cue->time, scale) > target) cue = cues.StepBack(cue);
  const uint64_t length = input.Length();
  const uint64_t position =
      std::min(AddSat(SegmentDataStart(), cue->clusterPosition), length);
  return ReadTrimmed(position, target, state);
}

bool MatroskaFile::SeekByScan(uint64_t target, ClusterReadState& state) {
  if (!MeasureSegmentDuration()) return false;
  const uint64_t scale = TimecodeScale();

  // Times already played through: the keyframe index alone gives the Cluster.
  if (!keyframeIndex.empty() && IsIndexed(static_cast<int64_t>(target / 100))) {
    auto entry = std::find_if(keyframeIndex.begin(), keyframeIndex.end(),
                              [&](const auto& keyframe) { return MulSat(keyframe.first, scale) > target; });
    if (entry == keyframeIndex.end()) {
      entry = std::prev(entry);
    } else if (entry != keyframeIndex.begin()) {
      --entry;
    }
    return ReadTrimmed(entry->second, target, state);
  }

  // Interpolation search over Cluster heads.
  uint64_t end = segment.segmentDuration;
  if (end == 0) {
    const double declared = segment.info.Duration.AsDouble() * static_cast<double>(scale);
    end =
        std::isfinite(declared) && declared >= 1.0 && declared < 1.8e19 ? static_cast<uint64_t>(declared) : 0;
  }
  const uint64_t length = input.Length();
  if (end == 0) {
    // Data that ends at time 0 (a lone frame at 0 without any duration) still has a start: the
    // first Cluster, for a target of 0. Any later target lies past the end.
    if (target != 0) return false;
    ClusterProbe first;
    const uint64_t start = SegmentDataStart();
    return start < length && ScanForward(start, length - start, first) && ReadTrimmed(first.header.position, target, state);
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
    if (!ScanForward(estimate, window, probe) &&
        !ScanBackward(estimate, estimate - low.position + kClusterIdBytesBack, probe))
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

bool MatroskaFile::FinishScanSeek(const ClusterProbe& found, uint64_t target, uint64_t end,
                                  ClusterReadState& state) {
  const uint64_t scale = TimecodeScale();
  const uint64_t time = MulSat(found.Timecode.value, scale);
  if (time == target) return ReadTrimmed(found.header.position, target, state);

  if (time > target) {
    // Back to the first Cluster before the target that keeps a frame of the seek track.
    ClusterProbe current = found;
    for (;;) {
      ClusterProbe previous;
      if (!PreviousClusterHead(current, previous)) {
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
    if (!NextClusterHead(last, next)) {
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
    if (!PreviousClusterHead(current, previous)) return false;
    if (!ReadTrimmed(previous.header.position, target, state)) return false;
    if (!state.frames->empty()) return true;
    current = previous;
  }
}

int64_t MatroskaFile::FrameTimeNs(const ClusterReadState& state, const FrameEntry& frame) const {
  const uint64_t timecode = state.Timecode.value;
  const int64_t relative = frame.relativeTimecode;
  if (relative < 0 && static_cast<uint64_t>(-relative) > timecode) return -1;
  const uint64_t ticks = relative < 0 ? timecode - static_cast<uint64_t>(-relative)
                                      : AddSat(timecode, static_cast<uint64_t>(relative));
  const uint64_t time = MulSat(ticks, TimecodeScale());
  return time > static_cast<uint64_t>(kMaxI64) ? kMaxI64 : static_cast<int64_t>(time);
}

void MatroskaFile::TrimBefore(ClusterReadState& state, size_t sync, uint64_t target) {
  FrameList& frames = *state.frames;
  const int64_t limit = target > static_cast<uint64_t>(kMaxI64) ? kMaxI64 : static_cast<int64_t>(target);
  const uint64_t scale = TimecodeScale();
  // Laced frames after a block's first carry no time of their own: a block goes only when its
  // last frame surely starts before the target, which its duration or the track's next block
  // tells; without either it stays.
  const auto blockEnd = [&](size_t first) {
    size_t end = first + 1;
    while (end < frames.size() && !frames[end].Has(FrameEntry::BlockStartFlag) &&
           frames[end].trackNumber() == frames[first].trackNumber())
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
      if (frames[next].trackNumber() == frames[first].trackNumber() &&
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
    const bool drop = end <= sync && (OnSeekTrack(frames[first]) || beforeTarget(first, end));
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

void MatroskaFile::KeyframeTrim(ClusterReadState& state, uint64_t target) {
  FrameList& frames = *state.frames;
  if (frames.empty()) return;
  const auto sync = std::find_if(frames.begin(), frames.end(),
                                 [&](const FrameEntry& f) { return OnSeekTrack(f) && f.syncPoint(); });
  if (sync == frames.end()) {
    frames.clear();
    return;
  }
  TrimBefore(state, static_cast<size_t>(sync - frames.begin()), target);
}

void MatroskaFile::TrimToTarget(ClusterReadState& state, uint64_t target) {
  FrameList& frames = *state.frames;
  const int64_t limit = target > static_cast<uint64_t>(kMaxI64) ? kMaxI64 : static_cast<int64_t>(target);
  size_t key = 0;
  bool haveKey = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!OnSeekTrack(frames[i]) || !frames[i].syncPoint()) continue;
    if (FrameTimeNs(state, frames[i]) > limit) break;
    key = i;
    haveKey = true;
  }
  if (haveKey && key != 0) TrimBefore(state, key, target);
}

void MatroskaFile::IndexKeyframes(const ClusterReadState& state) {
  for (const FrameEntry& frame : *state.frames) {
    if (!OnSeekTrack(frame) || !frame.syncPoint()) continue;
    keyframeIndex.try_emplace(state.Timecode.value + static_cast<uint64_t>(frame.relativeTimecode),
                              state.header.position);
  }
}

bool MatroskaFile::IsIndexed(int64_t time) const {
  return std::any_of(indexedRanges.begin(), indexedRanges.end(), [&](const auto& range) {
    return range.first <= time && time <= range.second && range.first != range.second;
  });
}

void MatroskaFile::OpenIndexedRange(int64_t start) {
  // A range opened by a seek that was never carried out is dropped.
  if (!indexedRanges.empty() && indexedRanges.back().first >= indexedRanges.back().second)
    indexedRanges.pop_back();
  indexedRanges.emplace_back(start, 0);
}

void MatroskaFile::CloseIndexedRange(int64_t reached) {
  if (indexedRanges.empty()) return;
  const int64_t low = indexedRanges.back().first;
  indexedRanges.pop_back();

  // The range starts at the seek track's first keyframe at or after where delivery began.
  const uint64_t scale = TimecodeScale();
  int64_t newLow = kMaxI64;
  for (const auto& [ticks, position] : keyframeIndex) {
    const uint64_t time = MulSat(ticks, scale) / 100;
    if (time > static_cast<uint64_t>(kMaxI64)) break;
    if (static_cast<int64_t>(time) >= low) {
      newLow = static_cast<int64_t>(time);
      break;
    }
  }
  if (newLow >= reached) return;
  indexedRanges.emplace_back(newLow, reached);

  // Merge until no two ranges share a point.
  const auto within = [](const std::pair<int64_t, int64_t>& range, int64_t t) {
    return range.first <= t && t <= range.second;
  };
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

uint64_t MatroskaFile::ClusterEnd(const ClusterProbe& probe) {
  if (!probe.header.IsUnknownSize()) return probe.header.position + probe.header.TotalSize();
  // An unknown size ends at the first element that cannot be a Cluster's child.
  input.SetCursor(probe.header.DataStart());
  for (;;) {
    ElementHeader child;
    if (!input.ReadHeader(child)) return input.Length();
    if (EndsUnknownCluster(child.IdNumber())) return child.position;
    input.SkipData(child);
  }
}

bool MatroskaFile::NextClusterHead(const ClusterProbe& probe, ClusterProbe& next) {
  if (!ReadClusterHead(ClusterEnd(probe), next)) return false;
  previousCluster[next.header.position] = probe.header.position;
  return true;
}

bool MatroskaFile::PreviousClusterHead(const ClusterProbe& probe, ClusterProbe& previous) {
  const uint64_t position = probe.header.position;
  if (const auto known = previousCluster.find(position); known != previousCluster.end())
    return ReadClusterHead(known->second, previous);
  if (!ScanBackward(position, position, previous)) return false;
  previousCluster[position] = previous.header.position;
  return true;
}

bool MatroskaFile::ScanForward(uint64_t start, uint64_t window, ClusterProbe& probe) {
  // No Cluster head can start past the data.
  const uint64_t high = std::min(AddSat(start, window), input.Length());
  for (uint64_t low = start; low < high;) {
    const std::optional<uint64_t> at = input.FindForward(low, high, kClusterId, sizeof kClusterId);
    if (!at) return false;
    if (ReadClusterHead(*at, probe)) return true;
    low = *at + 1;
  }
  return false;
}

bool MatroskaFile::ScanBackward(uint64_t start, uint64_t window, ClusterProbe& probe) {
  const uint64_t limit = start - window + 4;  // wraps for a window beyond start + 4: no scan
  if (limit >= start || start < 3) return false;
  // The ID's last byte lies in (limit, start], so its first lies in [limit - 2, start - 3].
  const uint64_t low = limit >= 2 ? limit - 2 : 0;
  for (uint64_t high = start - 2; high > low;) {
    const std::optional<uint64_t> at = input.FindBackward(low, high, kClusterId, sizeof kClusterId);
    if (!at) return false;
    if (ReadClusterHead(*at, probe)) return true;
    high = *at;
  }
  return false;
}
