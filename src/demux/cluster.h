// Clusters and blocks as frame descriptions: where each frame's bytes lie, how long it is, its
// track, its timecode relative to the Cluster and whether it is a sync point. Frame bytes are
// never copied here; the pins read them through the reader's IFrameSource (frame_source.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "ebml/ebml_input.h"
#include "ebml/element.h"
#include "ebml/master_loader.h"
#include "schema/element_ids.h"

// One frame after lacing.
struct FrameEntry {
  // Every frame of a SimpleBlock whose flags byte has its top bit set (the key bit covers the
  // frames laced into the block).
  static constexpr uint32_t KeyFlag = 0x10000;
  // First frame of every block, laced or not.
  static constexpr uint32_t BlockStartFlag = 0x20000;
  // Every frame of a SimpleBlock, and of a BlockGroup's block with a non-zero ReferenceBlock:
  // only for such frames does a clear KeyFlag mean "not a keyframe".
  static constexpr uint32_t KeyKnownFlag = 0x40000;

  uint64_t framePosition = 0;  // absolute position of the frame's first byte
  uint64_t frameSize = 0;
  // The block's timecode on its first frame; 0 on every further frame of a laced block.
  int64_t relativeTimecode = 0;
  // The block's track number, whole: a number above 65,535 is a track of its own.
  uint64_t track = 0;
  uint32_t trackFlags = 0;  // bits 16-18: the flags above
  // BlockDuration (ticks) on the last frame of a BlockGroup's block; 0 otherwise.
  uint64_t blockDuration = 0;

  uint64_t TrackNumber() const { return track; }
  bool Has(uint32_t flag) const { return (trackFlags & flag) != 0; }
  // A frame may start decoding when it is marked as a keyframe, or when nothing says it is not.
  bool SyncPoint() const { return Has(KeyFlag) || !Has(KeyKnownFlag); }

  bool operator==(const FrameEntry&) const = default;
};

using FrameList = std::vector<FrameEntry>;

// A Cluster's bytes held in memory, so that its frames are handed on from here rather than read
// one by one: a small Cluster read whole in one read, or the windows a walk over a larger one
// read its headers (and the small frames beside them) with. Pieces come in file order.
struct ClusterBytes final : WindowStore {
  // Clusters up to this size (header included, known size only) are read whole; a larger
  // one keeps at most this many bytes of its walk's windows.
  static constexpr uint64_t kLimit = 0x100000;
  // Room past kLimit that a buffer may grow to: the read of a Cluster whole takes the start of
  // what follows with it.
  static constexpr uint64_t kSlack = 64;

  struct Piece {
    uint64_t position = 0;  // in the file
    uint64_t offset = 0;    // in the buffer
    uint64_t size = 0;
  };

  // Forgets what is held; the buffer stays.
  void Clear() {
    pieces.clear();
    used = 0;
    whole = false;
  }
  // Room for count bytes, keeping the buffer from one Cluster to the next when it is large
  // enough (not cleared: the reads fill it), and forgetting what is held. Null when memory runs
  // out.
  uint8_t* Reserve(uint64_t count) {
    Clear();
    if (count > capacity) {
      // Half as much again, as far as any Cluster read whole takes: a buffer that grew a
      // little for each larger Cluster would be new memory, page faults and all, each time.
      const uint64_t size = std::max(count, std::min(count + count / 2, kLimit + kSlack));
      buffer.reset(new (std::nothrow) uint8_t[size]);
      capacity = buffer ? size : 0;
    }
    return buffer.get();
  }
  // count bytes read at the start of the buffer (Reserve) are the file's from position on: the
  // Cluster there, read whole.
  void KeepWhole(uint64_t position, uint64_t count) {
    Clear();
    if (count == 0 || count > capacity) return;
    pieces.push_back({position, 0, count});
    used = count;
    whole = true;
  }
  // The bytes of the Cluster of count bytes at position when it was read whole, else null.
  uint8_t* WholeAt(uint64_t position, uint64_t count) const {
    return whole && pieces.size() == 1 && pieces[0].position == position && pieces[0].size == count ? buffer.get()
                                                                                                     : nullptr;
  }
  // Whether the Cluster was read whole.
  bool Whole() const { return whole; }
  // The bytes held (0 when nothing of the Cluster is).
  uint64_t Held() const { return used; }
  // The frame's bytes when they all lie in one piece, else null.
  const uint8_t* Find(uint64_t position, uint64_t count) const {
    uint64_t held = 0;
    const uint8_t* start = FindStart(position, count, &held);
    return held == count ? start : nullptr;
  }
  // The frame's first bytes when a piece holds its start: *held says how many of its count lie
  // there. Null (and 0) when none does.
  const uint8_t* FindStart(uint64_t position, uint64_t count, uint64_t* held) const {
    *held = 0;
    // The last piece that starts at or before position.
    size_t low = 0;
    size_t high = pieces.size();
    while (low < high) {
      const size_t mid = (low + high) / 2;
      if (pieces[mid].position <= position) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low == 0) return nullptr;
    const Piece& piece = pieces[low - 1];
    const uint64_t at = position - piece.position;
    if (at >= piece.size) return nullptr;
    *held = std::min(count, piece.size - at);
    return buffer.get() + piece.offset + at;
  }

