/*
 * Builds, on the first call, the one table that ties Info's members to the master loader, and
 * hands it out by reference.
 */
#include "schema/info.h"

const MasterLayout& Info::Layout() {
  static const MasterLayout layout = MasterLayout::For<Info>({
      Crc32Slot<&Info::Crc32>(),
      Field<&Info::WritingApp>(),
      Field<&Info::SegmentUID>(),
      Field<&Info::Duration>(),
      Field<&Info::MuxingApp>(),
      Field<&Info::Title>(),
      Field<&Info::TimecodeScale>(),
      VoidSlot<&Info::Void>(),
  });
  return layout;
}
