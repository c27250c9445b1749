#include "demux/cluster_walk.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "demux/saturating.h"
#include "platform/trace.h"

namespace ids = matroska_ids;

namespace {

// The Cluster ID as it is stored, most significant byte first.
constexpr uint8_t kClusterId[4] = {ids::kCluster >> 24, (ids::kCluster >> 16) & 0xFF,
                                   (ids::kCluster >> 8) & 0xFF, ids::kCluster & 0xFF};

// Elements that a file may hold between Clusters and that a walk steps over by their size: the
// level-1 elements other than a Cluster, and Void and CRC-32.
bool StandsBetweenClusters(uint32_t id) {
  if (id == ids::kVoid || id == ids::kCrc32) return true;
  return id != ids::kCluster && EndsUnknownCluster(id);
}

}  // namespace

bool ClusterWalk::PlausibleCluster(uint64_t position) {
  input.SetCursor(position);
  ElementHeader header;
  if (!input.ReadHeader(header) || header.IdNumber() != ids::kCluster) return false;
  if (!header.IsUnknownSize() && header.DataStart() + header.DataSize() > segmentEnd) return false;
  // Its Timecode comes first, after at most a CRC-32 or a Void.
  for (int i = 0; i < 3; ++i) {
    ElementHeader child;
    if (!input.ReadHeader(child)) return false;
    const uint32_t id = child.IdNumber();
    if (id == ids::kTimecode) return child.DataSize() >= 1 && child.DataSize() <= 8;
    if ((id != ids::kCrc32 && id != ids::kVoid) || child.IsUnknownSize() || child.DataSize() > 0x10000)
      return false;
    input.SkipData(child);
  }
  return false;
}

std::optional<uint64_t> ClusterWalk::FindPlausibleCluster(uint64_t from, uint64_t length, bool* exhausted) {
  const uint64_t high = std::min(AddSat(from, kResyncWindow), length);
  *exhausted = false;
  for (uint64_t low = from; low < high;) {
    const std::optional<uint64_t> at = input.FindForward(low, high, kClusterId, sizeof kClusterId);
    if (!at) break;
    if (PlausibleCluster(*at)) return at;
    low = *at + 1;
  }
  *exhausted = high < length;
  return std::nullopt;
}