  // --- WindowStore: a walk's windows, appended while the buffer has room ---------------------
  uint8_t* Room(uint64_t position, uint32_t count) override {
    if (!pieces.empty() && position < pieces.back().position + pieces.back().size) return nullptr;
    if (count > capacity - used) return nullptr;
    return buffer.get() + used;
  }
  void Kept(uint64_t position, uint32_t count) override {
    pieces.push_back({position, used, count});
    used += count;
  }

 private:
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t capacity = 0;
  uint64_t used = 0;
  bool whole = false;
  std::vector<Piece> pieces;
};

// What a walk over damaged data left out: counts that a reader shows to whoever asks, from any
// thread, while its worker adds to them.
struct ClusterDamage {
  // Why a walk gave up on the rest of the file before its end.
  enum class GiveUp : uint32_t {
    kNone = 0,
    kMalformedRun = 1,  // kMaxMalformedRun malformed blocks in a row
    kNoCluster = 2,     // no plausible Cluster within kResyncWindow bytes of unreadable data
    kResyncRun = 3,     // kMaxResyncRun unreadable stretches in a row without a frame between them
  };
  std::atomic<uint64_t> skippedBlocks{0};  // malformed blocks dropped
  std::atomic<uint64_t> resyncedGaps{0};   // unreadable stretches searched over to a Cluster
  std::atomic<uint64_t> skippedBytes{0};   // the bytes of those stretches
  std::atomic<uint32_t> giveUp{0};         // a GiveUp, the last one met
  std::atomic<uint64_t> giveUpPosition{0};
  std::atomic<uint32_t> lastBlockFault{0};  // a BlockFault: why the last dropped block was
  std::atomic<uint64_t> lastBlockFaultAt{0};

  void Clear() {
    skippedBlocks = 0;
    resyncedGaps = 0;
    skippedBytes = 0;
    giveUp = 0;
    giveUpPosition = 0;
    lastBlockFault = 0;
    lastBlockFaultAt = 0;
  }
};

// Words for why a walk gave up on the rest of a damaged file.
const char* DamageEndText(ClusterDamage::GiveUp why);

// Malformed blocks in a row after which the data counts as garbage and the walk ends.
inline constexpr uint32_t kMaxMalformedRun = 1000;
// How far past unreadable bytes a walk looks for the next Cluster.
inline constexpr uint64_t kResyncWindow = 64ull << 20;
// Unreadable stretches in a row (no frame between them) after which the walk ends.
inline constexpr uint32_t kMaxResyncRun = 1000;

// Indices into a frame list of the frames that follow lost data (a dropped block, or bytes
// skipped on the way to their Cluster), in ascending order.
using FrameGaps = std::vector<uint32_t>;

// The Cluster being read for its frames. Values are not reset between Clusters read into the
// same state: a Cluster without a Timecode keeps the previous Cluster's.
struct ClusterReadState : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kCluster;
  explicit ClusterReadState(FrameList& list) : MasterElement(kId), frames(&list) {}

  FrameList* frames;  // receives the frames; not owned, switched between lists by the caller
  // When set, a small Cluster is read whole into it (and it is emptied for one that is not);
  // not owned, switched between records by the caller like frames.
  ClusterBytes* memory = nullptr;
  UIntElement Timecode{matroska_ids::kTimecode};
  UIntElement PrevSize{matroska_ids::kPrevSize};
  UIntElement Position{matroska_ids::kPosition};
  // Where the Cluster ends: its position plus TotalSize, or, for an unknown size or a declared
  // one that runs into the next Cluster, where the load met the first element that cannot be a
  // Cluster's child (or the end of the data).
  uint64_t clusterEnd = 0;

  // Damage. When set, damage receives the counts and gaps the indices of frames after lost
  // data (not owned, switched by the caller like frames).
  ClusterDamage* damage = nullptr;
  FrameGaps* gaps = nullptr;
  // The load broke off inside the Cluster at a child whose header cannot be read: the walk
  // goes on from brokenAt, looking for the next Cluster, instead of from clusterEnd.
  bool broken = false;
  uint64_t brokenAt = 0;
  // Malformed blocks since the last good one, and unreadable stretches since the last frame.
  uint32_t malformedRun = 0;
  uint32_t resyncRun = 0;
  // Set when the walk gave up on the rest of the data (the reason is in damage, when set).
  bool gaveUp = false;

  // A seek's first Cluster, when it is not read whole into memory, is loaded only as far as
  // trimming it to the target looks (pauseTrack non-zero): up to a sync frame of pauseTrack
  // later than pauseAfterTicks with, for every laced block before it, the next block of its
  // track. The load then stops at the next element and resumeAt says where the next read of
  // the walk goes on with the rest of the Cluster; 0 when the load went to its end. With
  // pauseBlocksAfterSync, that many further blocks of pauseTrack come first (the next one tells
  // where the sync frame's block ends).
  uint64_t pauseTrack = 0;
  int64_t pauseAfterTicks = 0;
  uint32_t pauseBlocksAfterSync = 0;
  // Asked between the children of a Cluster read piece by piece from the byte source: true
  // ends the load where it stands (a seek or stop waits for the caller, which then drops what
  // was read).
  std::function<bool()> abandoned;
  uint64_t resumeAt = 0;

  // Notes data lost before the next frame of the list.
  void NoteGap() {
    if (gaps != nullptr && (gaps->empty() || gaps->back() != frames->size()))
      gaps->push_back(static_cast<uint32_t>(frames->size()));
  }
  void GiveUp(ClusterDamage::GiveUp why, uint64_t position) {
    gaveUp = true;
    if (damage != nullptr) {
      damage->giveUp = static_cast<uint32_t>(why);
      damage->giveUpPosition = position;
    }
  }
};

