// The open Matroska or WebM file: its EBML input, EBML header and Segment records, the track
// whose keyframes drive seeking, and what seeking learns about the file while it plays.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "demux/cluster.h"
#include "ebml/ebml_input.h"
#include "ebml/ifile.h"
#include "schema/ebml_header.h"
#include "schema/segment.h"
#include "schema/tracks.h"

class MatroskaFile {
 public:
  // Why the last OpenFile failed.
  enum class OpenFailure {
    kNone,
    kNoEbmlHeader,  // the file does not begin with an EBML header that can be read
    kDocType,       // a DocType other than "matroska" and "webm"
    kNoSegment,     // no Segment right after the EBML header
    kNoTracks,      // no Tracks element could be loaded
    kNoFrames,      // no Cluster yields frames
  };

  // Frame lists of callers (not of the reader's pool) start with room for this many frames.
  static constexpr size_t kFrameListReserve = 8192;

  MatroskaFile() = default;
  MatroskaFile(const MatroskaFile&) = delete;
  MatroskaFile& operator=(const MatroskaFile&) = delete;

  // --- Opening -------------------------------------------------------------------------------
  // Checks the EBML header and DocType ("matroska" or "webm"), finds the Segment's level-1
  // elements (SeekHead first, linear scan as fallback), measures where the data ends and picks
  // seekTrack. True when the file is usable.
  bool OpenFile(iFile* source, const LockHooks* hooks);
  // Replaces the EBML header and Segment records by fresh ones. The seek state is kept.
  void CloseFile();
  // With the cursor at the Segment's data start: the elements up to the first SeekHead or
  // Cluster decide the path, then the SeekHead is followed or the level-1 elements are scanned. True when a Tracks element was loaded (or the scan failed part way).
  bool LoadSegmentIndex();
  // Loads the elements a SeekHead lists. False at the first entry that does not lead to its
  // element or whose element fails to load.
  bool FollowSeekHead(const SeekHead& seekHead);
  // Loads level-1 elements from the cursor up to the first Cluster. False when a load failed.
  bool ScanLevelOne();
  // Sets the Segment's duration from the last Cluster that yields frames, found through the
  // cues or by a backward scan. False when no such Cluster exists.
  bool MeasureSegmentDuration();

  // --- Clusters ------------------------------------------------------------------------------
  // Reads the Cluster after the one in state.header, stepping over other elements between them.
  // True when one was found and yielded frames; its sync frames are then indexed.
  bool ReadNextCluster(ClusterReadState& state);
  // True when a Cluster starts at position and yields frames.
  bool ReadClusterAt(uint64_t position, ClusterReadState& state);
  // Reads a Cluster's values up to its first block. True when a Cluster starts at position and a
  // block is reached.
  bool ReadClusterHead(uint64_t position, ClusterProbe& probe);
  // Looks backwards from start for the last Cluster that yields frames.
  bool ScanBackwardForFrames(uint64_t start, ClusterReadState& state);

  // --- Seeking -------------------------------------------------------------------------------
  // Reads the Cluster from which delivery starts for time (100 ns) into state, whose list is
  // empty, then indexes it and trims it to the seek track's keyframe at or before time. Through
  // the cues when there are any; when the cue's position holds no readable Cluster, by the scan
  // path as for a file without cues.
  bool LocateStart(int64_t time, ClusterReadState& state);
  // target in nanoseconds.
  bool SeekByCues(uint64_t target, ClusterReadState& state);
  bool SeekByScan(uint64_t target, ClusterReadState& state);
  // Both trims remove, before a sync frame of the seek track in file order, that track's frames
  // and the blocks of other tracks whose every frame lies before target (ns); a block goes
  // whole or stays whole, and no frame at or after target goes.
  // The sync frame is the seek track's first; the list is emptied when it has none.
  void KeyframeTrim(ClusterReadState& state, uint64_t target);
  // The sync frame is the seek track's last at or before target; without one nothing goes.
  void TrimToTarget(ClusterReadState& state, uint64_t target);
  // Enters the seek track's sync frames of the state's list into keyframeIndex.
  void IndexKeyframes(const ClusterReadState& state);
  // Whether keyframeIndex is known complete around time (100 ns).
  bool IsIndexed(int64_t time) const;
  // A seek leaves start (100 ns): opens a range to be closed when the seek is carried out.
  void OpenIndexedRange(int64_t start);
  // Delivery had reached reached (100 ns): closes the open range and merges overlapping ones.
  void CloseIndexedRange(int64_t reached);
  // The Cluster that starts right where probe's Cluster ends.
  bool NextClusterHead(const ClusterProbe& probe, ClusterProbe& next);
  // The Cluster before probe's, from previousCluster or by a backward scan.
  bool PreviousClusterHead(const ClusterProbe& probe, ClusterProbe& previous);
  // The first Cluster head whose ID starts within [start, start + window).
  bool ScanForward(uint64_t start, uint64_t window, ClusterProbe& probe);
  // The nearest Cluster head whose ID ends at or before start and after start - window + 4.
  bool ScanBackward(uint64_t start, uint64_t window, ClusterProbe& probe);

