// What a pin's IMediaSeeking hooks decide: the positions, clamped to the duration, and whether
// a change moves the reader. A start and a stop given in one SetPositions move it once: the
// stop's hook moves it, and the start's hook, finding the same positions, does not again.
// Plain values; the pin holds one under its seeking lock.
#pragma once

#include <cstdint>

class SeekPositions {
 public:
  static constexpr int64_t kNoStop = 0x7FFFFFFFFFFFFFFF;

  // The stop a pin starts with: the duration, or no stop when the duration is not known.
  static int64_t InitialStop(int64_t duration) { return duration > 0 ? duration : kNoStop; }

  // A SetPositions call begins.
  void BeginSetPositions() { stopMoved = false; }
  // The start changed: start is clamped to duration. True when the reader is to move to the
  // positions; false when the stop half of this same SetPositions has just moved it there.
  bool StartChanged(int64_t& start, int64_t stop, int64_t duration);
  // The stop changed: start and stop are clamped to duration, and the reader is to move to them.
  void StopChanged(int64_t& start, int64_t& stop, int64_t duration);

 private:
  int64_t lastStart = 0;  // the positions of the last move made by StopChanged
  int64_t lastStop = 0;
  bool stopMoved = false;  // StopChanged moved the reader within the SetPositions in progress
};
