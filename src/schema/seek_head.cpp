/*
 * Ties Seek's two numbers and SeekHead's list to the loader through layouts built once, on first
 * call.
 */
#include "schema/seek_head.h"

const MasterLayout& Seek::Layout() {
  static const MasterLayout layout = MasterLayout::For<Seek>({
      Field<&Seek::SeekID>(),
      Field<&Seek::SeekPosition>(),
  });
  return layout;
}

const MasterLayout& SeekHead::Layout() {
  static const MasterLayout layout = MasterLayout::For<SeekHead>({Field<&SeekHead::seeks>()});
  return layout;
}