bool ClusterWalk::ReadClusterAfter(ClusterReadState& state) {
  EbmlInput::WalkScope walk(input);
  // The rest of a Cluster whose load paused: its frames, as the next read.
  if (state.resumeAt != 0 && !state.gaveUp) {
    input.SetCursor(state.resumeAt);
    state.pauseTrack = 0;
    LoadCluster(input, state);
    return true;
  }
  const uint64_t length = input.Length();
  const uint64_t base = state.header.position;
  uint64_t position = base + state.header.TotalSize();
  if ((state.header.IsUnknownSize() || state.clusterEnd < position) && state.clusterEnd > base)
    position = state.clusterEnd;
  // A Cluster that broke off is followed from where it broke, by a search.
  bool damaged = state.broken;
  if (damaged) position = state.brokenAt;
  state.broken = false;
  if (state.gaveUp) return false;
  ElementHeader header;
  for (;;) {
    if (position >= length) return false;
    if (!damaged) {
      input.SetCursor(position);
      header.Clear();
      const bool read = input.ReadHeader(header);
      if (read && header.IdNumber() == ids::kCluster) break;
      // Elements between Clusters are stepped over by their declared sizes; one of unknown size
      // ends the walk.
      if (read && StandsBetweenClusters(header.IdNumber())) {
        if (header.IsUnknownSize()) return false;
        // One that would end past the data is damage too (a size that went wrong must not carry
        // the walk past the Clusters behind it).
        const uint64_t end = AddSat(header.DataStart(), header.DataSize());
        if (end <= length) {
          VEXA_TRACE("element 0x%X at %llu between Clusters stepped over", static_cast<unsigned>(header.IdNumber()),
                     static_cast<unsigned long long>(header.position));
          position = end;
          continue;
        }
      }
      // So is an element unknown here whose declared end is where a Cluster starts.
      if (read && !header.IsUnknownSize()) {
        const uint64_t end = AddSat(header.DataStart(), header.DataSize());
        ElementHeader next;
        input.SetCursor(end);
        if (end < length && input.ReadHeader(next) && next.IdNumber() == ids::kCluster) {
          position = end;
          continue;
        }
      }
    }
    // Bytes that are neither a Cluster nor an element that stands between Clusters: the next
    // Cluster is searched for, within a window, and the bytes up to it are lost.
    bool exhausted = false;
    const std::optional<uint64_t> found = FindPlausibleCluster(position + 1, length, &exhausted);
    // No Cluster up to the end: the data ends here, as far as frames go.
    if (!found) {
      VEXA_TRACE("no Cluster after byte %llu%s", static_cast<unsigned long long>(position),
                 exhausted ? " within the search window: the rest is given up" : ": the data ends");
      if (exhausted) state.GiveUp(ClusterDamage::GiveUp::kNoCluster, position);
      return false;
    }
    VEXA_TRACE("resynced: bytes %llu to %llu passed over, a Cluster at %llu", static_cast<unsigned long long>(position),
               static_cast<unsigned long long>(*found), static_cast<unsigned long long>(*found));
    if (state.damage != nullptr) {
      ++state.damage->resyncedGaps;
      state.damage->skippedBytes += *found - position;
    }
    if (++state.resyncRun >= kMaxResyncRun) {
      VEXA_TRACE("%d resyncs in a row without a frame: the rest is given up", static_cast<int>(state.resyncRun));
      state.GiveUp(ClusterDamage::GiveUp::kResyncRun, position);
      return false;
    }
    state.NoteGap();
    position = *found;
    damaged = false;
    input.SetCursor(position);
    header.Clear();
    if (!input.ReadHeader(header)) return false;
    break;
  }
  if (input.GetCursor() >= length) return false;
  state.header = header;
  LoadFrames(state);
  if (!state.frames->empty()) state.resyncRun = 0;
  return true;
}

bool ClusterWalk::ReadClusterAt(uint64_t position, ClusterReadState& state) {
  EbmlInput::WalkScope walk(input);
  input.SetCursor(position);
  ElementHeader header;
  if (!input.ReadHeader(header) || header.IdNumber() != ids::kCluster) return false;
  state.header = header;
  return LoadFrames(state);
}

bool ClusterWalk::LoadFrames(ClusterReadState& state) {
  ClusterBytes* memory = state.memory;
  if (memory == nullptr) return LoadCluster(input, state);
  const ElementHeader& header = state.header;
  if (header.IsUnknownSize() || header.TotalSize() > ClusterBytes::kLimit) {
    // Too large to read whole: the walk's windows are kept instead, with the small frames in
    // them; a large frame is left to a read of its own, straight into the pin's sample.
    if (memory->Reserve(ClusterBytes::kLimit) == nullptr) return LoadCluster(input, state);
    EbmlInput::KeptWindows keep(input, *memory);
    return LoadCluster(input, state);
  }
  // Header included, so that the walk's cursor and every frame position fall inside.
  const auto count = static_cast<uint32_t>(header.TotalSize());
  // Read whole just before (a seek that reads the Cluster for its target and then for an
  // earlier time): the bytes are there.
  if (uint8_t* held = memory->WholeAt(header.position, count)) {
    EbmlInput::MemoryWindow window(input, held, count, header.position, EbmlInput::MemoryWindow::kHeld);
    return LoadCluster(input, state);
  }
  // The same read takes the start of what follows, the next Cluster's header mostly: the walk
  // goes on there without a read of its own.
  constexpr uint32_t kLookahead = EbmlInput::kWalkWindow;
  static_assert(kLookahead <= ClusterBytes::kSlack);
  uint8_t* data = memory->Reserve(uint64_t{count} + kLookahead);
  if (data == nullptr) return LoadCluster(input, state);
  // One lock for the whole walk over the Cluster in memory, which reads nothing more from the
  // byte source: every header, value and block inside takes it again without waiting.
  EbmlInput::Hold hold(input);
  EbmlInput::MemoryWindow window(input, data, count, header.position, kLookahead);
  memory->KeepWhole(header.position, window.Delivered());
  return LoadCluster(input, state);
}

