// What the pins deliver, decoded: for a real file of each codec that libavcodec decodes, the
// splitter's pin goes into a decoding renderer (libavcodec set up from the pin's media type
// alone), and the decoded frames must be ffmpeg's own decode of the same file, frame for frame
// (count and MD5), played from the start and after a seek.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "host/decoder/decoding_renderer.h"
#include "support/codec_probe.h"
#include "support/codec_track.h"
#include "support/graph_helpers.h"
#include "support/process.h"

using namespace vexa::test;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kVideo = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";
const std::string kAudio = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";
constexpr int64_t kSeekTarget = 11000000;  // 1.1 s, between the key frames of the video files

// H.264 in start-code form, which ffmpeg does not write to Matroska: the Annex B access units
// of an ffmpeg file in a file of our own, without CodecPrivate.
std::string MakeAvcStartCodeFile() {
  const std::string mkv =
      MakeFfmpegFile("decode_avc_lengths.mkv", kVideo + "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 0");
  if (mkv.empty()) return {};
  const std::string annexB =
      MakeFfmpegFile("decode_avc.h264", "-i '" + mkv + "' -c copy -bsf:v h264_mp4toannexb -f h264");
  if (annexB.empty()) return {};
  return WriteRunFile("decode_avc_startcodes.mkv",
                      MakeStartCodeFile("V_MPEG4/ISO/AVC", 176, 144, ProbePackets(annexB, true)));
}

// HEVC in start-code form the same way, from an ffmpeg file's Annex B access units (without
// B-frames: the frames of our file are stamped in the order they are stored).
std::string MakeHevcStartCodeFile() {
  const std::string mkv = MakeFfmpegFile(
      "decode_hevc_lengths.mkv",
      kVideo + "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:keyint=10:bframes=0");
  if (mkv.empty()) return {};
  const std::string annexB =
      MakeFfmpegFile("decode_hevc.h265", "-i '" + mkv + "' -c copy -bsf:v hevc_mp4toannexb -f hevc");
  if (annexB.empty()) return {};
  return WriteRunFile("decode_hevc_startcodes.mkv",
                      MakeStartCodeFile("V_MPEGH/ISO/HEVC", 176, 144, ProbePackets(annexB, true)));
}

// MPEG-1 layer I, which ffmpeg cannot encode: 32 kbit/s 48000 Hz mono frames of silence.
std::string MakeLayerIFile() {
  FixtureTrack track;
  track.number = 1;
  track.type = 2;
  track.codecId = "A_MPEG/L1";
  track.rate = 48000;
  track.channels = 1;
  std::vector<FixtureFrame> frames;
  for (int i = 0; i < 50; ++i) {
    Bytes frame(32, 0);
    frame[0] = 0xFF, frame[1] = 0xFF, frame[2] = 0x14, frame[3] = 0xC0;
    frames.push_back({1, frame, true});
  }
  return WriteRunFile("decode_layer1.mkv", MakeTrackFile({track}, frames));
}

// How a decode after a seek compares with ffmpeg's decode from the start.
enum class AfterSeek {
  kSameFrames,  // past the start-up frames, every frame's bytes are the same
  // The decoder carries a noise generator or dither from frame to frame, which a fresh start
  // never brings back into step: only each frame's time is compared.
  kTimesOnly,
};

struct DecodeCase {
  const char* name;
  std::string arguments;             // ffmpeg's arguments for the file (inputs and codec)
  const char* elementary = nullptr;  // made as this elementary stream, then put in Matroska by mkvmerge
  std::function<std::string()> make = nullptr;  // a file made another way
  // Frames after a seek that need what came before the seek point (an overlapping transform,
  // a bit reservoir) and so differ from the same frames decoded from the start.
  int startup = 0;
  AfterSeek afterSeek = AfterSeek::kSameFrames;
  // ffmpeg cuts the file's DiscardPadding off the last frame, which a media sample has no way
  // to carry: that frame is longer here.
  bool paddedEnd = false;
  const char* disabled = nullptr;  // why the case cannot pass yet
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

struct FfmpegFrame {
  int64_t pts = 0;  // in the time base
  int64_t duration = 0;
  std::string md5;
};
struct FfmpegDecode {
  int64_t tbNum = 1;
  int64_t tbDen = 1;
  std::vector<FfmpegFrame> frames;
  int64_t TimeOf(size_t i) const { return frames[i].pts * 10000000 * tbNum / tbDen; }  // 100 ns
};

// ffmpeg's decode of one stream of the file, each frame packed by encoder, as framemd5 lists it:
// every frame as decoded, video times in the file's own time base (not rounded to the frame
// rate), audio times and durations in samples.
FfmpegDecode FfmpegFrames(const std::string& path, int stream, bool video, const std::string& encoder) {
  FfmpegDecode out;
  const std::string codec =
      video ? "-c:v " + encoder + " -fps_mode passthrough -enc_time_base -1" : "-c:a " + encoder;
  const std::optional<std::string> text =
      RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + std::to_string(stream) + " " + codec +
                 " -f framemd5 - 2>/dev/null");
  if (!text) return out;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    long long num = 0, den = 0;
    if (std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &num, &den) == 2) {
      out.tbNum = num;
      out.tbDen = den;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    long long index = 0, dts = 0, pts = 0, duration = 0, size = 0;
    char md5[64] = {};
    if (std::sscanf(line.c_str(), "%lld, %lld, %lld, %lld, %lld, %63s", &index, &dts, &pts, &duration, &size,
                    md5) == 6)
      out.frames.push_back({pts, duration, md5});
  }
  return out;
}

