// The open Matroska or WebM file: its EBML input, EBML header and Segment records, the track
// whose keyframes drive seeking, the walks over its Clusters and the keyframe index that
// seeking (demux/seeking.h) builds while the file plays.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "demux/cluster.h"
#include "demux/cluster_walk.h"
#include "demux/keyframe_index.h"
#include "ebml/ebml_input.h"
#include "ebml/ifile.h"
#include "schema/ebml_header.h"
#include "schema/segment.h"
#include "schema/tracks.h"

// For each entry of a track table, whether it repeats the TrackNumber of an earlier entry: the
// first entry owns a number and its blocks, the others get no pin.
std::vector<bool> RepeatedTrackNumbers(const std::vector<TrackEntry>& table);
inline constexpr char kRepeatedTrackNumberReason[] = "its TrackNumber is an earlier track's";

class MatroskaFile {
 public:
  // Why the last OpenFile failed.
  enum class OpenFailure {
    kNone,
    kEmpty,         // the file holds no byte
    kNotEbml,       // the file does not begin with the EBML signature
    kNoEbmlHeader,  // the EBML header that the file begins with cannot be read
    kDocType,       // a DocType other than "matroska" and "webm"
    kNoSegment,     // no Segment right after the EBML header
    kNoTracks,      // no Tracks element could be loaded
    kNoFrames,      // no Cluster yields frames
  };

  // The element at which the last OpenFile went wrong, when one is to blame.
  struct OpenFault {
    enum class Kind {
      kNone,
      kUnreadable,      // no element header can be read at position
      kEnd,             // the data ends at position
      kElement,         // the element id at position stands where a Segment must
      kOutsideSegment,  // the element id at position lies past limit, the end of the Segment
      kLoadFailed,      // the element id at position cannot be loaded
    };
    Kind kind = Kind::kNone;
    uint32_t id = 0;
    uint64_t position = 0;
    uint64_t limit = 0;
    // For kLoadFailed: the value inside the element that could not be read, when that was the
    // cause (valueId 0 otherwise), and its data size.
    uint32_t valueId = 0;
    uint64_t valuePosition = 0;
    uint64_t valueSize = 0;
    // For a file that is not EBML: its first bytes.
    std::array<uint8_t, 8> beginning{};
    uint32_t beginningSize = 0;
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
  // Sets the Segment's duration from the last Cluster that yields frames: looked for backwards
  // from the end of the data (and within kEndWindow before each level-1 element known to follow
  // the Clusters), else through the cues or by a backward scan of the whole file. False when no
  // such Cluster exists.
  bool MeasureSegmentDuration();
  static constexpr uint64_t kEndWindow = 64 * 1024;
  // Loads the Cues elements the opening found but left for later, once; seeking asks for them.
  // The records are in SegmentRecord().cues afterwards (none when they cannot be loaded).
  void LoadCues();

  // --- Clusters and the keyframe index ---------------------------------------------------------
  // The walk's ReadClusterAfter; the Cluster's sync frames are then indexed.
  bool ReadNextCluster(ClusterReadState& state);
  // Enters the seek track's sync frames of the state's list into keyframeIndex.
  void IndexKeyframes(const ClusterReadState& state);
  // Where the Segment's first Cluster starts, found by stepping over the elements before it by
  // their sizes; none when no Cluster is reached. Moves the cursor.
  std::optional<uint64_t> FirstClusterPosition();

  // The start of the data as the seek track sees it: whether the first Cluster holds a sync
  // frame of the seek track, and the time (ns) of the first such frame within the first
  // kStartWalk Clusters. Found once per opening, by a walk that moves the cursor.
  struct DataStart {
    std::optional<uint64_t> firstCluster;
    bool firstHoldsKeyframe = false;
    std::optional<uint64_t> firstKeyframeNs;
    // Without such a frame: just past the latest frame time (ns) the walk met.
    uint64_t walkedNs = 0;
  };
  static constexpr int kStartWalk = 64;
  const DataStart& StartOfData();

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
  // The same of one track.
  static int64_t SeekPreRollOf(const TrackEntry& track);
  // The entry of the track table with this TrackNumber, or null.
  const TrackEntry* FindTrack(uint64_t trackNumber) const;
  // Whether a frame belongs to seekTrack.
  bool OnSeekTrack(const FrameEntry& frame) const {
    return seekTrackNumber != 0 && seekTrackNumber == frame.TrackNumber();
  }
  // The TrackNumber whose sync frames drive seeking; 0 matches no frame.
  int32_t SeekTrack() const { return seekTrack; }
  uint64_t SeekTrackNumber() const { return seekTrackNumber; }

