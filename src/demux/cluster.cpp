#include "demux/cluster.h"

#include "demux/block_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "demux/media_time.h"
#include "platform/trace.h"
#include "schema/info.h"

namespace ids = matroska_ids;

namespace {

using Fault = BlockFault;

// Splits the block whose data starts at the cursor into frames, under the lock the caller
// holds. Nothing is appended unless the whole lacing header fits in the block and every frame
// lies inside it; a block cut off by the end of the file appends nothing and is no fault.
BlockFault SplitBlock(EbmlInput::Hold& input, BlockHeader& block, FrameList& frames) {
  const uint64_t blockEnd = block.header.position + block.header.TotalSize();
  // A block cut off by the end of the file: its frames cannot be delivered whole.
  if (blockEnd > input.Length()) return Fault::kNone;

  BlockHeaderFields fields;
  if (!ReadBlockHeader(input, &fields)) return Fault::kTrackNumber;
  block.trackNumber = fields.trackNumber;
  block.timecode = fields.timecode;
  block.flags = fields.flags;
  if (input.Cursor() > blockEnd) return Fault::kTruncatedHeader;

  const Lacing lacing = fields.GetLacing();
  // Frame sizes; the last entry is filled from what remains once the lacing header is read.
  // Left uninitialised: every entry below count is written before it is read, and most blocks
  // hold one frame, for which zeroing the whole table would be most of the work.
  std::array<uint64_t, kMaxLaceCount + 1> sizes;
  uint32_t count = 1;
  if (lacing != Lacing::kNone) {
    if (input.Cursor() >= blockEnd) return Fault::kNoLaceCount;
    const uint32_t n = input.NextByte();
    if (n == 0) return Fault::kZeroLaceCount;  // one byte: never more than kMaxLaceCount
    count = n + 1;
    if (lacing == Lacing::kXiph) {  // Xiph: each size a run of 255 bytes ended by one that is not 255
      for (uint32_t i = 0; i < n; ++i) {
        uint64_t size = 0;
        uint8_t byte;
        do {
          if (input.Cursor() >= blockEnd) return Fault::kLaceHeaderPastEnd;
          byte = input.NextByte();
          size += byte;
        } while (byte == 255);
        sizes[i] = size;
      }
    } else if (lacing == Lacing::kEbml) {  // EBML: a first size, then signed differences
      uint64_t first;
      if (!input.ReadVint(first)) return Fault::kLaceSizeUnreadable;
      sizes[0] = first;
      int64_t previous = static_cast<int64_t>(first);
      for (uint32_t i = 1; i < n; ++i) {
        uint64_t raw;
        uint32_t length;
        if (!input.ReadVint(raw, &length)) return Fault::kLaceSizeUnreadable;
        const int64_t bias = (int64_t{1} << (7 * length - 1)) - 1;
        const int64_t size = previous + (static_cast<int64_t>(raw) - bias);
        if (size < 0) return Fault::kNegativeLaceSize;
        sizes[i] = static_cast<uint64_t>(size);
        previous = size;
      }
    }
    if (input.Cursor() > blockEnd) return Fault::kLaceHeaderPastEnd;
  }

  const uint64_t start = input.Cursor();
  const uint64_t remaining = blockEnd - start;
  if (lacing == Lacing::kFixed) {  // fixed: equal shares, the remainder of the division belongs to no frame
    if (remaining == 0) return Fault::kEmptyFixedLacing;
    std::fill_n(sizes.begin(), count, remaining / count);
  } else {
    uint64_t sum = 0;
    for (uint32_t i = 0; i + 1 < count; ++i) {
      if (sizes[i] > remaining - sum) return Fault::kLaceSizesOverrun;
      sum += sizes[i];
    }
    sizes[count - 1] = remaining - sum;
  }

  uint64_t position = start;
  for (uint32_t i = 0; i < count; ++i) {
    FrameEntry frame;
    frame.framePosition = position;
    frame.frameSize = sizes[i];
    frame.track = block.trackNumber;
    if (i == 0) {
      frame.relativeTimecode = block.timecode;
      frame.trackFlags |= FrameEntry::BlockStartFlag;
      if (block.flags & kBlockKeyframe) frame.trackFlags |= FrameEntry::KeyFlag;
    }
    frames.push_back(frame);
    position += sizes[i];
  }
  return Fault::kNone;
}

}  // namespace

