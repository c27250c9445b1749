#include "schema/cues.h"

const MasterLayout& CueTrackPositions::Layout() {
  static const MasterLayout layout = MasterLayout::For<CueTrackPositions>({
      Field<&CueTrackPositions::CueClusterPosition>(),
      Field<&CueTrackPositions::CueTrack>(),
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

const MasterLayout& Cues::Layout() {
  static const MasterLayout layout = MasterLayout::For<Cues>({
      Crc32Slot<&Cues::Crc32>(),
      MapField<&Cues::cuePoints, &CuePoint::CueTime>(),
  });
  return layout;
}
