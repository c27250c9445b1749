// The walks over the file's Clusters: the Cluster at a position or the one after another, read
// for its frames; a Cluster's head without its frames and the heads right after and before it;
// and the byte scans that find a Cluster head where no index says where one starts. Reads go
// through the open file's EbmlInput, so they run under its owner's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "demux/cluster.h"
#include "ebml/ebml_input.h"

class ClusterWalk {
 public:
  explicit ClusterWalk(EbmlInput& input) : input(input) {}
  ClusterWalk(const ClusterWalk&) = delete;
  ClusterWalk& operator=(const ClusterWalk&) = delete;

  // Reads the Cluster after the one in state.header, stepping over the elements that stand
  // between Clusters. Over bytes that are none of these, or from where the last Cluster broke
  // off, it searches forward (within kResyncWindow) for the next plausible Cluster and goes on
  // there, noting the gap. True when a Cluster was found and read, with or without frames;
  // false at the end of the data or when the walk gives up (state.gaveUp).
  bool ReadClusterAfter(ClusterReadState& state);
  // True when a Cluster starts at position and yields frames.
  bool ReadClusterAt(uint64_t position, ClusterReadState& state);
  // Reads a Cluster's values up to its first block. True when a Cluster starts at position and a
  // block is reached (whose position goes to firstBlock, when given).
  bool ReadClusterHead(uint64_t position, ClusterProbe& probe, uint64_t* firstBlock = nullptr);
  // Where a cue says its block lies inside the Cluster at position: relative from the Cluster's
  // data start, else the blockNumber-th block (1 for the first).
  struct CueBlock {
    uint64_t relativePosition = 0;
    uint64_t blockNumber = 0;
    uint64_t track = 0;
    uint64_t time = 0;  // the block's time in ticks, as the cue gives it
  };
  // Reads the Cluster at position from the cue's block on, its values up to the first block
  // taken from its head: true when a SimpleBlock or BlockGroup of the cue's track and time
  // stands there and frames follow. False otherwise, with nothing appended: the caller reads
  // the Cluster from its start. A small Cluster that is read whole anyway is read whole. A load
  // that pauses for trimming (pauseTrack set) pauses after the cue's block when that is a sync
  // frame: the cue names the keyframe delivery starts from.
  bool ReadClusterFromCue(uint64_t position, const CueBlock& cue, ClusterReadState& state);
  // Looks backwards from start for the last Cluster that yields frames.
  bool ScanBackwardForFrames(uint64_t start, ClusterReadState& state);

  // The Cluster that starts right where probe's Cluster ends.
  bool NextClusterHead(const ClusterProbe& probe, ClusterProbe& next);
  // The Cluster before probe's, from previousCluster or by a backward scan.
  bool PreviousClusterHead(const ClusterProbe& probe, ClusterProbe& previous);
  // The first Cluster head whose ID starts within [start, start + window).
  bool ScanForward(uint64_t start, uint64_t window, ClusterProbe& probe);
  // The nearest Cluster head whose ID ends at or before start and after start - window + 4.
  bool ScanBackward(uint64_t start, uint64_t window, ClusterProbe& probe);

  // Whether a Cluster that a search met at position looks real: its size within the Segment
  // and a Timecode as its first child (after at most a CRC-32 or a Void).
  bool PlausibleCluster(uint64_t position);

  // Where the Segment's data ends (no plausible Cluster reaches past it); all ones when its
  // size is unknown.
  void SetSegmentEnd(uint64_t end) { segmentEnd = end; }

  // A Cluster's position to the position of the Cluster before it, as the walks found them.
  const std::map<uint64_t, uint64_t>& PreviousClusters() const { return previousCluster; }

 private:
  // The frames of the Cluster whose header is in state.header (cursor at its data start),
  // read whole into state.memory first when it is set and the Cluster is small.
  bool LoadFrames(ClusterReadState& state);
  // The first plausible Cluster from position from on, within kResyncWindow; exhausted says
  // whether the window ended before the data did.
  std::optional<uint64_t> FindPlausibleCluster(uint64_t from, uint64_t length, bool* exhausted);
  // Where probe's Cluster ends (for an unknown size, found by walking its children).
  uint64_t ClusterEnd(const ClusterProbe& probe);

  EbmlInput& input;
  uint64_t segmentEnd = ~uint64_t{0};
  std::map<uint64_t, uint64_t> previousCluster;
};
