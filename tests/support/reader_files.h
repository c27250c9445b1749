// Files for the reader's tests: small Matroska files built with the EBML writer, files made by
// ffmpeg at test time, every Cluster of a file read in file order as the oracle of what the
// reader publishes, and the check of what a consumer received against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "demux/cluster.h"
#include "support/demux_fixture.h"
#include "support/ebml_writer.h"
#include "support/reader_fakes.h"

namespace vexa::test {

struct ClusterSpec {
  uint64_t timecode;
  std::vector<Block> blocks;
};

struct ReaderFileSpec {
  uint64_t timecodeScale = 1000000;
  std::optional<double> duration;  // Info Duration in ticks
  std::vector<TrackSpec> tracks;
  std::vector<ClusterSpec> clusters;
  bool cues = true;  // one CuePoint per Cluster that holds a keyframe of track 1
};

// EBML header, Segment, Info, Tracks, Cues (when asked for) and the Clusters.
Bytes MakeReaderFile(const ReaderFileSpec& spec);

// A video track 1 (DefaultDuration 40 ms) and audio tracks 2, 3, ... up to tracks in all;
// clusters at 0, step, 2 step, ... ticks. Each Cluster has one block per track at relative
// timecode 0 and, for track 1, one more at step / 2; track 1's first block is a keyframe in
// every keyEvery-th Cluster, the audio blocks are all keyframes.
ReaderFileSpec RegularSpec(int clusters, int tracks = 2, uint64_t step = 200, int keyEvery = 1);

// One Cluster as read in file order.
struct FileCluster {
  uint64_t position;
  int64_t timecode;
  FrameList frames;
};
// Every Cluster from the first to the last the walk reaches (ReadNextCluster until it fails),
// read through a MatroskaFile of its own.
std::vector<FileCluster> WalkClusters(const Bytes& bytes);

// Checks one segment a consumer of track received against the file's Clusters: it looked at
// clusters 0, 1, 2, ... in order, which are consecutive Clusters of the file; it took the
// frames of its track once each and in order, all of them except at the start of the first
// cluster (trimmed to the keyframe) and at the end of the last (when delivery was interrupted);
// it had end of stream at most once, and only after the file's last Cluster, whole. An empty
// result means the segment is sound; otherwise it says what is wrong.
std::string CheckSegment(const ReceivedSegment& segment, uint16_t track,
                         const std::vector<FileCluster>& clusters);

// Four seconds of 64x48 MPEG-4 video (track 1, a keyframe every 12 frames) and AAC audio
// (track 2) made by ffmpeg, with a Cluster every 100 ms and Cues; without Cues (and so sought by
// scanning) when withCues is false, rewritten by mkvmerge. Made once per process; null when
// ffmpeg (or mkvmerge) is missing or fails.
const std::string* RealAvFile(bool withCues);
// Two seconds of noisy 320x240 MPEG-4 video (frames of about 90 KB, larger than any window a
// walk reads) and AAC audio in one Cluster of about 4.5 MB, too large to read whole, made by
// ffmpeg. Made once per process; null when ffmpeg is missing or fails.
const std::string* RealLargeFrameFile();

}  // namespace vexa::test
