// Helpers of the filter tests: real files made by ffmpeg once per run, ffprobe's packets as the
// oracle of what each pin must deliver, the splitter created in process or from its module, and
// the check of a renderer's samples against the packets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/memory_reader.h"
#include "support/codec_track.h"
#include "support/ebml_writer.h"
#include "support/ffprobe.h"
#include "support/graph_helpers.h"
#include "support/mkvinfo_tree.h"
#include "support/process.h"

namespace vexa::test {

// The standard file of these tests: 4 s of MJPEG video (25 fps, 160x120) with AC-3, DTS,
// float PCM, TTA and WavPack audio, Clusters of at most 500 ms, Cues.
std::string StandardFile();
// 6 s of MJPEG video and AC-3 in Clusters of 200 ms, for seeking.
std::string SeekFile();

// Hand-made files for exact edge cases: tracks with the values the pins read, and Clusters of
// SimpleBlocks or BlockGroups. No Cues: seeking scans.
struct FixtureBlock {
  Block block;
  bool group = false;  // a BlockGroup rather than a SimpleBlock
  std::optional<uint64_t> duration;
};
struct FixtureCluster {
  uint64_t timecode = 0;
  std::vector<FixtureBlock> blocks;
};
struct FixtureSpec {
  uint64_t timecodeScale = 1000000;
  std::optional<double> duration;  // ticks
  std::vector<FixtureTrack> tracks;
  std::vector<FixtureCluster> clusters;
};
Bytes MakeFixtureFile(const FixtureSpec& spec);
FixtureTrack PlainTrack(uint64_t number, uint64_t type, const std::string& codec);
FixtureTrack VideoTrack(uint64_t number, const std::string& codec, uint64_t width, uint64_t height,
                        uint64_t defaultDuration = 0);
FixtureTrack AudioTrack(uint64_t number, const std::string& codec, double rate = 48000,
                        uint64_t channels = 2);
// A SimpleBlock (or, with a duration, a BlockGroup) of one track.
FixtureBlock Simple(uint64_t track, int16_t timecode, bool keyframe, std::vector<Bytes> frames,
                    Lacing lacing = Lacing::kNone);
FixtureBlock Grouped(uint64_t track, int16_t timecode, std::vector<Bytes> frames,
                     std::optional<uint64_t> duration, Lacing lacing = Lacing::kNone);
// An IAsyncReader over the bytes.
ComPtr<CMemoryAsyncReader> MemoryReader(const Bytes& bytes);
// MD5 as the renderer records it.
std::string Md5Of(const Bytes& bytes);

// One packet as ffprobe reads it; times in the stream's time base (1 ms for Matroska).
// Where each Cluster of the file starts, in file order, as mkvinfo reports them (empty when
// mkvinfo is missing).
std::vector<int64_t> ClusterStarts(const std::string& path);
// The index of the Cluster holding a byte position (-1 before the first).
int ClusterOf(const std::vector<int64_t>& starts, int64_t pos);
// The packets of one stream.
std::vector<ProbePacket> StreamPackets(const std::vector<ProbePacket>& packets, int stream);
// ffmpeg gives WavPack packets with the 20 leading bytes of the block header that Matroska
// leaves out; the packets of such a stream as stored, their sizes and MD5s without those bytes.
std::vector<ProbePacket> WithoutRebuiltWavPackHeader(const std::string& path,
                                                     std::vector<ProbePacket> packets);

// The splitter as the test executable links it, and as a COM host gets it from the module.
ComPtr<IBaseFilter> CreateSplitter();
HRESULT CreateSplitterFromModule(ComPtr<IBaseFilter>* filter, std::shared_ptr<ComModule>* module);

// What a renderer received between two points: the samples after the last new segment.
std::vector<RenderedSample> SamplesAfterLastSegment(const std::vector<RenderEvent>& events);

// Checks the samples of one pin against the stream's packets from index `from` on: the same
// bytes in the same order, start times relative to segmentStart, sync points where the
// packets are keys, the discontinuity on the first sample alone, and stops that are the next
// start where the track gives no duration. Empty when all agree; else what differs first.
// With partial set, fewer samples than packets are fine (delivery was cut short).
std::string CompareWithPackets(const std::vector<RenderedSample>& samples,
                               const std::vector<ProbePacket>& packets, size_t from,
                               REFERENCE_TIME segmentStart, REFERENCE_TIME frameDuration,
                               bool partial = false);
// The index of the packet the first sample is, by its bytes and start; packets.size() when none.
size_t FirstPacketIndex(const std::vector<RenderedSample>& samples, const std::vector<ProbePacket>& packets,
                        REFERENCE_TIME segmentStart);
// The start of the last new segment the renderer received (0 when none).
REFERENCE_TIME LastSegmentStart(const std::vector<RenderEvent>& events);

}  // namespace vexa::test