bool ClusterWalk::ReadClusterHead(uint64_t position, ClusterProbe& probe, uint64_t* firstBlock) {
  input.SetCursor(position);
  ElementHeader header;
  if (!input.ReadHeader(header) || header.IdNumber() != ids::kCluster) return false;
  probe.header = header;
  const bool unknownSize = header.IsUnknownSize();
  uint64_t consumed = 0;
  for (;;) {
    ElementHeader child;
    if (!input.ReadHeader(child)) return false;
    consumed += child.TotalSize();
    const uint32_t id = child.IdNumber();
    if ((!unknownSize && consumed > header.DataSize()) || (unknownSize && EndsUnknownCluster(id))) {
      input.SetCursor(child.position);
      return false;
    }
    switch (id) {
      case ids::kCrc32:
        probe.Crc32.header = child;
        input.SkipData(child);
        break;
      case ids::kTimecode:
      case ids::kPrevSize:
      case ids::kPosition: {
        UIntElement& field = id == ids::kTimecode   ? probe.Timecode
                             : id == ids::kPrevSize ? probe.PrevSize
                                                    : probe.Position;
        field.header = child;
        if (!input.ReadUInt(field)) return false;
        break;
      }
      case ids::kBlockGroup:
      case ids::kSimpleBlock:
        if (firstBlock != nullptr) *firstBlock = child.position;
        return true;
      default:
        input.SkipData(child);
        break;
    }
  }
}

bool ClusterWalk::ReadClusterFromCue(uint64_t position, const CueBlock& cue, ClusterReadState& state) {
  EbmlInput::WalkScope walk(input);
  ClusterProbe probe;
  uint64_t firstBlock = 0;
  if (!ReadClusterHead(position, probe, &firstBlock)) return false;
  const ElementHeader& cluster = probe.header;
  if (state.memory != nullptr && !cluster.IsUnknownSize() && cluster.TotalSize() <= ClusterBytes::kLimit)
    return ReadClusterAt(position, state);
  const uint64_t end = cluster.IsUnknownSize() ? input.Length() : cluster.DataStart() + cluster.DataSize();
  const auto isBlock = [](uint32_t id) { return id == ids::kSimpleBlock || id == ids::kBlockGroup; };
  uint64_t at = 0;
  ElementHeader header;
  if (cue.relativePosition != 0) {
    at = AddSat(cluster.DataStart(), cue.relativePosition);
  } else {
    // Counted from the first block, stepping over the other children (Void, CRC-32).
    at = firstBlock;
    for (uint64_t seen = 1;;) {
      input.SetCursor(at);
      if (at >= end || !input.ReadHeader(header) || header.IsUnknownSize()) return false;
      if (isBlock(header.IdNumber()) && seen++ == cue.blockNumber) break;
      at = header.position + header.TotalSize();
    }
  }
  if (at < firstBlock || at >= end) return false;
  input.SetCursor(at);
  if (!input.ReadHeader(header) || !isBlock(header.IdNumber())) return false;
  if (header.IdNumber() == ids::kBlockGroup) {
    // The group's Block, among its first few children.
    const uint64_t groupEnd = header.IsUnknownSize() ? end : header.DataStart() + header.DataSize();
    ElementHeader child;
    for (int i = 0;; ++i) {
      if (i == 8 || input.GetCursor() >= groupEnd || !input.ReadHeader(child) || child.IsUnknownSize()) return false;
      if (child.IdNumber() == ids::kBlock) break;
      input.SkipData(child);
    }
  }
  uint64_t track = 0;
  if (!input.ReadVint(track) || track != cue.track) return false;
  const uint8_t high = input.NextByte();
  const uint8_t low = input.NextByte();
  const auto relative = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
  const uint64_t timecode = probe.Timecode.value;
  const uint64_t time = relative < 0 ? (timecode >= static_cast<uint64_t>(-relative) ? timecode - static_cast<uint64_t>(-relative) : 0)
                                     : AddSat(timecode, static_cast<uint64_t>(relative));
  if (time != cue.time) return false;

  state.header = cluster;
  state.Timecode = probe.Timecode;
  state.PrevSize = probe.PrevSize;
  state.Position = probe.Position;
  if (state.memory != nullptr) state.memory->Clear();
  // The cue names the keyframe to start from: a load that pauses for trimming pauses right
  // after it, rather than reading block after block up to a keyframe past the target.
  if (state.pauseTrack != 0) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t cueTicks = cue.time > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(cue.time);
    state.pauseAfterTicks = std::min(state.pauseAfterTicks, cueTicks - 1);
    state.pauseBlocksAfterSync = 1;
  }
  const size_t before = state.frames->size();
  input.SetCursor(at);
  if (LoadCluster(input, state) && state.frames->size() > before) return true;
  state.frames->resize(before);
  return false;
}

