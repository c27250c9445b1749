/*
 * Describes to the loader how cue elements map to records, and reduces the cue index to a compact
 * list sorted by time. Each CuePoint child goes through LoadCuePoint, which appends one CueEntry
 * to Cues::cuePoints; SortCuePoints, the layout's finish hook, then puts the list in strictly
 * ascending order. Both receive the record as void* and cast it to Cues, so they fit only that
 * layout.
 */
#include "schema/cues.h"

const MasterLayout& CueTrackPositions::Layout() {
  static const MasterLayout layout = MasterLayout::For<CueTrackPositions>({
      Field<&CueTrackPositions::CueClusterPosition>(),
      Field<&CueTrackPositions::CueTrack>(),
      Field<&CueTrackPositions::CueRelativePosition>(),
      Field<&CueTrackPositions::CueBlockNumber>(),
  });
  return layout;
}

const MasterLayout& CuePoint::Layout() {
  static const MasterLayout layout = MasterLayout::For<CuePoint>({
      Field<&CuePoint::CueTime>(),
      Field<&CuePoint::cueTrackPositions>(),
  });
  return layout;
}

namespace {

// Each CuePoint is loaded into a working record and only its time and positions are kept.
bool LoadCuePoint(void* record, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  CuePoint point;
  const NestedLoad result = LoadNested(point, child, input, context);
  if (result == NestedLoad::Loaded) {
    const CueTrackPositions& at = point.cueTrackPositions;
    CueEntry entry{point.CueTime.value, at.CueClusterPosition.value};
    const uint64_t track = at.CueTrack.value;
    // A track number above 65535 does not fit the entry: its time and cluster position are still
    // kept, but track, relative position and block number stay at their defaults.
    if (track <= UINT16_MAX) {
      entry.track = static_cast<uint16_t>(track);
      if (at.CueRelativePosition.value <= UINT32_MAX)
        entry.relativePosition = static_cast<uint32_t>(at.CueRelativePosition.value);
      if (at.CueBlockNumber.value <= UINT16_MAX) entry.blockNumber = static_cast<uint16_t>(at.CueBlockNumber.value);
    }
    static_cast<Cues*>(record)->cuePoints.push_back(entry);
  }
  // Only a failed load stops the parse; a point that was neither loaded nor failed adds no entry.
  return result != NestedLoad::Failed;
}

// Cue points arrive in file order, which writers keep ascending; any other order is sorted here
// once, and of equal times the first read stays.
void SortCuePoints(void* record) {
  Cues::CuePointList& points = static_cast<Cues*>(record)->cuePoints;
  const auto before = [](const CueEntry& a, const CueEntry& b) { return a.time < b.time; };
  // True for a pair that is not strictly ascending, so equal times also lead to the sort: 0, 5, 5,
  // 3 becomes 0, 3, 5, 5 and then 0, 3, 5.
  const auto ascending = [](const CueEntry& a, const CueEntry& b) { return a.time >= b.time; };
  if (std::adjacent_find(points.begin(), points.end(), ascending) == points.end()) return;
  // Must be stable: unique keeps the first of each equal run, which is the first read only if the
  // sort preserved their order.
  std::stable_sort(points.begin(), points.end(), before);
  points.erase(std::unique(points.begin(), points.end(),
                           [](const CueEntry& a, const CueEntry& b) { return a.time == b.time; }),
               points.end());
}

}  // namespace

const MasterLayout& Cues::Layout() {
  static const MasterLayout layout = [] {
    MasterLayout cues = MasterLayout::For<Cues>({
        Crc32Slot<&Cues::Crc32>(),
        CustomField(CuePoint::kId, &LoadCuePoint),
    });
    cues.finish = &SortCuePoints;
    return cues;
  }();
  return layout;
}
