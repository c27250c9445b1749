// The frames of one track on their way from the published Clusters to the samples of its pin:
// the block in hand gathered frame by frame from the Clusters' frame lists, its time stamps,
// which blocks a stop keeps, the batches it goes out in and each frame's bytes as the decoder is
// to see them. Plain logic over ClusterBuffer records; the pin only gets, fills and delivers the
// samples.
//
// Threads: the pin's delivery thread; the reader's worker when it ends the stream on the pin
// (the pin serialises the two). The decoder's CodecPrivate is fixed at construction and may be
// read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "demux/cluster_pool.h"
#include "demux/frame_source.h"
#include "demux/frame_stamps.h"
#include "demux/track_decoder.h"
#include "schema/tracks.h"

// Whether a sample starting at start (relative to segmentStart, 100 ns) is preroll: before the
// segment's start, or before playStart (absolute), where a restart within the segment begins.
bool IsPreroll(int64_t start, int64_t playStart, int64_t segmentStart);

// What the blocks are stamped and cut against: the start of the segment their times count
// from, and the stop (absolute, 100 ns). A stop at or beyond the duration is the end of the
// data, wherever the last frame lies: it cuts nothing.
struct DeliveryWindow {
  int64_t segmentStart = 0;
  int64_t stopTime = 0x7FFFFFFFFFFFFFFF;
  int64_t duration = 0;
};

class TrackBlocks {
 public:
  // One batch holds at most this many frames: their samples are all obtained before the first
  // is delivered.
  static constexpr size_t kMaxBatch = 32;

  // Told of each block of the track as its first frame is taken: its Cluster's Timecode and
  // its relative timecode (ticks).
  using FrameTaken = std::function<void(int64_t clusterTimecode, int64_t relativeTimecode)>;

  // The track record must outlive this.
  TrackBlocks(const TrackEntry& track, uint64_t timecodeScale, FrameTaken taken = {});

  // A delivery run begins: nothing in hand, the next Cluster read from its first frame, no stop
  // met yet.
  void Restart();

  // The next whole block of the track in cluster, from where the last call stopped, stamped
  // against window; blocks past the stop are passed over. True when one is in hand. False when
  // the cluster is used up: a block that ends it stays in hand until the next Cluster (or the
  // end of stream) shows where it ends.
  bool NextBlock(const ClusterBuffer& cluster, uint32_t clusterCounter, const DeliveryWindow& window);
  // At the end of the stream: stamps the block in hand, which has no next block to end it.
  // True when it is to go out (there is one, and it lies before the stop).
  bool LastBlock(const DeliveryWindow& window);
  // The cluster is done with: the next one is read from its first frame.
  void LeaveCluster() { entryIndex = 0; }
  // Whether nothing before the stop can follow once cluster clusterCounter is used up: frames
  // are stored in decoding order, so frames shown before the stop (B-frames) may still follow
  // the first block past it, in its cluster or the next one, but not later.
  // A Cluster a seek read in two records counts once: the rest of the stop's Cluster is not
  // the one after it.
  bool DoneAfter(const ClusterBuffer& cluster, uint32_t clusterCounter) {
    if (!stopCluster) return false;
    if (cluster.continues && *stopCluster == clusterCounter) stopCluster = clusterCounter + 1;
    return clusterCounter > *stopCluster;
  }

  // The block in hand.
  std::span<const PendingFrame> Block() const { return pending; }
  bool Empty() const { return pending.empty(); }
  // The size of the batches when the allocator granted this many buffers (0: not known).
  static size_t BatchSize(long grantedBuffers);
  // The next up to size frames of the block in hand not yet handed out; empty when all were.
  std::span<const PendingFrame> NextBatch(size_t size);
  // The block in hand is done with (delivered or dropped).
  void Clear();

  // A frame of the block in hand, its stripped header first, into buffer[0, room); length
  // receives the count.
  TrackDecoder::Result ReadFrame(IFrameSource& source, const PendingFrame& frame, uint8_t* buffer,
                                 size_t room, size_t* length);
  // The same into bytes, sized to them; kNoRoom when they would be more than limit bytes.
  TrackDecoder::Result ReadWholeFrame(IFrameSource& source, const PendingFrame& frame,
                                      std::vector<uint8_t>& bytes, size_t limit);

  const TrackTiming& Timing() const { return timing; }
  TrackDecoder& Decoder() { return decoder; }
  const TrackDecoder& Decoder() const { return decoder; }

 private:
  // Takes the track's frames from cluster until the track's next block starts there (true: a
  // whole block is in hand) or the cluster is used up (false).
  bool CollectBlock(const ClusterBuffer& cluster);
  // Stamps the block in hand; its end is the frame at entryIndex of cluster, or, with none, the
  // end of stream.
  void Stamp(const ClusterBuffer* cluster, int64_t segmentStart);
  // Whether the stamped block in hand starts at or after the stop.
  bool PastStop(const DeliveryWindow& window) const;

  const uint64_t trackNumber;
  const TrackTiming timing;
  TrackDecoder decoder;
  FrameTaken taken;
  std::vector<PendingFrame> pending;
  // The bytes of the Cluster the block in hand came from, when the worker read it whole: the
  // frames are copied from there rather than read from the file. Kept past the cluster's
  // release, since a block that ends a Cluster goes out after the pin has let it go.
  SharedClusterBytes pendingBytes;
  size_t handedOut = 0;     // frames of the block in hand given out by NextBatch
  uint32_t entryIndex = 0;  // the next frame entry to look at in the current cluster
  bool gapSeen = false;     // data was lost since the track's last block began
  // The cluster in which the first block past the stop was met, once it was.
  std::optional<uint32_t> stopCluster;
};
