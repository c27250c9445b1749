/*
 * Builds input files for splitter tests and checks what the splitter delivered against packets
 * listed by an independent tool. Files come from ffmpeg or, where exact bytes matter, from
 * EbmlWriter through MakeFixtureFile. For a check, the render events are reduced to the last
 * segment by SamplesAfterLastSegment and LastSegmentStart, FirstPacketIndex finds the packet where
 * those samples begin, and CompareWithPackets goes through both lists in step. Packet times are in
 * milliseconds and sample times in units of 100 ns relative to the segment start, hence the factor
 * 10000.
 */
#include "filter_test_util.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "filter/splitter.h"
#include "host/md5.h"
#include "schema/element_ids.h"

namespace vexa::test {

// Stream 0 is video. Streams 1 to 5 are audio in the order of the codec options: ac3, dca,
// pcm_f32le, tta and wavpack, of which 3 and 4 come from the 44100 Hz source. Changing the order
// of the -map options changes these numbers. -strict -2 is there because ffmpeg treats its dca
// encoder as experimental.
std::string StandardFile() {
  return MakeFfmpegFile(
      "standard.mkv",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=4 "
      "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=4 -map 0 -map 1 -map 1 -map 2 -map 2 -map 1 "
      "-c:v mjpeg -q:v 5 -c:a:0 ac3 -c:a:1 dca -strict -2 -c:a:2 pcm_f32le -c:a:3 tta -c:a:4 wavpack "
      "-cluster_time_limit 500");
}

// The cluster limit of 200 ms, against 500 in StandardFile, gives more and shorter clusters to
// seek between.
std::string SeekFile() {
  return MakeFfmpegFile(
      "seek.mkv",
      "-f lavfi -i testsrc=size=96x64:rate=25:duration=6 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=6 -map 0 -map 1 -c:v mjpeg -q:v 8 -c:a ac3 "
      "-cluster_time_limit 200");
}


std::vector<int64_t> ClusterStarts(const std::string& path) {
  std::vector<int64_t> starts;
  const std::optional<std::string> output = RunCommand("mkvinfo -v -v '" + path + "'");
  // A failed command gives an empty list, the same as a file without clusters.
  if (!output) return starts;
  std::istringstream lines(*output);
  const std::string prefix = "|+ Cluster at ";
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 tests for the prefix only at the start of the line, and stoll stops at
    // the first character after the digits.
    if (line.rfind(prefix, 0) == 0) starts.push_back(std::stoll(line.substr(prefix.size())));
  }
  return starts;
}

// Index of the last cluster that starts at or before pos, or -1 if pos lies before the first. The
// starts must ascend, since the loop ends at the first larger one: with {100, 500, 900}, 500 gives
// 1 and 99 gives -1.
int ClusterOf(const std::vector<int64_t>& starts, int64_t pos) {
  int index = -1;
  for (size_t i = 0; i < starts.size() && starts[i] <= pos; ++i) index = static_cast<int>(i);
  return index;
}

// Keeps the order of the packets, which CompareWithPackets relies on when it pairs by index.
std::vector<ProbePacket> StreamPackets(const std::vector<ProbePacket>& packets, int stream) {
  std::vector<ProbePacket> out;
  for (const ProbePacket& packet : packets) {
    if (packet.stream == stream) out.push_back(packet);
  }
  return out;
}

// Recomputes size and MD5 of each packet without its first 20 bytes, for comparison with samples
// that lack them. All packets must belong to one stream, because only the first one's stream
// number is queried. Any failure returns an empty list.
std::vector<ProbePacket> WithoutRebuiltWavPackHeader(const std::string& path,
                                                     std::vector<ProbePacket> packets) {
  constexpr size_t kRebuilt = 20;
  if (packets.empty()) return packets;
  const std::optional<std::string> output =
      RunCommand("ffprobe -v error -select_streams " + std::to_string(packets.front().stream) +
                 " -show_data -show_entries packet=data '" + path + "'");
  if (!output) return {};
  // Hex dump lines "00000000: 7776 706b ...  wvpk....", one [PACKET] section per packet.
  std::vector<std::vector<uint8_t>> data;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "[PACKET]") data.emplace_back();
    const size_t colon = line.find(": ");
    // The offset has 8 digits, so the colon is at 8 and the hex starts at 10. Lines of another
    // shape, or before the first packet, are skipped.
    if (data.empty() || line.size() < 10 || colon != 8) continue;
    // Groups are one space apart, and two spaces come before the text column, which must not be
    // parsed as hex.
    const std::string hex = line.substr(10, line.find("  ", 10) - 10);
    std::string digits;
    for (char c : hex) {
      if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
      data.back().push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  // Data and packets are matched by index alone, so unequal counts would pair the wrong ones.
  if (data.size() != packets.size()) return {};
  for (size_t i = 0; i < packets.size(); ++i) {
    // Without this check the unsigned subtraction below would wrap for a short packet.
    if (data[i].size() < kRebuilt) return {};
    packets[i].size = static_cast<int64_t>(data[i].size() - kRebuilt);
    packets[i].md5 = Md5::HexOf(data[i].data() + kRebuilt, data[i].size() - kRebuilt);
  }
  return packets;
}

