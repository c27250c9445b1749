// Real files from mkvmerge, ffmpeg and GStreamer, walked with `vexa frames` and compared with
// ffprobe's packets: the same frames in the same order with the same sizes, the same positions
// for unlaced blocks, and key flags that agree with the sync-point rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demux/async_file.h"
#include "demux/matroska_file.h"
#include "host/file_reader.h"
#include "support/process.h"
#include "test_vexa_cli.h"

namespace vexa::test {
namespace {

struct Packet {
  int stream = -1;
  int64_t position = -1;
  uint64_t size = 0;
  bool key = false;
};

std::vector<Packet> ProbePackets(const std::string& path) {
  std::vector<Packet> packets;
  std::istringstream lines(
      Capture("ffprobe -v error -show_entries packet=stream_index,pos,size,flags -of compact '" + path + "'")
          .out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("packet|", 0) != 0) continue;
    Packet packet;
    std::istringstream fields(line.substr(7));
    for (std::string field; std::getline(fields, field, '|');) {
      const size_t eq = field.find('=');
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "stream_index") packet.stream = std::stoi(value);
      if (key == "pos") packet.position = value == "N/A" ? -1 : std::stoll(value);
      if (key == "size") packet.size = std::stoull(value);
      if (key == "flags") packet.key = value.find('K') != std::string::npos;
    }
    packets.push_back(packet);
  }
  return packets;
}

struct ListedCluster {
  uint64_t position;
  uint64_t timecode;
};

// The frames `vexa frames` prints, with the Cluster each belongs to.
struct Listing {
  bool ok = false;
  std::vector<FrameEntry> frames;
  std::vector<ListedCluster> clusters;  // one per frame
};

Listing RunFrames(const std::string& path, const std::string& options = "") {
  Listing listing;
  const CommandResult run = Capture(ShellQuote(cli::kTool) + " frames " + options + " " + ShellQuote(path));
  std::istringstream lines(run.out);
  listing.ok = run.Ok();
  ListedCluster cluster{0, 0};
  for (std::string line; std::getline(lines, line);) {
    uint64_t position, size, duration, timecode;
    int64_t relative;
    unsigned track, key, start, keyKnown;
    size_t count;
    if (std::sscanf(line.c_str(), "cluster position=%" SCNu64 " timecode=%" SCNu64 " frames=%zu", &position,
                    &timecode, &count) == 3) {
      cluster = {position, timecode};
    } else if (std::sscanf(line.c_str(),
                           "  frame position=%" SCNu64 " size=%" SCNu64 " timecode=%" SCNd64
                           " track=%u key=%u start=%u keyknown=%u duration=%" SCNu64,
                           &position, &size, &relative, &track, &key, &start, &keyKnown, &duration) == 8) {
      FrameEntry frame;
      frame.framePosition = position;
      frame.frameSize = size;
      frame.relativeTimecode = relative;
      frame.track = track;
      frame.trackFlags = (key ? FrameEntry::KeyFlag : 0) | (start ? FrameEntry::BlockStartFlag : 0) |
                         (keyKnown ? FrameEntry::KeyKnownFlag : 0);
      frame.blockDuration = duration;
      listing.frames.push_back(frame);
      listing.clusters.push_back(cluster);
    }
  }
  return listing;
}

// Track numbers in ffprobe's stream order, with the bytes header removal strips from each.
struct TrackInfo {
  std::vector<uint64_t> numbers;
  std::map<uint64_t, uint64_t> strippedBytes;
  int32_t seekTrack = 0;
  uint64_t timecodeScale = 0;
};

bool ReadTracks(const std::string& path, TrackInfo& info) {
  CFileAsyncReader* reader = nullptr;
  if (FAILED(CFileAsyncReader::Open(path.c_str(), &reader))) return false;
  ComPtr<CFileAsyncReader> owner;
  owner.Attach(reader);
  CAsyncFile source;
  if (FAILED(source.OpenSource(reader))) return false;
  MatroskaFile file;
  const bool opened = file.OpenFile(&source, nullptr);
  if (opened) {
    for (const TrackEntry& entry : file.TrackTable()) {
      info.numbers.push_back(entry.TrackNumber.value);
      for (const ContentEncoding& encoding : entry.contentEncodings.encodings) {
        const ContentCompression& compression = encoding.contentCompression;
        if (compression.header.position != 0 && compression.ContentCompAlgo.value == 3)
          info.strippedBytes[entry.TrackNumber.value] = compression.ContentCompSettings.value.size();
      }
    }
    info.seekTrack = file.SeekTrack();
    info.timecodeScale = file.TimecodeScale();
  }
  file.CloseFile();
  file.Input().CloseInput();
  source.CloseSource();
  return opened;
}

struct RealFileCase {
  const char* name;
  const char* tool;  // the muxer the case needs
  // Makes OUT from the sources in DIR (both substituted).
  const char* command;
  const char* extension = "mkv";
};
void PrintTo(const RealFileCase& c, std::ostream* out) { *out << c.name; }