// A Cluster looked at without its frames: its values up to the first block.
struct ClusterProbe : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kCluster;
  ClusterProbe() : MasterElement(kId) {}

  VoidElement Crc32{matroska_ids::kCrc32};
  UIntElement Timecode{matroska_ids::kTimecode};
  UIntElement PrevSize{matroska_ids::kPrevSize};
  UIntElement Position{matroska_ids::kPosition};
};

// Working record of one BlockGroup; a fresh one for every group, so both values start at 0.
struct BlockGroup : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kBlockGroup;
  explicit BlockGroup(FrameList& list) : MasterElement(kId), frames(&list) {}

  SIntElement ReferenceBlock{matroska_ids::kReferenceBlock};
  UIntElement BlockDuration{matroska_ids::kBlockDuration};
  FrameList* frames;
};

// Working values of one Block or SimpleBlock.
struct BlockHeader {
  ElementHeader header;
  uint64_t trackNumber = 0;
  int16_t timecode = 0;
  uint8_t flags = 0;
};

// The lace count byte holds the frames minus one: a laced block has 2 to 256 frames.
inline constexpr uint32_t kMaxLaceCount = 255;

// Why a block, or the BlockGroup around it, was found malformed.
enum class BlockFault : uint8_t {
  kNone = 0,
  kTrackNumber,        // the track number is no variable-length integer
  kTruncatedHeader,    // the timecode and flags run past the block
  kNoLaceCount,        // a laced block ends before its lace count
  kZeroLaceCount,      // a lace count of 0: one frame said to be laced
  kLaceHeaderPastEnd,  // the lace sizes run past the block
  kLaceSizeUnreadable, // an EBML lace size is no variable-length integer
  kNegativeLaceSize,   // an EBML lace size difference gives a size below 0
  kEmptyFixedLacing,   // fixed lacing with no bytes left for its frames
  kLaceSizesOverrun,   // the lace sizes add up to more than the block holds
  kGroupValue,         // a ReferenceBlock or BlockDuration of a size no integer has
};

// Words for a block fault, as traces and reports show it.
const char* BlockFaultText(BlockFault fault);

// Whether an element with this ID ends a Cluster of unknown size: a Cluster or any other child
// of the Segment, or a top-level element, cannot be a Cluster's child.
bool EndsUnknownCluster(uint32_t id);
// Whether an element with this ID is one a Cluster holds.
bool IsClusterChild(uint32_t id);
// Whether an element with this ID ends a BlockGroup of unknown size: anything that can only be
// a sibling of the group (a Cluster child other than the group's own) or ends the Cluster.
bool EndsUnknownBlockGroup(uint32_t id);

// Reads the block whose header is in block.header (cursor at its data start) and appends its
// frames; kNone when it was read. The cursor ends at the block's end whatever the outcome. A
// malformed block gives its fault and appends nothing. A block that runs past the end of the
// byte source is incomplete: it yields no frame and is no fault, so the data ends at it.
BlockFault ReadBlock(EbmlInput& input, BlockHeader& block, FrameList& frames);

// The children of a BlockGroup whose header is in group.header; the first fault met in them
// (the rest of the group is still read), kNone when there was none.
BlockFault LoadBlockGroup(EbmlInput& input, BlockGroup& group);

// The children of a Cluster whose header is in state.header, from the cursor (its data start,
// or a block inside it) on; true when it produced frames. Sets state.clusterEnd. A malformed block (or a BlockGroup with one)
// is dropped and counted, and the load goes on after it; bytes that are no element are passed
// over to the next block from which the rest of the Cluster reads cleanly (counted as a gap),
// or, without one, end the load with state.broken set; an element that can only stand beside
// Clusters ends the Cluster there, whatever its declared size.
bool LoadCluster(EbmlInput& input, ClusterReadState& state);

// The reader's time of a frame in 100-ns units: (Cluster Timecode + relative timecode) times
// TimecodeScale ns (the default when it is 0), rounded once and saturated (demux/media_time.h).
int64_t FrameTime(uint64_t clusterTimecode, int64_t relativeTimecode, uint64_t timecodeScale);