ComPtr<IBaseFilter> CreateSplitter() { return splitter::CreateFilter(); }

HRESULT CreateSplitterFromModule(ComPtr<IBaseFilter>* filter, std::shared_ptr<ComModule>* module) {
  return CreateFilterFromModule(VEXA_SPLITTER_MODULE, CLSID_VexaMatroskaSplitter,
                                filter->ReleaseAndGetAddressOf(), module);
}

std::vector<RenderedSample> SamplesAfterLastSegment(const std::vector<RenderEvent>& events) {
  std::vector<RenderedSample> samples;
  for (const RenderEvent& event : events) {
    // Samples from before a seek are dropped; without a NewSegment event all samples are kept.
    if (event.kind == RenderEventKind::NewSegment) samples.clear();
    if (event.kind == RenderEventKind::Sample) samples.push_back(event.sample);
  }
  return samples;
}

// Returns an empty string if all agrees, otherwise the first difference. Sample i is held against
// packet from + i. With partial set there may be fewer samples than packets, but not more. A
// frameDuration of 0 means that the stop time is expected from the next packet.
std::string CompareWithPackets(const std::vector<RenderedSample>& samples,
                               const std::vector<ProbePacket>& packets, size_t from,
                               REFERENCE_TIME segmentStart, REFERENCE_TIME frameDuration, bool partial) {
  // from may equal the packet count, which expects no samples; anything larger would wrap the
  // subtraction below.
  if (from > packets.size()) return "start packet past the end";
  const size_t expected = packets.size() - from;
  if (partial ? samples.size() > expected : samples.size() != expected) {
    return "sample count " + std::to_string(samples.size()) + ", packets " + std::to_string(expected);
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    const RenderedSample& sample = samples[i];
    const ProbePacket& packet = packets[from + i];
    const std::string where = "sample " + std::to_string(i) + ": ";
    if (sample.md5 != packet.md5) return where + "bytes differ";
    if (sample.length != packet.size) return where + "length " + std::to_string(sample.length);
    if (!sample.timeValid) return where + "no time";
    // With pts 40 and a segment start of 300000 the sample must start at 400000 - 300000 = 100000.
    const REFERENCE_TIME start = packet.pts * 10000 - segmentStart;
    if (sample.start != start)
      return where + "start " + std::to_string(sample.start) + ", want " + std::to_string(start);
    if (sample.syncPoint != packet.key) return where + "sync point differs";
    if (sample.discontinuity != (i == 0)) return where + "discontinuity flag";
    // A negative start lies before the segment start, so the sample only leads up to it.
    if (sample.preroll != (start < 0)) return where + "preroll flag";
    if (frameDuration != 0) {
      if (!sample.stopValid || sample.stop != start + frameDuration)
        return where + "stop differs from the duration";
    } else if (from + i + 1 < packets.size()) {
      const REFERENCE_TIME next = packets[from + i + 1].pts * 10000 - segmentStart;
      // The next packet may have the same or an earlier time; the stop is then one unit after the
      // start, so that it never precedes it.
      const REFERENCE_TIME stop = next > start ? next : start + 1;
      if (!sample.stopValid || sample.stop != stop) return where + "stop is not the next start";
    } else if (sample.stopValid && sample.stop <= start) {
      // No packet follows, so the exact stop is unknown and need only lie after the start.
      return where + "last stop not after its start";
    }
  }
  return {};
}