bool EndsUnknownCluster(uint32_t id) {
  switch (id) {
    case ids::kEbml:
    case ids::kSegment:
    case ids::kSeekHead:
    case ids::kInfo:
    case ids::kTracks:
    case ids::kCues:
    case ids::kAttachments:
    case ids::kTags:
    case ids::kChapters:
    case ids::kCluster:
      return true;
    default:
      return false;
  }
}

bool IsClusterChild(uint32_t id) {
  switch (id) {
    case ids::kTimecode:
    case ids::kSilentTracks:
    case ids::kPosition:
    case ids::kPrevSize:
    case ids::kSimpleBlock:
    case ids::kBlockGroup:
    case ids::kEncryptedBlock:
    case ids::kVoid:
    case ids::kCrc32:
      return true;
    default:
      return false;
  }
}

bool EndsUnknownBlockGroup(uint32_t id) {
  // A Cluster's own children (but the Void and CRC-32 a group may hold too) or a level-1 element.
  if (id == ids::kVoid || id == ids::kCrc32) return false;
  return IsClusterChild(id) || EndsUnknownCluster(id);
}

BlockFault ReadBlock(EbmlInput& input, BlockHeader& block, FrameList& frames) {
  BlockFault fault;
  {
    // One lock for the whole block: header, lace sizes and the move to its end.
    EbmlInput::Hold hold(input);
    fault = SplitBlock(hold, block, frames);
    hold.SetCursor(block.header.position + block.header.TotalSize());
  }
  if (fault != Fault::kNone) {
    block.trackNumber = 0;
    block.timecode = 0;
    block.flags = 0;
  }
  return fault;
}

BlockFault LoadBlockGroup(EbmlInput& input, BlockGroup& group) {
  const bool unknownSize = group.header.IsUnknownSize();
  uint64_t consumed = 0;
  BlockFault fault = Fault::kNone;
  const auto spoil = [&fault](BlockFault why) {
    if (fault == Fault::kNone) fault = why;
  };
  for (;;) {
    ElementHeader child;
    if (!input.ReadHeader(child)) return fault;
    consumed += child.TotalSize();
    const uint32_t id = child.IdNumber();
    if ((!unknownSize && consumed > group.header.DataSize()) || (unknownSize && EndsUnknownBlockGroup(id))) {
      input.SetCursor(child.position);
      return fault;
    }
    // A child that fails spoils the group (a frame without its ReferenceBlock would pass for a
    // keyframe), but the rest of the group is still read, so that the Cluster goes on after it.
    switch (id) {
      case ids::kReferenceBlock:
        group.ReferenceBlock.header = child;
        if (!input.ReadSInt(group.ReferenceBlock)) {
          spoil(Fault::kGroupValue);
          input.SetCursor(child.position + child.TotalSize());
        }
        break;
      case ids::kBlockDuration:
        group.BlockDuration.header = child;
        if (!input.ReadUInt(group.BlockDuration)) {
          spoil(Fault::kGroupValue);
          input.SetCursor(child.position + child.TotalSize());
        }
        break;
      case ids::kBlock: {
        BlockHeader block;
        block.header = child;
        spoil(ReadBlock(input, block, *group.frames));
        break;
      }
      default:
        input.SkipData(child);
        break;
    }
  }
}