const RealFileCase kCases[] = {
    {"MkvmergeDefault", "mkvmerge", "mkvmerge -q -o OUT DIR/src.mkv"},
    {"MkvmergeXiphLacing", "mkvmerge", "mkvmerge -q -o OUT --engage lacing_xiph DIR/src.mkv"},
    {"MkvmergeEbmlLacing", "mkvmerge", "mkvmerge -q -o OUT --engage lacing_ebml DIR/src.mkv"},
    {"MkvmergeNoLacing", "mkvmerge", "mkvmerge -q -o OUT --disable-lacing DIR/src.mkv"},
    {"MkvmergeBlockGroups", "mkvmerge", "mkvmerge -q -o OUT --engage no_simpleblocks DIR/src.mkv"},
    {"MkvmergeNoCues", "mkvmerge", "mkvmerge -q -o OUT --no-cues DIR/src.mkv"},
    {"MkvmergeHeaderRemoval", "mkvmerge",
     "mkvmerge -q -o OUT --compression 0:mpeg4_p2 DIR/m4v.avi DIR/src.mp3"},
    {"FfmpegCuesAtEnd", "ffmpeg", "ffmpeg -v error -y -i DIR/src.mkv -c copy OUT"},
    {"FfmpegSmallClusters", "ffmpeg",
     "ffmpeg -v error -y -i DIR/src.mkv -c copy -cluster_size_limit 3000 -cluster_time_limit 150 OUT"},
    {"FfmpegLive", "ffmpeg", "ffmpeg -v error -y -i DIR/src.mkv -c copy -live 1 -f matroska - > OUT"},
    {"FfmpegWebm", "ffmpeg",
     "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25:duration=4 -f lavfi -i "
     "sine=frequency=300:sample_rate=48000:duration=4 -c:v libvpx -g 20 -c:a libvorbis OUT",
     "webm"},
    // Live and browser recordings: every Cluster of unknown size, no cues.
    {"GstreamerStreamable", "gst-launch-1.0",
     "gst-launch-1.0 -q matroskamux name=mux streamable=true ! filesink location=OUT videotestsrc "
     "num-buffers=100 "
     "! video/x-raw,width=96,height=64,framerate=25/1 ! vp8enc keyframe-max-dist=25 ! queue ! mux. "
     "audiotestsrc "
     "num-buffers=150 ! audio/x-raw,rate=48000 ! vorbisenc ! queue ! mux."},
};

class RealFiles : public ::testing::TestWithParam<RealFileCase> {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) return;
    folder = new TempDir("frames");
    if (folder->Path().empty()) return;
    dir = folder->Path();
    // Six seconds of H.264 with B-frames and AC-3, the same audio as MP3, and MPEG-4 part 2
    // video for header removal.
    sourcesMade =
        RunQuietly(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=6 -c:v libx264 -g 30 -bf 2 -c:a ac3 -b:a 96k " +
            dir + "/src.mkv") &&
        RunQuietly("ffmpeg -v error -y -i " + dir + "/src.mkv -map 0:a -c:a libmp3lame -b:a 64k " + dir +
                   "/src.mp3") &&
        RunQuietly(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v mpeg4 -g 25 -bf 0 " +
            dir + "/m4v.avi");
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
    dir.clear();
  }

  static inline TempDir* folder = nullptr;
  static inline std::string dir;
  static inline bool sourcesMade = false;
};

// Makes the case's file. An empty result means it was made; otherwise the reason it cannot be
// made here (the test is then skipped), or "failed".
std::string MakeCaseFile(const RealFileCase& c, const std::string& dir, const std::string& out) {
  if (::access(cli::kTool.c_str(), X_OK) != 0) return "the vexa tool is not built";
  if (!HaveProgram(c.tool)) return std::string(c.tool) + " is not installed";
  std::string command = c.command;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"OUT", out}, {"DIR", dir}}) {
    for (size_t at = command.find(key); at != std::string::npos; at = command.find(key, at + value.size()))
      command.replace(at, key.size(), value);
  }
  if (RunQuietly(command)) return "";
  // GStreamer's plugins come in several packages; without them there is nothing to compare.
  if (std::string(c.tool) == "gst-launch-1.0") return "GStreamer cannot make the file here";
  ADD_FAILURE() << "could not make " << out << " with: " << command;
  return "failed";
}

