// Cues: the seek index, cue points kept in CueTime order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "ebml/master_loader.h"
#include "schema/element_ids.h"

// CueBlockNumber and CueRelativePosition read 0 when absent; CueClusterPosition is an offset
// from the Segment's data start, CueRelativePosition one from the Cluster's data start, as stored.
struct CueTrackPositions : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kCueTrackPositions;
  CueTrackPositions() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const CueTrackPositions&) const = default;

  UIntElement CueClusterPosition{matroska_ids::kCueClusterPosition};
  UIntElement CueTrack{matroska_ids::kCueTrack};
  UIntElement CueRelativePosition{matroska_ids::kCueRelativePosition};
  UIntElement CueBlockNumber{matroska_ids::kCueBlockNumber};
};

// The working record one CuePoint element is loaded into. Several CueTrackPositions are loaded
// into the one record in turn: the last one's values win.
struct CuePoint : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kCuePoint;
  CuePoint() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const CuePoint&) const = default;

  UIntElement CueTime{matroska_ids::kCueTime};  // in ticks, unscaled; the index key (0 when absent)
  CueTrackPositions cueTrackPositions;
};

// What the Cues keep of a cue point: what seeking uses. A file may hold millions of cue points,
// so each costs these numbers and nothing more.
struct CueEntry {
  uint64_t time;             // CueTime
  uint64_t clusterPosition;  // CueClusterPosition, from the Segment's data start
  // Where in the Cluster the cue's block lies, when the file says: CueRelativePosition (from the
  // Cluster's data start) and CueBlockNumber (1 for the first block), and the CueTrack they
  // speak of; 0 when absent or too large to keep (the cue then points at its Cluster only).
  uint32_t relativePosition = 0;
  uint16_t blockNumber = 0;
  uint16_t track = 0;
  bool operator==(const CueEntry&) const = default;
};

struct Cues : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kCues;
  // Ascending unsigned CueTime, one entry per time: of two cue points with one CueTime the first
  // read stays. Sorted once, when the element has been loaded.
  using CuePointList = std::vector<CueEntry>;
  using Iterator = CuePointList::const_iterator;

  Cues() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Cues&) const = default;

  bool Empty() const { return cuePoints.empty(); }
  Iterator Begin() const { return cuePoints.begin(); }
  Iterator End() const { return cuePoints.end(); }
  // The first cue point whose CueTime is not less than time, or End().
  Iterator LowerBound(uint64_t time) const {
    return std::lower_bound(cuePoints.begin(), cuePoints.end(), time,
                            [](const CueEntry& entry, uint64_t t) { return entry.time < t; });
  }
  // The cue point before it; from End() that is the one with the largest CueTime. End() when
  // there is none before it (it is the first, or the list is empty).
  Iterator StepBack(Iterator it) const { return it == cuePoints.begin() ? cuePoints.end() : std::prev(it); }

  VoidElement Crc32{matroska_ids::kCrc32};
  CuePointList cuePoints;
};