size_t FirstPacketIndex(const std::vector<RenderedSample>& samples, const std::vector<ProbePacket>& packets,
                        REFERENCE_TIME segmentStart) {
  if (samples.empty()) return packets.size();
  for (size_t i = 0; i < packets.size(); ++i) {
    // The time must match too, since packets with equal bytes share an MD5.
    if (packets[i].md5 == samples.front().md5 &&
        packets[i].pts * 10000 - segmentStart == samples.front().start)
      return i;
  }
  // No match gives the packet count, for which CompareWithPackets expects no samples and so
  // reports any there are.
  return packets.size();
}

REFERENCE_TIME LastSegmentStart(const std::vector<RenderEvent>& events) {
  REFERENCE_TIME start = 0;
  for (const RenderEvent& event : events) {
    // The same event at which SamplesAfterLastSegment starts afresh, so the two results belong
    // together; 0 if there was none.
    if (event.kind == RenderEventKind::NewSegment) start = event.segmentStart;
  }
  return start;
}

namespace {

namespace fixture_ids = ::matroska_ids;

}  // namespace

Bytes MakeFixtureFile(const FixtureSpec& spec) {
  namespace id = fixture_ids;
  EbmlWriter w;
  // The segment stays open until the last Close, so Info, Tracks and the clusters all become its
  // children.
  w.EbmlHeader().OpenSegment();
  w.Open(id::kInfo).UInt(id::kTimecodeScale, spec.timecodeScale);
  if (spec.duration) w.Float(id::kDuration, *spec.duration);
  w.Close();
  w.Open(id::kTracks);
  for (const FixtureTrack& track : spec.tracks) {
    WriteTrackEntry(w, track);
  }
  w.Close();
  for (const FixtureCluster& cluster : spec.clusters) {
    w.OpenCluster(cluster.timecode);
    for (const FixtureBlock& block : cluster.blocks) {
      // A SimpleBlock has no place for a duration, so block.duration counts only for grouped
      // blocks.
      if (block.group) {
        BlockGroupOptions options;
        options.duration = block.duration;
        w.BlockGroup(block.block, options);
      } else {
        w.SimpleBlock(block.block);
      }
    }
    w.Close();
  }
  w.Close();
  return w.Data();
}

FixtureTrack PlainTrack(uint64_t number, uint64_t type, const std::string& codec) {
  FixtureTrack track;
  track.number = number;
  track.type = type;
  track.codecId = codec;
  return track;
}

FixtureTrack VideoTrack(uint64_t number, const std::string& codec, uint64_t width, uint64_t height,
                        uint64_t defaultDuration) {
  FixtureTrack track = PlainTrack(number, 1, codec);
  track.width = width;
  track.height = height;
  track.defaultDuration = defaultDuration;
  return track;
}

FixtureTrack AudioTrack(uint64_t number, const std::string& codec, double rate, uint64_t channels) {
  FixtureTrack track = PlainTrack(number, 2, codec);
  track.rate = rate;
  track.channels = channels;
  return track;
}

FixtureBlock Simple(uint64_t track, int16_t timecode, bool keyframe, std::vector<Bytes> frames,
                    Lacing lacing) {
  FixtureBlock block;
  block.block.track = track;
  block.block.timecode = timecode;
  block.block.keyframe = keyframe;
  block.block.lacing = lacing;
  block.block.frames = std::move(frames);
  return block;
}

FixtureBlock Grouped(uint64_t track, int16_t timecode, std::vector<Bytes> frames,
                     std::optional<uint64_t> duration, Lacing lacing) {
  // A block in a group has no keyframe flag; Matroska marks a dependent one by a reference, and
  // MakeFixtureFile writes none.
  FixtureBlock block = Simple(track, timecode, false, std::move(frames), lacing);
  block.group = true;
  block.duration = duration;
  return block;
}

ComPtr<CMemoryAsyncReader> MemoryReader(const Bytes& bytes) {
  ComPtr<CMemoryAsyncReader> reader;
  // Attach takes over the reference the new object starts with; an assignment would add a second
  // one that nobody releases.
  reader.Attach(new CMemoryAsyncReader(bytes));
  return reader;
}

std::string Md5Of(const Bytes& bytes) { return Md5::HexOf(bytes.data(), bytes.size()); }

}  // namespace vexa::test