TEST_P(RealFiles, FramesMatchFfprobe) {
  const RealFileCase& c = GetParam();
  if (!sourcesMade) GTEST_SKIP() << "ffmpeg cannot make the source files here";
  const std::string out = dir + "/" + c.name + "." + c.extension;
  if (const std::string reason = MakeCaseFile(c, dir, out); !reason.empty()) GTEST_SKIP() << reason;

  TrackInfo tracks;
  ASSERT_TRUE(ReadTracks(out, tracks));
  const std::vector<Packet> packets = ProbePackets(out);
  const Listing listing = RunFrames(out);
  ASSERT_TRUE(listing.ok);
  ASSERT_FALSE(packets.empty());
  ASSERT_EQ(listing.frames.size(), packets.size());

  // ffprobe interleaves the streams as its parsers release the packets, so the order is
  // compared within each track.
  std::map<uint64_t, std::vector<size_t>> framesOf, packetsOf;
  for (size_t i = 0; i < listing.frames.size(); ++i) framesOf[listing.frames[i].TrackNumber()].push_back(i);
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_LT(static_cast<size_t>(packets[i].stream), tracks.numbers.size());
    packetsOf[tracks.numbers[static_cast<size_t>(packets[i].stream)]].push_back(i);
  }
  ASSERT_EQ(framesOf.size(), packetsOf.size());

  size_t unlaced = 0, laced = 0;
  for (const auto& [track, frameIndexes] : framesOf) {
    const std::vector<size_t>& packetIndexes = packetsOf[track];
    ASSERT_EQ(frameIndexes.size(), packetIndexes.size()) << "track " << track;
    const auto stripped = tracks.strippedBytes.find(track);
    for (size_t n = 0; n < frameIndexes.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "track " << track << " frame " << n);
      const size_t i = frameIndexes[n];
      const FrameEntry& frame = listing.frames[i];
      const Packet& packet = packets[packetIndexes[n]];
      // ffprobe counts the bytes that header removal strips; a frame is described as stored.
      EXPECT_EQ(frame.frameSize + (stripped == tracks.strippedBytes.end() ? 0 : stripped->second),
                packet.size);

      const bool blockStart = frame.Has(FrameEntry::BlockStartFlag);
      const bool alone = blockStart && (i + 1 == listing.frames.size() ||
                                        listing.frames[i + 1].Has(FrameEntry::BlockStartFlag));
      if (alone) {
        // ffprobe gives a block's data start: a one-byte track number, two timecode bytes and
        // the flags byte come before the frame.
        ++unlaced;
        EXPECT_EQ(static_cast<int64_t>(frame.framePosition), packet.position + 4);
      } else {
        ++laced;
      }
      // Every frame of a laced block has the block's key flag, as ffprobe gives it. Not for a
      // track with header removal: there ffprobe's MPEG-4 parser reads the key flag off frames
      // whose headers it lacks, and for some encodes its flags differ from the stored ones.
      const bool probedKey = stripped == tracks.strippedBytes.end();
      if (probedKey) {
        EXPECT_EQ(frame.SyncPoint(), packet.key);
      }
    }
  }
  EXPECT_GT(unlaced, 0u);
  RecordProperty("laced", static_cast<int>(laced));
}

TEST_P(RealFiles, SeekStartsAtAKeyframeAndContinuesTheWalk) {
  const RealFileCase& c = GetParam();
  if (!sourcesMade) GTEST_SKIP() << "ffmpeg cannot make the source files here";
  const std::string out = dir + "/" + c.name + ".seek." + c.extension;
  if (const std::string reason = MakeCaseFile(c, dir, out); !reason.empty()) GTEST_SKIP() << reason;
  TrackInfo tracks;
  ASSERT_TRUE(ReadTracks(out, tracks));
  const Listing all = RunFrames(out);
  ASSERT_TRUE(all.ok);
  for (const char* seconds : {"0", "1.3", "2.5"}) {
    SCOPED_TRACE(seconds);
    const Listing sought = RunFrames(out, std::string("--seek ") + seconds);
    ASSERT_TRUE(sought.ok);
    ASSERT_FALSE(sought.frames.empty());
    // The first frame of the seek track is a sync point no later than the target.
    const double target = std::strtod(seconds, nullptr) * 1e9;
    bool seen = false;
    for (size_t i = 0; i < sought.frames.size() && !seen; ++i) {
      const FrameEntry& frame = sought.frames[i];
      if (frame.TrackNumber() != static_cast<uint32_t>(tracks.seekTrack)) continue;
      seen = true;
      EXPECT_TRUE(frame.SyncPoint());
      const double time = static_cast<double>(sought.clusters[i].timecode + frame.relativeTimecode) *
                          static_cast<double>(tracks.timecodeScale);
      if (target > 0) {
        EXPECT_LE(time, target);
      }
    }
    EXPECT_TRUE(seen);
    // From there on the walk is the file's own.
    size_t j = 0;
    while (j < all.frames.size() && all.frames[j].framePosition != sought.frames[0].framePosition) ++j;
    ASSERT_LT(j, all.frames.size());
    ASSERT_LE(j + sought.frames.size(), all.frames.size());
    for (size_t i = 0; i < sought.frames.size(); ++i) ASSERT_EQ(sought.frames[i], all.frames[j + i]) << i;
    EXPECT_EQ(j + sought.frames.size(), all.frames.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Muxers, RealFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RealFileCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vexa::test