// The splitter on the file, a decoding renderer on each pin, played from start (100 ns).
struct OurDecode {
  HRESULT connect = E_FAIL;
  std::string refusal;
  bool video = false;
  DecodeReport report;
};
std::vector<OurDecode> DecodeEveryPin(const std::string& path, std::optional<int64_t> start) {
  SplitterOnFile s;
  StandardGraph g;
  ComPtr<AsyncFileSource> file;
  if (FAILED(AsyncFileSource::CreateFromFile(path.c_str(), &file)) ||
      FAILED(AddSourceAndFilter(file->Reader(), s.BaseFilter(), &g)) || FAILED(ConnectSourceToFilter(&g)) ||
      FAILED(EnableEveryStream(s.BaseFilter()))) {
    ADD_FAILURE() << "the splitter does not take " << path;
    return {};
  }
  std::vector<ComPtr<DecodingRenderer>> decoders;
  AddRenderers(&g, nullptr, nullptr, [&decoders](size_t) {
    decoders.push_back(DecodingRenderer::Create());
    return ComPtr<RecordingRenderer>(decoders.back().Get());
  });
  std::vector<OurDecode> out(decoders.size());
  for (size_t i = 0; i < decoders.size(); ++i) {
    out[i].connect = g.rendererConnects[i];
    out[i].refusal = decoders[i]->Refusal();
    out[i].video = decoders[i]->ConnectionType().majortype == MEDIATYPE_Video;
  }
  if (start) {
    LONGLONG current = *start;
    LONGLONG stop = 0;
    EXPECT_EQ(
        g.graph->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning),
        S_OK);
  }
  EXPECT_EQ(RunToCompletion(g.graph, kWaitMs), S_OK);
  g.graph->Stop();
  for (size_t i = 0; i < decoders.size(); ++i) out[i].report = decoders[i]->Report();
  return out;
}

// Frame times on either side agree to 2 ms: Matroska's millisecond times put short frames a
// fraction of a millisecond off ffmpeg's sample counts.
constexpr double kTimeSlack = 20000.0;

// Played from the start, the decoder gives ffmpeg's frames, with their times.
void ExpectFramesFromTheStart(const DecodeReport& report, const FfmpegDecode& theirs, const DecodeCase& c) {
  ASSERT_EQ(report.frames.size(), theirs.frames.size());
  for (size_t i = 0; i < report.frames.size(); ++i) {
    const vexa::DecodedFrame& frame = report.frames[i];
    ASSERT_TRUE(frame.time.has_value()) << "frame " << i;
    EXPECT_NEAR(static_cast<double>(*frame.time), static_cast<double>(theirs.TimeOf(i)), kTimeSlack)
        << "frame " << i;
    if (c.paddedEnd && i + 1 == report.frames.size()) {
      EXPECT_GT(frame.samples, theirs.frames[i].duration) << "the last frame";
      continue;
    }
    EXPECT_EQ(frame.md5, theirs.frames[i].md5) << "frame " << i;
  }
}

