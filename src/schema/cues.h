// Cues: the seek index, cue points kept in CueTime order.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

#include "ebml/master_loader.h"

// CueBlockNumber reads 0 when absent; CueClusterPosition is an offset from the Segment's data
// start, as stored.
struct CueTrackPositions : MasterElement {
  static constexpr uint32_t kId = 0xB7;
  CueTrackPositions() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const CueTrackPositions&) const = default;

  UIntElement CueClusterPosition{0xF1};
  UIntElement CueTrack{0xF7};
  UIntElement CueBlockNumber{0x5378};
};

// Several CueTrackPositions are loaded into the one record in turn: the last one's values win.
struct CuePoint : MasterElement {
  static constexpr uint32_t kId = 0xBB;
  CuePoint() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const CuePoint&) const = default;

  UIntElement CueTime{0xB3};  // in ticks, unscaled; the map key (0 when absent)
  CueTrackPositions cueTrackPositions;
};

struct Cues : MasterElement {
  static constexpr uint32_t kId = 0x1C53BB6B;
  // Ascending unsigned CueTime; of two cue points with one CueTime the first read stays.
  using CuePointMap = std::map<uint64_t, CuePoint>;
  using Iterator = CuePointMap::const_iterator;

  Cues() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Cues&) const = default;

  bool Empty() const { return cuePoints.empty(); }
  Iterator End() const { return cuePoints.end(); }
  // The first cue point whose CueTime is not less than time, or End().
  Iterator LowerBound(uint64_t time) const { return cuePoints.lower_bound(time); }
  // The cue point before it; from End() that is the one with the largest CueTime. End() when
  // there is none before it (it is the first, or the map is empty).
  Iterator StepBack(Iterator it) const { return it == cuePoints.begin() ? cuePoints.end() : std::prev(it); }

  VoidElement Crc32{0xBF};
  CuePointMap cuePoints;
};