  // --- The parts ---------------------------------------------------------------------------------
  // The reading state over the byte source; reads go through the owner's lock hooks.
  EbmlInput& Input() { return input; }
  const EBML& EbmlHeader() const { return ebmlHeader; }
  const Segment& SegmentRecord() const { return segment; }
  // The walks over the Clusters, through Input().
  ClusterWalk& Clusters() { return clusters; }
  // The seek track's keyframes met so far, and where that index is complete.
  KeyframeIndex& Keyframes() { return keyframeIndex; }
  const KeyframeIndex& Keyframes() const { return keyframeIndex; }
  // Why the last OpenFile failed; kNone after a success. With the element to blame, where there
  // is one (kNone otherwise).
  OpenFailure LastOpenFailure() const { return openFailure; }
  const OpenFault& LastOpenFault() const { return openFault; }

 private:
  friend struct MatroskaFileTestAccess;

  // With the cursor at the Segment's data start: the elements up to the first SeekHead or
  // Cluster decide the path, then the SeekHead is followed or the level-1 elements are scanned.
  // True when a Tracks element was loaded (or the scan failed part way).
  bool LoadSegmentIndex();
  // Loads the elements a SeekHead lists. False at the first entry that does not lead to its
  // element or whose element fails to load.
  bool FollowSeekHead(const SeekHead& seekHead);
  // Where the linear scan from the Segment's data start stops for an element: its position and
  // the sum of the sizes counted before it.
  struct LevelOneMark {
    uint64_t position;
    uint64_t sumBefore;
  };
  // Loads level-1 elements from the cursor up to the first Cluster; given the marks of the walk
  // to the first Cluster (the cursor at the Segment's data start), it goes from one to the next.
  // False when a load failed.
  bool ScanLevelOne(const std::vector<LevelOneMark>* marks);
  // Whether the scans load an element with this ID.
  bool Loads(uint32_t id) const;
  // Loads a level-1 element the scans met, or notes a Cues element of known size for LoadCues.
  bool LoadOrDefer(const ElementHeader& header, ElementHeader* failed);
  // The last Cluster with frames whose ID starts in [low, end).
  bool LastClusterIn(uint64_t low, uint64_t end, ClusterReadState& state);
  // Where the data ends once the loaded level-1 elements that run to its end one after the
  // other (Tags or a SeekHead written after the Clusters) are left out: no Cluster lies in them.
  uint64_t EndOfClusters();
  // The last Cluster with frames whose ID starts less than furthest bytes before end, from reads
  // backwards from end that each read their bytes once; *reached is where the reads got to.
  bool LastClusterBefore(uint64_t end, uint64_t furthest, ClusterReadState& state, uint64_t* reached);
  // The Cluster the last cue point of the Cues elements the opening noted names, from a bounded
  // read of their ends; none when they cannot say.
  std::optional<uint64_t> LastCueCluster();
  // The last Cluster of the chain of elements that follow the Cluster at position end to end;
  // none when the chain breaks before the end of the data.
  std::optional<uint64_t> LastClusterFrom(uint64_t position);
  // The blocks at the end of the Cluster at position, from a bounded read of its last bytes
  // (the whole Cluster when it is small), into state; false when they cannot be told apart.
  bool ReadClusterTail(uint64_t position, ClusterReadState& state);

  EbmlInput input;
  EBML ebmlHeader;
  Segment segment;
  ClusterWalk clusters{input};
  KeyframeIndex keyframeIndex;
  int32_t seekTrack = 0;
  // The seek track's number whole (seekTrack keeps its low 32 bits); 0 matches no frame.
  uint64_t seekTrackNumber = 0;
  OpenFailure openFailure = OpenFailure::kNone;
  OpenFault openFault;
  std::optional<DataStart> dataStart;
  // The first Cluster, where the open's walk from the Segment's data start met it.
  std::optional<uint64_t> firstClusterSeen;
  // Cues elements not loaded yet (their positions), and whether LoadCues ran.
  std::vector<uint64_t> deferredCues;
  bool cuesLoaded = false;
  // The positions the SeekHead names: the elements after the Clusters end the data the
  // duration is measured from.
  std::vector<uint64_t> listedPositions;
};