// After a seek the decoder starts afresh at the key frame before the target: past its
// start-up, each frame is ffmpeg's frame of the same time, to the end.
void ExpectFramesAfterTheSeek(const DecodeReport& report, const FfmpegDecode& theirs, const DecodeCase& c) {
  const std::vector<vexa::DecodedFrame>& after = report.frames;
  const auto startup = static_cast<size_t>(c.startup);
  const bool sameFrames = c.afterSeek == AfterSeek::kSameFrames;
  EXPECT_LE(report.errors, startup);
  ASSERT_GT(after.size(), startup);
  const vexa::DecodedFrame& first = after[startup];
  ASSERT_TRUE(first.time.has_value());
  EXPECT_LT(*first.time, kSeekTarget + 2000000) << "delivery began well after the target";
  size_t at = theirs.frames.size();
  double nearest = kTimeSlack;
  for (size_t j = 0; j < theirs.frames.size(); ++j) {
    const double distance = std::abs(static_cast<double>(theirs.TimeOf(j) - *first.time));
    if ((!sameFrames || theirs.frames[j].md5 == first.md5) && distance <= nearest) {
      nearest = distance;
      at = j;
    }
  }
  ASSERT_LT(at, theirs.frames.size())
      << "the first frame after the seek, at " << *first.time << ", is none of ffmpeg's near that time";
  ASSERT_EQ(after.size() - startup, theirs.frames.size() - at);
  for (size_t i = startup; i < after.size(); ++i, ++at) {
    ASSERT_TRUE(after[i].time.has_value()) << "frame " << i << " after the seek";
    EXPECT_NEAR(static_cast<double>(*after[i].time), static_cast<double>(theirs.TimeOf(at)), kTimeSlack)
        << "frame " << i << " after the seek";
    if (sameFrames && !(c.paddedEnd && at + 1 == theirs.frames.size())) {
      EXPECT_EQ(after[i].md5, theirs.frames[at].md5) << "frame " << i << " after the seek";
    }
  }
}

class DecodeRealFiles : public testing::TestWithParam<DecodeCase> {
 protected:
  void SetUp() override {
    const DecodeCase& c = GetParam();
    if (c.disabled != nullptr) GTEST_SKIP() << c.disabled;
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
    const std::string name = std::string("decode_") + c.name + ".mkv";
    if (c.make) {
      path = c.make();
    } else if (c.elementary != nullptr) {
      path = MakeRemuxedFile(name, c.arguments, c.elementary);
    } else {
      path = MakeFfmpegFile(name, c.arguments);
    }
    if (path.empty()) GTEST_SKIP() << "this ffmpeg cannot make " << c.name;
  }
  std::string path;
};

TEST_P(DecodeRealFiles, FramesAreFfmpegsFromTheStartAndAfterASeek) {
  const DecodeCase& c = GetParam();
  Watchdog watchdog(c.name, kWatchdogLimit);
  const std::vector<OurDecode> ours = DecodeEveryPin(path, std::nullopt);
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(ours[0].connect, S_OK) << ours[0].refusal;
  const DecodeReport& report = ours[0].report;
  ASSERT_TRUE(report.failure.empty()) << report.failure;
  ASSERT_FALSE(report.packedEncoder.empty()) << "no frame decoded, or a sample format ffmpeg packs otherwise";
  EXPECT_EQ(report.errors, 0u);
  const FfmpegDecode theirs = FfmpegFrames(path, 0, ours[0].video, report.packedEncoder);
  ASSERT_FALSE(theirs.frames.empty());
  ExpectFramesFromTheStart(report, theirs, c);

  const std::vector<OurDecode> sought = DecodeEveryPin(path, kSeekTarget);
  ASSERT_EQ(sought.size(), 1u);
  ASSERT_EQ(sought[0].connect, S_OK);
  ExpectFramesAfterTheSeek(sought[0].report, theirs, c);
  std::printf("%s: %s %s, %zu frames (ffmpeg %zu), %llu errors; from %.1f s %zu frames, %llu errors\n",
              c.name, report.codec.c_str(), report.frameFormat.c_str(), report.frames.size(),
              theirs.frames.size(), static_cast<unsigned long long>(report.errors), kSeekTarget / 1e7,
              sought[0].report.frames.size(), static_cast<unsigned long long>(sought[0].report.errors));
}

