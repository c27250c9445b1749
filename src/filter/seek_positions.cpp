/*
 * StopChanged records the clamped pair; a StartChanged that follows compares against it and uses
 * up the flag.
 */
#include "filter/seek_positions.h"

bool SeekPositions::StartChanged(int64_t& start, int64_t stop, int64_t duration) {
  if (start > duration) start = duration;
  // A recorded pair of 0 and 0 never counts as already moved.
  const bool moved =
      stopMoved && !(lastStart == 0 && lastStop == 0) && start == lastStart && stop == lastStop;
  stopMoved = false;
  return !moved;
}

void SeekPositions::StopChanged(int64_t& start, int64_t& stop, int64_t duration) {
  if (start > duration) start = duration;
  if (stop > duration) stop = duration;
  lastStart = start;
  lastStop = stop;
  stopMoved = true;
}
