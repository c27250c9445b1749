// The walks over the file's Clusters: the Cluster at a position or the one after another, read
// for its frames; a Cluster's head without its frames and the heads right after and before it;
// and the byte scans that find a Cluster head where no index says where one starts. Reads go
// through the open file's EbmlInput, so they run under its owner's lock.
#pragma once

#include <cstdint>
#include <map>

#include "demux/cluster.h"
#include "ebml/ebml_input.h"

class ClusterWalk {
 public:
  explicit ClusterWalk(EbmlInput& input) : input(input) {}
  ClusterWalk(const ClusterWalk&) = delete;
  ClusterWalk& operator=(const ClusterWalk&) = delete;

  // Reads the Cluster after the one in state.header, stepping over other elements between them.
  // True when one was found and yielded frames.
  bool ReadClusterAfter(ClusterReadState& state);
  // True when a Cluster starts at position and yields frames.
  bool ReadClusterAt(uint64_t position, ClusterReadState& state);
  // Reads a Cluster's values up to its first block. True when a Cluster starts at position and a
  // block is reached.
  bool ReadClusterHead(uint64_t position, ClusterProbe& probe);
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

  // A Cluster's position to the position of the Cluster before it, as the walks found them.
  const std::map<uint64_t, uint64_t>& PreviousClusters() const { return previousCluster; }

 private:
  // The frames of the Cluster whose header is in state.header (cursor at its data start),
  // read whole into state.memory first when it is set and the Cluster is small.
  bool LoadFrames(ClusterReadState& state);
  // Where probe's Cluster ends (for an unknown size, found by walking its children).
  uint64_t ClusterEnd(const ClusterProbe& probe);

  EbmlInput& input;
  std::map<uint64_t, uint64_t> previousCluster;
};