namespace {

// A malformed block was dropped: counted, and the frames after it follow a gap. Too many in a
// row and the data counts as garbage.
void DropBlock(ClusterReadState& state, const ElementHeader& block, BlockFault fault) {
  VEXA_TRACE("malformed block at %llu dropped: %s", static_cast<unsigned long long>(block.position),
             BlockFaultText(fault));
  state.NoteGap();
  if (state.damage != nullptr) {
    ++state.damage->skippedBlocks;
    state.damage->lastBlockFault = static_cast<uint32_t>(fault);
    state.damage->lastBlockFaultAt = block.position;
  }
  if (++state.malformedRun >= kMaxMalformedRun) state.GiveUp(ClusterDamage::GiveUp::kMalformedRun, block.position);
}

// Whether the Cluster's children from position on read cleanly, one after another, up to end
// (or up to the next Cluster): every one a block of a track in tracks, or a Void or CRC-32.
bool ChildrenReadCleanly(EbmlInput& input, uint64_t position, uint64_t end, const std::vector<uint32_t>& tracks) {
  int children = 0;
  while (position < end) {
    input.SetCursor(position);
    ElementHeader child;
    if (!input.ReadHeader(child) || child.IsUnknownSize()) return false;
    const uint32_t id = child.IdNumber();
    if (id == ids::kCluster) break;
    const uint64_t next = child.DataStart() + child.DataSize();
    if (next > end) return false;
    if (id == ids::kSimpleBlock) {
      uint64_t track = 0;
      uint32_t length = 0;
      if (!input.ReadVint(track, &length) || child.DataSize() < length + 3u ||
          std::find(tracks.begin(), tracks.end(), track) == tracks.end())
        return false;
    } else if (id != ids::kBlockGroup && id != ids::kVoid && id != ids::kCrc32) {
      return false;
    }
    position = next;
    ++children;
  }
  return children > 0;
}

// Where the Cluster can be followed again after bytes at broken that are no element: the first
// SimpleBlock or BlockGroup after them from which the rest of the Cluster reads cleanly, its
// blocks on the tracks the Cluster's frames so far belong to. Only in a Cluster of known size,
// after at least one frame; none otherwise.
std::optional<uint64_t> ResumeInCluster(EbmlInput& input, const ClusterReadState& state, uint64_t broken,
                                        size_t firstFrame) {
  if (state.header.IsUnknownSize()) return std::nullopt;
  std::vector<uint32_t> tracks;
  for (size_t i = firstFrame; i < state.frames->size(); ++i) {
    const uint32_t track = (*state.frames)[i].TrackNumber();
    if (std::find(tracks.begin(), tracks.end(), track) == tracks.end()) tracks.push_back(track);
  }
  if (tracks.empty()) return std::nullopt;
  const uint64_t end = std::min(state.clusterEnd, input.Length());
  static constexpr uint8_t kSimpleBlockId[] = {ids::kSimpleBlock};
  static constexpr uint8_t kBlockGroupId[] = {ids::kBlockGroup};
  for (uint64_t low = broken + 1; low < end;) {
    std::optional<uint64_t> at = input.FindForward(low, end, kSimpleBlockId, 1);
    if (const std::optional<uint64_t> group = input.FindForward(low, at.value_or(end), kBlockGroupId, 1)) at = group;
    if (!at) break;
    if (ChildrenReadCleanly(input, *at, end, tracks)) return at;
    low = *at + 1;
  }
  return std::nullopt;
}

}  // namespace