// The everyday file: ffmpeg's H.264 with B-frames, AAC and AC-3, remuxed by mkvmerge (which
// puts audio ahead of the first video key frame). Every pin decodes to ffmpeg's frames.
TEST(DecodeRealFile, MkvmergeRemuxOfH264WithBFramesAacAndAc3) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("mkvmerge")) GTEST_SKIP() << "needs ffmpeg and mkvmerge";
  Watchdog watchdog("the remux", kWatchdogLimit);
  const std::string path =
      MakeRemuxedFile("decode_everyday.mkv",
                      kVideo + kAudio + kAudio +
                          "-map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -g 10 -bf 3 "
                          "-c:a:0 aac -c:a:1 ac3",
                      "decode_everyday_ffmpeg.mkv");
  if (path.empty()) GTEST_SKIP() << "this ffmpeg or mkvmerge cannot make the file";
  const DecodeCase cases[] = {
      {"h264", ""},
      {"aac", "", nullptr, nullptr, 0, AfterSeek::kTimesOnly},
      {"ac3", "", nullptr, nullptr, 0, AfterSeek::kTimesOnly},
  };
  const std::vector<OurDecode> ours = DecodeEveryPin(path, std::nullopt);
  const std::vector<OurDecode> sought = DecodeEveryPin(path, kSeekTarget);
  ASSERT_EQ(ours.size(), 3u);
  ASSERT_EQ(sought.size(), 3u);
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(ours[i].connect, S_OK) << ours[i].refusal;
    EXPECT_EQ(ours[i].report.codec, cases[i].name);
    EXPECT_EQ(ours[i].report.errors, 0u);
    const FfmpegDecode theirs =
        FfmpegFrames(path, static_cast<int>(i), ours[i].video, ours[i].report.packedEncoder);
    ExpectFramesFromTheStart(ours[i].report, theirs, cases[i]);
    ExpectFramesAfterTheSeek(sought[i].report, theirs, cases[i]);
  }
}

const DecodeCase kCases[] = {
    {"h264", kVideo + "-c:v libx264 -pix_fmt yuv420p -g 10"},
    {"h264_startcodes", "", nullptr, MakeAvcStartCodeFile},
    {"mpeg1video", kVideo + "-c:v mpeg1video -g 10"},
    {"mpeg2video", kVideo + "-c:v mpeg2video -g 10"},
    {"mpeg2video_mkvmerge", kVideo + "-c:v mpeg2video -g 10 -f mpeg2video", "decode_mpeg2.m2v"},
    {"mpeg4", kVideo + "-c:v mpeg4 -g 10"},
    {"msmpeg4v3", kVideo + "-c:v msmpeg4v3 -g 10"},
    {"mjpeg", kVideo + "-c:v mjpeg"},
    {"vp8", kVideo + "-c:v libvpx -g 10"},
    {"theora", kVideo + "-c:v libtheora -g 10"},
    {"rawvideo", kVideo + "-c:v rawvideo -pix_fmt yuv420p"},
    {"mp1", "", nullptr, MakeLayerIFile, 0, AfterSeek::kTimesOnly},
    {"mp2", kAudio + "-c:a mp2", nullptr, nullptr, 0, AfterSeek::kTimesOnly},
    {"mp3", kAudio + "-c:a libmp3lame", nullptr, nullptr, 4, AfterSeek::kSameFrames, true},
    {"aac", kAudio + "-c:a aac", nullptr, nullptr, 0, AfterSeek::kTimesOnly},
    {"ac3", kAudio + "-c:a ac3", nullptr, nullptr, 0, AfterSeek::kTimesOnly},
    {"dts", kAudio + "-ac 2 -c:a dca -strict -2", nullptr, nullptr, 1},
    {"truehd", kAudio + "-c:a truehd -strict -2"},
    {"flac", kAudio + "-c:a flac"},
    {"vorbis", kAudio + "-c:a libvorbis"},
    {"pcm_s16le", kAudio + "-c:a pcm_s16le"},
    {"pcm_s16be", kAudio + "-c:a pcm_s16be"},
    {"pcm_f32le", kAudio + "-c:a pcm_f32le"},
    {"adpcm_ms", kAudio + "-c:a adpcm_ms"},
    {"pcm_alaw", kAudio + "-c:a pcm_alaw"},
    {"tta", kAudio + "-c:a tta"},
    {"wavpack", kAudio + "-c:a wavpack"},
    {"vp9", kVideo + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 10"},
    {"av1", kVideo + "-c:v libaom-av1 -cpu-used 8 -g 10"},
    {"hevc", kVideo + "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:keyint=10"},
    {"hevc_startcodes", "", nullptr, MakeHevcStartCodeFile},
    // After a seek the four 20-ms frames of the track's 80-ms SeekPreRoll come first; the
    // decoder's state then is close to, not the same as, a decode from the start.
    {"opus", kAudio + "-c:a libopus", nullptr, nullptr, 4, AfterSeek::kTimesOnly, true},
    {"eac3", kAudio + "-c:a eac3", nullptr, nullptr, 0, AfterSeek::kTimesOnly},
    {"alac", kAudio + "-c:a alac"},
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, DecodeRealFiles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DecodeCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
