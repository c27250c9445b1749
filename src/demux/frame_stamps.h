// The time stamps of a block's frames: a pure function of the frames, the track's timing and,
// when the stream goes on, the track's next frame. Times are worked out in ns and rounded to
// 100 ns once, each on its own, so that rounding does not add up along a block or a stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "demux/cluster.h"
#include "schema/tracks.h"

// One gathered frame: the frame description, the Timecode of the Cluster it came from, and its
// time stamps once StampBlock has run.
struct PendingFrame : FrameEntry {
  static constexpr int64_t kUnsetStop = 0x7FFFFFFFFFFFFFFF;

  int64_t clusterTimecode = 0;  // ticks
  int64_t start = 0;            // 100 ns, relative to the segment's start
  int64_t stop = 0;             // kUnsetStop: the sample gets no stop time
  bool afterGap = false;        // the pin's first frame after lost data: a discontinuity
};

// What turns a track's ticks into time, taken once from the Segment and the TrackEntry.
struct TrackTiming {
  uint64_t timecodeScale = 1000000;  // the Segment's TimecodeScale, its default applied
  double trackScale = 1.0;           // TrackTimecodeScale; 1.0 when absent, not finite or <= 0
  int64_t defaultDurationNs = 0;     // DefaultDuration, saturated; 0 when absent

  static TrackTiming Of(const TrackEntry& track, uint64_t timecodeScale);
  // A tick count (Cluster Timecode plus relative timecode, or a duration) in ns, exact and
  // saturating.
  int64_t TicksToNs(int64_t ticks) const;
};

// Where the track's next block starts: its Cluster's Timecode and its relative timecode.
struct NextFrameTime {
  int64_t clusterTimecode = 0;
  int64_t relativeTimecode = 0;
};

// Sets start and stop of each frame of one block, relative to segmentStart (100 ns). A single
// frame ends after its BlockDuration, else the DefaultDuration, else where next starts, else it
// gets no stop. A laced block's frames share the block's duration evenly (BlockDuration is the
// whole block's; DefaultDuration is each frame's; else the distance to next), starting from
// the block's time. A stop never lies at or before its start.
void StampBlock(std::span<PendingFrame> block, const TrackTiming& timing, std::optional<NextFrameTime> next,
                int64_t segmentStart);