  // --- Derived values ------------------------------------------------------------------------
  // The base of SeekPosition and CueClusterPosition.
  uint64_t SegmentDataStart() const { return segment.header.DataStart(); }
  // Info's TimecodeScale, its default when the file gives 0.
  uint64_t TimecodeScale() const;
  // The TrackEntry records of the first Tracks element; empty when none was loaded.
  const std::vector<TrackEntry>& TrackTable() const;
  // The longest SeekPreRoll of the track table, in 100 ns: how far before a seek target
  // delivery starts so that every decoder is ready at the target.
  int64_t SeekPreRoll() const;
  // The entry of the track table with this TrackNumber, or null.
  const TrackEntry* FindTrack(uint64_t trackNumber) const;
  // Whether a frame belongs to seekTrack.
  bool OnSeekTrack(const FrameEntry& frame) const {
    return seekTrack >= 0 && static_cast<uint32_t>(seekTrack) == frame.trackNumber();
  }

  EbmlInput input;
  EBML ebmlHeader;
  Segment segment;
  // Keyframe time in ticks (Cluster Timecode + relative timecode) to the position of the
  // Cluster holding it; the first position entered for a time stays.
  std::map<uint64_t, uint64_t> keyframeIndex;
  // Time ranges {low, high} in 100 ns over which keyframeIndex is complete for seekTrack, in
  // insertion order; the last may be an open {low, 0} while a seek is pending.
  std::vector<std::pair<int64_t, int64_t>> indexedRanges;
  // A Cluster's position to the position of the Cluster before it, as the walks found them.
  std::map<uint64_t, uint64_t> previousCluster;
  int32_t seekTrack = 0;  // TrackNumber whose sync frames drive seeking; 0 matches no frame
  OpenFailure openFailure = OpenFailure::kNone;
  // Whether opening loads the Cues. A reader that wants the records and not the seek index
  // (the tool's metadata view) clears it, and the duration is then measured from the end.
  bool loadCues = true;

 private:
  // Where the linear scan from the Segment's data start stops for an element: its position and
  // the sum of the sizes counted before it.
  struct LevelOneMark {
    uint64_t position;
    uint64_t sumBefore;
  };
  // ScanLevelOne that, given the marks of the walk to the first Cluster, goes from one to the next (the cursor
  // stands at the Segment's data start).
  bool ScanLevelOne(const std::vector<LevelOneMark>* marks);
  // Whether the scans load an element with this ID.
  bool Loads(uint32_t id) const;
  // Where probe's Cluster ends (for an unknown size, found by walking its children).
  uint64_t ClusterEnd(const ClusterProbe& probe);
  // The last steps of a scan seek from a probe near the target; end is the data's end (ns).
  bool FinishScanSeek(const ClusterProbe& found, uint64_t target, uint64_t end, ClusterReadState& state);
  // ReadClusterAt followed, on success, by KeyframeTrim.
  bool ReadTrimmed(uint64_t position, uint64_t target, ClusterReadState& state);
  // The trims' common step: what goes before the frame at index sync.
  void TrimBefore(ClusterReadState& state, size_t sync, uint64_t target);
  // A frame's time in nanoseconds, or -1 when it lies before the Segment's time 0.
  int64_t FrameTimeNs(const ClusterReadState& state, const FrameEntry& frame) const;
};