bool ClusterWalk::ScanBackwardForFrames(uint64_t start, ClusterReadState& state) {
  FrameList& frames = *state.frames;
  const size_t kept = frames.size();
  // The ID's last byte at n, from start down to 5: its first byte in [2, start - 3].
  for (uint64_t high = start >= 5 ? start - 2 : 0; high > 2;) {
    const std::optional<uint64_t> at = input.FindBackward(2, high, kClusterId, sizeof kClusterId);
    if (!at) break;
    // Frames a failed candidate appended must not be taken for the next one's.
    frames.resize(kept);
    // The list may hold frames from before the call, so success is measured against kept and not
    // against an empty list.
    if (ReadClusterAt(*at, state) && frames.size() > kept) return true;
    // The upper bound is exclusive, so the next search finds only earlier matches and the loop
    // must end.
    high = *at;
  }
  frames.resize(kept);
  return false;
}

uint64_t ClusterWalk::ClusterEnd(const ClusterProbe& probe) {
  if (!probe.header.IsUnknownSize()) return probe.header.position + probe.header.TotalSize();
  // An unknown size ends at the first element that cannot be a Cluster's child.
  input.SetCursor(probe.header.DataStart());
  for (;;) {
    ElementHeader child;
    // With no further header to read, the Cluster runs to the end of the data.
    if (!input.ReadHeader(child)) return input.Length();
    if (EndsUnknownCluster(child.IdNumber())) return child.position;
    input.SkipData(child);
  }
}

bool ClusterWalk::NextClusterHead(const ClusterProbe& probe, ClusterProbe& next) {
  if (!ReadClusterHead(ClusterEnd(probe), next)) return false;
  // Remembered only after the head was read, so a failed step adds no link.
  previousCluster[next.header.position] = probe.header.position;
  return true;
}

bool ClusterWalk::PreviousClusterHead(const ClusterProbe& probe, ClusterProbe& previous) {
  const uint64_t position = probe.header.position;
  if (const auto known = previousCluster.find(position); known != previousCluster.end())
    return ReadClusterHead(known->second, previous);
  // Passing position as the window as well makes the scan reach back to offset 2: limit becomes 4
  // and low 2.
  if (!ScanBackward(position, position, previous)) return false;
  previousCluster[position] = previous.header.position;
  return true;
}

bool ClusterWalk::ScanForward(uint64_t start, uint64_t window, ClusterProbe& probe) {
  // No Cluster head can start past the data.
  const uint64_t high = std::min(AddSat(start, window), input.Length());
  for (uint64_t low = start; low < high;) {
    const std::optional<uint64_t> at = input.FindForward(low, high, kClusterId, sizeof kClusterId);
    if (!at) return false;
    if (ReadClusterHead(*at, probe)) return true;
    // The match was not a usable head, so the search resumes one byte on and cannot return it
    // again.
    low = *at + 1;
  }
  return false;
}

bool ClusterWalk::ScanBackward(uint64_t start, uint64_t window, ClusterProbe& probe) {
  const uint64_t limit = start - window + 4;  // wraps for a window beyond start + 4: no scan
  // A window of 4 or less also ends here, since limit is then not below start. For start 1000 and
  // window 100, limit is 904, low 902 and high 998, so the ID may begin at 902 to 997.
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