bool LoadCluster(EbmlInput& input, ClusterReadState& state) {
  FrameList& frames = *state.frames;
  const bool unknownSize = state.header.IsUnknownSize();
  // An unknown size ends at the first element that cannot be a child, or with the data.
  state.clusterEnd = unknownSize ? input.Length() : state.header.position + state.header.TotalSize();
  state.broken = false;
  bool result = false;
  // The load may start at a block inside the Cluster (a seek that knows where it lies).
  const uint64_t from = input.GetCursor();
  uint64_t consumed = from > state.header.DataStart() ? from - state.header.DataStart() : 0;
  const size_t firstFrame = frames.size();
  state.resumeAt = 0;
  const bool mayPause = state.pauseTrack != 0 && (state.memory == nullptr || !state.memory->Whole());
  bool lateSync = false;
  uint32_t blocksAfterSync = 0;
  std::vector<uint64_t> lacedTracks;  // tracks whose last laced block has no block after it yet
  size_t looked = firstFrame;
  // Whether the frames so far hold all that trimming to the pause target looks at.
  const auto enoughToTrim = [&]() {
    const int64_t timecode = state.Timecode.value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                    : static_cast<int64_t>(state.Timecode.value);
    for (; looked < frames.size(); ++looked) {
      const FrameEntry& frame = frames[looked];
      if (frame.Has(FrameEntry::BlockStartFlag)) {
        std::erase(lacedTracks, frame.track);
      } else if (std::find(lacedTracks.begin(), lacedTracks.end(), frame.track) == lacedTracks.end()) {
        lacedTracks.push_back(frame.track);
      }
      const int64_t relative = frame.relativeTimecode;
      const int64_t ticks = relative > 0 && timecode > INT64_MAX - relative ? INT64_MAX : timecode + relative;
      if (frame.track != state.pauseTrack || !frame.Has(FrameEntry::BlockStartFlag)) continue;
      if (lateSync) {
        ++blocksAfterSync;
      } else if (frame.SyncPoint() && ticks > state.pauseAfterTicks) {
        lateSync = true;
      }
    }
    return lateSync && blocksAfterSync >= state.pauseBlocksAfterSync && lacedTracks.empty();
  };
  // Bytes that are no element at `at`, inside the Cluster: it is followed again from the next
  // block after them where the rest reads cleanly. False when there is none.
  const auto resume = [&](uint64_t at) {
    const std::optional<uint64_t> next = ResumeInCluster(input, state, at, firstFrame);
    if (!next) return false;
    VEXA_TRACE("resynced inside the Cluster at %llu: bytes %llu to %llu passed over",
               static_cast<unsigned long long>(state.header.position), static_cast<unsigned long long>(at),
               static_cast<unsigned long long>(*next));
    if (state.damage != nullptr) {
      ++state.damage->resyncedGaps;
      state.damage->skippedBytes += *next - at;
    }
    state.NoteGap();
    input.SetCursor(*next);
    consumed = *next - state.header.DataStart();
    return true;
  };
  // A Cluster in memory costs no reads to finish; one read piece by piece may take long.
  const bool mayAbandon = state.abandoned && (state.memory == nullptr || !state.memory->Whole());
  uint32_t children = 0;
  for (;;) {
    if (state.gaveUp) return result;
    if (mayAbandon && (++children % 8) == 0 && state.abandoned()) return result;
    ElementHeader child;
    const uint64_t at = input.GetCursor();
    if (mayPause && at < state.clusterEnd && enoughToTrim()) {
      state.resumeAt = at;
      return result;
    }
    if (!input.ReadHeader(child)) {
      if (at < state.clusterEnd && at < input.Length()) {
        if (resume(at)) continue;
        // The rest of it cannot be followed: the walk searches on from here.
        state.broken = true;
        state.brokenAt = at;
      }
      return result;
    }
    consumed += child.TotalSize();
    const uint32_t id = child.IdNumber();
    // An element that stands beside Clusters ends this one, also inside a declared size that
    // runs on into the next Cluster.
    if (EndsUnknownCluster(id)) {
      input.SetCursor(child.position);
      state.clusterEnd = child.position;
      return result;
    }
    if (!unknownSize && consumed > state.header.DataSize()) {
      // Bytes that only look like an element, running past the end: damage, as above.
      if (!IsClusterChild(id) && resume(at)) continue;
      input.SetCursor(child.position);
      return result;
    }
    switch (id) {
      case ids::kTimecode:
      case ids::kPrevSize:
      case ids::kPosition: {
        UIntElement& field = id == ids::kTimecode   ? state.Timecode
                             : id == ids::kPrevSize ? state.PrevSize
                                                    : state.Position;
        const UIntElement kept = field;
        field.header = child;
        // A value of a size no integer has is passed over; the field keeps what it had.
        if (!input.ReadUInt(field)) {
          field = kept;
          input.SetCursor(child.position + child.TotalSize());
        }
        break;
      }
      case ids::kBlockGroup: {
        BlockGroup group(frames);
        group.header = child;
        const size_t before = frames.size();
        if (const BlockFault fault = LoadBlockGroup(input, group); fault != BlockFault::kNone) {
          frames.resize(before);
          if (!child.IsUnknownSize()) input.SetCursor(child.position + child.TotalSize());
          DropBlock(state, child, fault);
          break;
        }
        // The group's values belong to its own block's last frame; a block that added none (cut
        // off by the end of the file) leaves the frame before it alone.
        if (frames.size() > before) {
          // A Block that references another is no keyframe: none of its laced frames is.
          if (group.ReferenceBlock.value != 0) {
            for (size_t i = before; i < frames.size(); ++i) frames[i].trackFlags |= FrameEntry::KeyKnownFlag;
          }
          frames.back().blockDuration = group.BlockDuration.value;
          state.malformedRun = 0;
          result = true;
        }
        break;
      }
      case ids::kSimpleBlock: {
        BlockHeader block;
        block.header = child;
        const size_t before = frames.size();
        if (const BlockFault fault = ReadBlock(input, block, frames); fault != BlockFault::kNone) {
          frames.resize(before);
          DropBlock(state, child, fault);
          break;
        }
        if (frames.size() > before) {
          // A SimpleBlock's key bit speaks for every frame laced into it.
          const uint32_t known =
              FrameEntry::KeyKnownFlag | ((block.flags & kBlockKeyframe) != 0 ? FrameEntry::KeyFlag : 0u);
          for (size_t i = before; i < frames.size(); ++i) frames[i].trackFlags |= known;
          state.malformedRun = 0;
          result = true;
        }
        break;
      }
      default:
        input.SkipData(child);
        break;
    }
  }
}

