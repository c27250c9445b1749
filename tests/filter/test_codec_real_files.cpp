// Conformance on real files made by ffmpeg at test time, one codec per file: the CodecID that
// mkvinfo reads, the pin the splitter builds for it, the media type against what ffprobe reports
// of the stream (frame size, sample rate, channels, the set-up bytes), and a play-through of the
// host graph whose samples must be ffprobe's packets, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/codec_guids.h"
#include "codecs/format_input.h"
#include "host/md5.h"
#include "support/codec_probe.h"
#include "support/graph_helpers.h"
#include "support/mkvinfo_tree.h"
#include "support/process.h"

using namespace vexa::test;
using Bytes = std::vector<uint8_t>;

namespace {

// Both sources last one second: 25 frames of video, or 48000 sine samples. The trailing space lets
// a row append its encoder options directly. The two strings must stay above kCases, because
// objects at namespace scope are initialized in order of definition within a file and kCases
// concatenates them.
const std::string kVideo = "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 ";
const std::string kAudio = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";

// Chooses the branch of the set-up check in MediaTypeAgreesWithFfprobe. kAvc and kHevc share one
// branch and differ only in where the expected NAL length size comes from.
enum class Setup { kNone, kContained, kAvc, kHevc, kVorbis, kAlac };

// The older rows fill this struct by position and the newer ones by designated initializers. Both
// forms depend on the order of the members, so a new member belongs at the end with a default.
struct RealCase {
  const char* name;
  std::string arguments;
  const char* codecId;
  GUID subtype;
  GUID format;
  Setup setup = Setup::kContained;
  // When false, the play-through skips the length and MD5 of each sample but still checks the
  // number of samples and the sync points.
  bool compareBytes = true;          // ffmpeg rebuilds WavPack block headers in its packets
  const char* elementary = nullptr;  // made as this elementary stream, then put in Matroska by mkvmerge
  size_t swappedWidth = 0;           // big-endian PCM: samples of this many bytes arrive reversed
  const char* container = ".mkv";    // or ".webm"
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const RealCase& c, std::ostream* out) { *out << c.name; }

// An offset past the end gives 0, so a format block that is too short shows up as a wrong value
// and not as a read out of bounds. The bytes 80 BB 00 00 give 0xBB80, which is 48000. The top byte
// is widened to unsigned first, since shifting it as an int could reach the sign bit.
uint32_t Le32(const CMediaType& mt, size_t at) {
  if (at + 4 > mt.cbFormat) return 0;
  const BYTE* p = mt.pbFormat + at;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Same bounds rule as Le32: the bytes 02 00 give 2, and an offset with fewer than two bytes left
// gives 0.
uint32_t Le16(const CMediaType& mt, size_t at) {
  if (at + 2 > mt.cbFormat) return 0;
  return mt.pbFormat[at] | mt.pbFormat[at + 1] << 8;
}

// Where the bitmap header sits in each video format block.
size_t BitmapOffset(const GUID& format) {
  // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so both formats keep the bitmap header at the
  // same offset, 72.
  if (format == FORMAT_VideoInfo2 || format == FORMAT_MPEG2Video)
    return offsetof(VIDEOINFOHEADER2, bmiHeader);
  // FORMAT_MPEGVideo lands here as well, because MPEG1VIDEOINFO begins with a plain
  // VIDEOINFOHEADER. The bitmap header is then at 48.
  return offsetof(VIDEOINFOHEADER, bmiHeader);
}

// SetUp makes and probes the file of the row, and the test bodies work from path and streams. A
// skip or a fatal failure in SetUp keeps the body from running, so the bodies may use streams[0]
// without checking it.
class CodecRealFiles : public testing::TestWithParam<RealCase> {
 protected:
  void SetUp() override {
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
    const std::string name = std::string(GetParam().name) + GetParam().container;
    path = GetParam().elementary == nullptr
                ? MakeFfmpegFile(name, GetParam().arguments)
                : MakeRemuxedFile(name, GetParam().arguments, GetParam().elementary);
    // An empty path means the file could not be made. Encoders such as libx265 are optional in an
    // ffmpeg build, so the row is skipped and not failed.
    if (path.empty()) GTEST_SKIP() << "this ffmpeg cannot make " << GetParam().name;
    streams = ProbeStreams(path);
    // Both tests rely on a single stream: one probe entry, one pin and one renderer.
    ASSERT_EQ(streams.size(), 1u);
  }
  std::string path;
  std::vector<ProbeStream> streams;
};

TEST_P(CodecRealFiles, MediaTypeAgreesWithFfprobe) {
  const RealCase& c = GetParam();
  // Without mkvinfo only this cross-check drops out; the rest of the test compares against ffprobe
  // and the row.
  if (HaveProgram("mkvinfo")) {
    EXPECT_EQ(MkvinfoCodecIds(path), std::vector<std::string>{c.codecId});
  }

  SplitterOnFile s;
  ASSERT_EQ(s.Connect(path), S_OK);
  ASSERT_EQ(s.PinCount(), 1);
  EXPECT_EQ(s.PinName(0), c.codecId);
  CMediaType mt;
  ASSERT_EQ(s.OfferedType(0, &mt), S_OK);
  EXPECT_EQ(s.Pin(0).CheckMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, c.subtype);
  EXPECT_EQ(mt.formattype, c.format);
  const ProbeStream& probe = streams[0];

  if (probe.codecType == "video") {
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    const size_t bmi = BitmapOffset(mt.formattype);
    // In a BITMAPINFOHEADER the width is at byte 4 and the height at byte 8. The cast back to int
    // keeps the sign, so a negative, top-down height would not match ffprobe's.
    EXPECT_EQ(static_cast<int>(Le32(mt, bmi + 4)), probe.width);
    EXPECT_EQ(static_cast<int>(Le32(mt, bmi + 8)), probe.height);
  } else {
    EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
    // The sample rate is at byte 4 in both audio layouts, but the channel count moves:
    // VORBISFORMAT2 starts with it as 32 bits, while WAVEFORMATEX has it as 16 bits after the
    // format tag.
    const bool vorbis = mt.formattype == FORMAT_VorbisFormat2;
    EXPECT_EQ(static_cast<int>(Le32(mt, 4)), probe.sampleRate);
    EXPECT_EQ(static_cast<int>(vorbis ? Le32(mt, 0) : Le16(mt, 2)), probe.channels);
  }

  switch (c.setup) {
    case Setup::kNone:
      break;
    case Setup::kContained:
      // ffprobe's set-up bytes travel inside the format block.
      EXPECT_TRUE(ContainsRun(mt.pbFormat, mt.cbFormat, probe.extradata))
          << probe.extradata.size() << " bytes";
      break;
    case Setup::kAvc:
    case Setup::kHevc: {
      const size_t area = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
      const uint32_t length = Le32(mt, offsetof(MPEG2VIDEOINFO, cbSequenceHeader));
      // Two empty parameter sets would already take 4 bytes of length prefixes, so anything up to
      // that carries no real set.
      ASSERT_GT(length, 4u);
      // Each length-prefixed parameter set stands in the configuration record as well.
      for (size_t at = area; at + 2 <= area + length;) {
        // The length is big-endian, and the two prefix bytes are counted in: a prefix of 00 04
        // gives a run of 6. The record stores the same 16-bit length before each set, so the
        // prefix takes part in the comparison too.
        const size_t set = 2 + (mt.pbFormat[at] << 8 | mt.pbFormat[at + 1]);
        // Must stop the test before the run is copied, or a bad length would read beyond the
        // sequence header area.
        ASSERT_LE(at + set, area + length);
        EXPECT_TRUE(ContainsRun(probe.extradata.data(), probe.extradata.size(),
                                Bytes(mt.pbFormat + at, mt.pbFormat + at + set)));
        at += set;
      }
      EXPECT_EQ(static_cast<int>(Le32(mt, offsetof(MPEG2VIDEOINFO, dwLevel))), probe.level);
      // ffprobe names the length size of AVC; HEVC's is in its record (lengthSizeMinusOne).
      const int lengthSize = c.setup == Setup::kAvc     ? probe.nalLengthSize
                             : probe.extradata.size() > 21 ? (probe.extradata[21] & 3) + 1
                                                           : 0;
      // dwFlags carries the size of the length field before each NAL unit. For HEVC it is the low
      // two bits of byte 21 plus one: 0x0F gives 3 + 1 = 4. A record too short to have that byte
      // gives 0.
      EXPECT_EQ(static_cast<int>(Le32(mt, offsetof(MPEG2VIDEOINFO, dwFlags))), lengthSize);
      break;
    }
    case Setup::kAlac: {
      // ffmpeg puts the 12-byte header of an 'alac' atom before the magic cookie Matroska
      // stores; the cookie alone ends the format block.
      constexpr size_t kAtomHeader = 12;
      // Guards the unsigned subtraction below. With 36 bytes of extradata the cookie is 24 bytes,
      // and the format block needs at least 18 + 24 = 42.
      ASSERT_GT(probe.extradata.size(), kAtomHeader);
      const size_t cookie = probe.extradata.size() - kAtomHeader;
      ASSERT_GE(mt.cbFormat, 18 + cookie);
      // cbSize, at byte 16 of WAVEFORMATEX, must count the cookie and nothing else.
      EXPECT_EQ(Le16(mt, 16), cookie);
      EXPECT_TRUE(std::equal(mt.pbFormat + mt.cbFormat - cookie, mt.pbFormat + mt.cbFormat,
                             probe.extradata.begin() + kAtomHeader));
      break;
    }
    case Setup::kVorbis: {
      // The three packets, back to back, end the Xiph-laced set-up.
      const size_t packets = Le32(mt, 12) + Le32(mt, 16) + Le32(mt, 20);
      ASSERT_EQ(mt.cbFormat, 24 + packets);
      ASSERT_GE(probe.extradata.size(), packets);
      EXPECT_TRUE(std::equal(mt.pbFormat + 24, mt.pbFormat + mt.cbFormat, probe.extradata.end() - packets));
      break;
    }
  }
}

TEST_P(CodecRealFiles, PlaysTheFilesPacketsThroughTheGraph) {
  const RealCase& c = GetParam();
  std::vector<ProbePacket> packets = ProbePackets(path, c.swappedWidth != 0);
  // Without this, a file with no packets and a graph that delivers nothing would agree and pass.
  ASSERT_FALSE(packets.empty());
  // Big-endian PCM goes downstream as the little-endian samples its media type says.
  for (ProbePacket& packet : packets) {
    if (c.swappedWidth == 0) break;
    // Reverses each sample in place: with a width of 3, the bytes 01 02 03 become 03 02 01. An
    // incomplete sample at the end of a packet stays as it is.
    for (size_t at = 0; at + c.swappedWidth <= packet.data.size(); at += c.swappedWidth)
      std::reverse(packet.data.begin() + static_cast<std::ptrdiff_t>(at),
                   packet.data.begin() + static_cast<std::ptrdiff_t>(at + c.swappedWidth));
    // The probed MD5 belongs to the big-endian bytes, so it has to be taken again after the swap.
    // The packet size does not change.
    packet.md5 = vexa::Md5::HexOf(packet.data.data(), packet.data.size());
  }

  // Declared before the graph, so the graph is destroyed first, while the splitter it uses still
  // exists.
  SplitterOnFile s;
  StandardGraph g;
  ASSERT_EQ(BuildStandardGraphFromFile(path, s.BaseFilter(), &g), S_OK);
  ASSERT_EQ(g.rendererConnects.size(), 1u);
  ASSERT_EQ(g.rendererConnects[0], S_OK);
  LONG code = 0;
  const HRESULT completed = RunToCompletion(g.graph, 30000, &code);
  // Stops the graph before the result is asserted, so a run that failed or timed out does not
  // leave it running when the test returns.
  g.graph->Stop();
  ASSERT_EQ(completed, S_OK);

  // Audio pins ask for 64 buffers, video pins for 10, each of the type's sample size.
  const CMediaType connection = g.Renderer(0).ConnectionType();
  ComPtr<IMemAllocator> allocator = g.Renderer(0).NotifiedAllocator();
  ASSERT_NE(allocator.Get(), nullptr);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(allocator->GetProperties(&props), S_OK);
  // These are lower bounds, since an allocator may grant more than was requested.
  EXPECT_GE(props.cBuffers, connection.majortype == MEDIATYPE_Audio ? 64 : 10);
  EXPECT_GE(static_cast<ULONG>(props.cbBuffer), connection.lSampleSize);

  const std::vector<RenderedSample> samples = g.Renderer(0).Samples();
  // Has to be fatal, because the loop uses one index for both lists.
  ASSERT_EQ(samples.size(), packets.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    if (c.compareBytes) {
      EXPECT_EQ(samples[i].length, packets[i].size) << i;
      EXPECT_EQ(samples[i].md5, packets[i].md5) << i;
    }
    // Checked in one direction only: a key packet must arrive as a sync point, but a sync point on
    // another packet is not an error.
    if (packets[i].key) {
      EXPECT_TRUE(samples[i].syncPoint) << i;
    }
  }
}

// A row that leaves out the set-up kind gets kContained. Positional rows must spell out the
// defaults before a later member, as pcm_s16be does to reach its sample width of 2. The MPEG-2
// pair shows the format depending on CodecPrivate: VideoInfo2 without it, MPEG2Video with the
// sequence header. The option -strict -2 admits encoders that ffmpeg marks as experimental.
const RealCase kCases[] = {
    {"h264", kVideo + "-c:v libx264 -pix_fmt yuv420p", "V_MPEG4/ISO/AVC", FourCCSubtype(FourCC("AVC1")),
     FORMAT_MPEG2Video, Setup::kAvc},
    {"mpeg4", kVideo + "-c:v mpeg4", "V_MPEG4/ISO/ASP", FourCCSubtype(FourCC("MP4V")), FORMAT_MPEG2Video},
    {"msmpeg4v3", kVideo + "-c:v msmpeg4v3", "V_MPEG4/MS/V3", FourCCSubtype(FourCC("MP43")),
     FORMAT_MPEG2Video},
    // ffmpeg writes MPEG-1 and MPEG-2 video without CodecPrivate; mkvmerge puts the sequence
    // header there.
    {"mpeg1video", kVideo + "-c:v mpeg1video", "V_MPEG1", MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo,
     Setup::kNone},
    {"mpeg2video", kVideo + "-c:v mpeg2video", "V_MPEG2", MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_VideoInfo2,
     Setup::kNone},
    {"mpeg1video_mkvmerge", kVideo + "-c:v mpeg1video -f mpeg1video", "V_MPEG1", MEDIASUBTYPE_MPEG1Payload,
     FORMAT_MPEGVideo, Setup::kContained, true, "mpeg1.m1v"},
    {"mpeg2video_mkvmerge", kVideo + "-c:v mpeg2video -f mpeg2video", "V_MPEG2", MEDIASUBTYPE_MPEG2_VIDEO,
     FORMAT_MPEG2Video, Setup::kContained, true, "mpeg2.m2v"},
    {"vp8", kVideo + "-c:v libvpx", "V_VP8", FourCCSubtype(FourCC("VP80")), FORMAT_VideoInfo, Setup::kNone},
    {"theora", kVideo + "-c:v libtheora", "V_THEORA", FourCCSubtype(FourCC("theo")), FORMAT_VideoInfo},
    {"mjpeg", kVideo + "-c:v mjpeg", "V_MJPEG", FourCCSubtype(FourCC("MJPG")), FORMAT_VideoInfo},
    {"rawvideo", kVideo + "-c:v rawvideo -pix_fmt yuv420p", "V_UNCOMPRESSED", FourCCSubtype(FourCC("I420")),
     FORMAT_VideoInfo},
    {"wmv2", kVideo + "-c:v wmv2", "V_MS/VFW/FOURCC", FourCCSubtype(FourCC("WMV2")), FORMAT_VideoInfo},
    {"mp3", kAudio + "-c:a libmp3lame", "A_MPEG/L3", MEDIASUBTYPE_MP3, FORMAT_WaveFormatEx},
    {"mp2", kAudio + "-c:a mp2", "A_MPEG/L2", FourCCSubtype(0x50), FORMAT_WaveFormatEx},
    {"pcm_s16le", kAudio + "-c:a pcm_s16le", "A_PCM/INT/LIT", MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx},
    {"pcm_s16be", kAudio + "-c:a pcm_s16be", "A_PCM/INT/BIG", MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
     Setup::kContained, true, nullptr, 2},
    {"pcm_s24be", kAudio + "-c:a pcm_s24be", "A_PCM/INT/BIG", MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
     Setup::kContained, true, nullptr, 3},
    {"pcm_s32be", kAudio + "-c:a pcm_s32be", "A_PCM/INT/BIG", MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
     Setup::kContained, true, nullptr, 4},
    {"pcm_f32le", kAudio + "-c:a pcm_f32le", "A_PCM/FLOAT/IEEE", MEDIASUBTYPE_IEEE_FLOAT,
     FORMAT_WaveFormatEx},
    {"aac", kAudio + "-c:a aac", "A_AAC", FourCCSubtype(0xFF), FORMAT_WaveFormatEx},
    {"ac3", kAudio + "-c:a ac3", "A_AC3", FourCCSubtype(0x2000), FORMAT_WaveFormatEx},
    {"dts", kAudio + "-ac 2 -c:a dca -strict -2", "A_DTS", FourCCSubtype(0x2001), FORMAT_WaveFormatEx},
    {"truehd", kAudio + "-c:a truehd -strict -2", "A_TRUEHD", MEDIASUBTYPE_DOLBY_TRUEHD, FORMAT_WaveFormatEx},
    {"flac", kAudio + "-c:a flac", "A_FLAC", MEDIASUBTYPE_FLAC_FRAMED, FORMAT_WaveFormatEx},
    {"vorbis", kAudio + "-c:a libvorbis", "A_VORBIS", MEDIASUBTYPE_Vorbis2, FORMAT_VorbisFormat2,
     Setup::kVorbis},
    {"tta", kAudio + "-c:a tta", "A_TTA1", FourCCSubtype(0x77A1), FORMAT_WaveFormatEx, Setup::kNone},
    {"wavpack", kAudio + "-c:a wavpack", "A_WAVPACK4", FourCCSubtype(0x5756), FORMAT_WaveFormatEx,
     Setup::kContained, false},
    {"adpcm_ms", kAudio + "-c:a adpcm_ms", "A_MS/ACM", FourCCSubtype(2), FORMAT_WaveFormatEx},
    {"pcm_alaw", kAudio + "-c:a pcm_alaw", "A_MS/ACM", FourCCSubtype(6), FORMAT_WaveFormatEx},
    // The codecs of the newer rows, in WebM where WebM allows them.
    {.name = "vp9",
     .arguments = kVideo + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8",
     .codecId = "V_VP9",
     .subtype = MEDIASUBTYPE_VP90,
     .format = FORMAT_VideoInfo2},
    {.name = "vp9_webm",
     .arguments = kVideo + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8",
     .codecId = "V_VP9",
     .subtype = MEDIASUBTYPE_VP90,
     .format = FORMAT_VideoInfo2,
     .container = ".webm"},
    {.name = "av1_aom",
     .arguments = kVideo + "-c:v libaom-av1 -cpu-used 8",
     .codecId = "V_AV1",
     .subtype = MEDIASUBTYPE_AV01,
     .format = FORMAT_VideoInfo2},
    {.name = "av1_svt_webm",
     .arguments = kVideo + "-c:v libsvtav1 -svtav1-params loglevel=0",
     .codecId = "V_AV1",
     .subtype = MEDIASUBTYPE_AV01,
     .format = FORMAT_VideoInfo2,
     .container = ".webm"},
    {.name = "hevc",
     .arguments = kVideo + "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error",
     .codecId = "V_MPEGH/ISO/HEVC",
     .subtype = MEDIASUBTYPE_HEVC,
     .format = FORMAT_MPEG2Video,
     .setup = Setup::kHevc},
    {.name = "opus",
     .arguments = kAudio + "-ac 2 -c:a libopus",
     .codecId = "A_OPUS",
     .subtype = MEDIASUBTYPE_OPUS,
     .format = FORMAT_WaveFormatEx},
    {.name = "opus_webm",
     .arguments = kAudio + "-c:a libopus",
     .codecId = "A_OPUS",
     .subtype = MEDIASUBTYPE_OPUS,
     .format = FORMAT_WaveFormatEx,
     .container = ".webm"},
    {.name = "eac3",
     .arguments = kAudio + "-ac 2 -c:a eac3",
     .codecId = "A_EAC3",
     .subtype = MEDIASUBTYPE_DOLBY_DDPLUS,
     .format = FORMAT_WaveFormatEx,
     .setup = Setup::kNone},
    {.name = "alac",
     .arguments = kAudio + "-c:a alac",
     .codecId = "A_ALAC",
     .subtype = MEDIASUBTYPE_ALAC,
     .format = FORMAT_WaveFormatEx,
     .setup = Setup::kAlac},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores. It also names the generated file.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, CodecRealFiles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RealCase>& p) { return std::string(p.param.name); });

}  // namespace