const char* BlockFaultText(BlockFault fault) {
  switch (fault) {
    case BlockFault::kTrackNumber:
      return "the track number is no variable-length integer";
    case BlockFault::kTruncatedHeader:
      return "the block header runs past the block";
    case BlockFault::kNoLaceCount:
      return "the block ends before its lace count";
    case BlockFault::kZeroLaceCount:
      return "a lace count of 0";
    case BlockFault::kLaceHeaderPastEnd:
      return "the lace sizes run past the block";
    case BlockFault::kLaceSizeUnreadable:
      return "an EBML lace size is no variable-length integer";
    case BlockFault::kNegativeLaceSize:
      return "an EBML lace size below 0";
    case BlockFault::kEmptyFixedLacing:
      return "fixed lacing with no bytes for its frames";
    case BlockFault::kLaceSizesOverrun:
      return "the lace sizes add up to more than the block holds";
    case BlockFault::kGroupValue:
      return "a ReferenceBlock or BlockDuration of a size no integer has";
    case BlockFault::kNone:
      break;
  }
  return "none";
}

const char* DamageEndText(ClusterDamage::GiveUp why) {
  switch (why) {
    case ClusterDamage::GiveUp::kMalformedRun:
      return "too many malformed blocks in a row";
    case ClusterDamage::GiveUp::kNoCluster:
      return "no Cluster within the resync window after unreadable data";
    case ClusterDamage::GiveUp::kResyncRun:
      return "too many unreadable stretches in a row";
    case ClusterDamage::GiveUp::kNone:
      break;
  }
  return "none";
}

int64_t FrameTime(uint64_t clusterTimecode, int64_t relativeTimecode, uint64_t timecodeScale) {
  return media_time::TicksToReferenceTime(media_time::FrameTicks(clusterTimecode, relativeTimecode), timecodeScale);
}
