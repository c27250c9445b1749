// What ffmpeg cannot write, built with the EBML writer around real payloads: AVC in start-code
// form (an Annex B stream from ffmpeg), AAC without CodecPrivate (ffmpeg's AAC frames), MPEG
// audio layer I (frames that ffprobe confirms), VC-1 (whose type the pin offers and accepts
// alone), and zlib-compressed tracks with good and hostile frames. Each file goes through the
// splitter's pins and, where it streams, the host graph.
#include <gtest/gtest.h>

#include <set>

#include "filter/codec_pins.h"
#include "demux/content_encoding.h"
#include "host/md5.h"
#include "support/codec_probe.h"
#include "support/codec_track.h"
#include "support/ebml_writer.h"
#include "support/frame_bytes.h"
#include "support/graph_helpers.h"
#include "support/mkvinfo_tree.h"
#include "support/process.h"

using namespace vexa::test;
using Bytes = std::vector<uint8_t>;

namespace {

bool HaveTools() { return HaveProgram("ffmpeg") && HaveProgram("ffprobe"); }

std::string Md5(const Bytes& b) { return vexa::Md5::HexOf(b.data(), b.size()); }

// Plays the file through the host graph; the samples of its one output pin.
std::vector<RenderedSample> Play(const std::string& path, CMediaType* connection = nullptr) {
  SplitterOnFile s;
  StandardGraph g;
  EXPECT_EQ(BuildStandardGraphFromFile(path, s.BaseFilter(), &g), S_OK);
  if (g.rendererConnects.size() != 1 || g.rendererConnects[0] != S_OK) {
    ADD_FAILURE() << "the output pin did not connect";
    return {};
  }
  LONG code = 0;
  const HRESULT completed = RunToCompletion(g.graph, 30000, &code);
  g.graph->Stop();
  EXPECT_EQ(completed, S_OK);
  if (connection != nullptr) *connection = g.Renderer(0).ConnectionType();
  return g.Renderer(0).Samples();
}

std::string WriteFile(const std::string& name, const Bytes& bytes) {
  const std::string path = RunDirectory() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

uint32_t Le32(const CMediaType& mt, size_t at) {
  const BYTE* p = mt.pbFormat + at;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The units of a length-prefixed AVC packet (4-byte lengths), each with its length in front.
std::vector<Bytes> LengthPrefixedUnits(const Bytes& packet) {
  std::vector<Bytes> units;
  for (size_t at = 0; at + 4 <= packet.size();) {
    const size_t length =
        static_cast<size_t>(packet[at]) << 24 | packet[at + 1] << 16 | packet[at + 2] << 8 | packet[at + 3];
    if (at + 4 + length > packet.size()) break;
    units.emplace_back(packet.begin() + static_cast<long>(at),
                       packet.begin() + static_cast<long>(at + 4 + length));
    at += 4 + length;
  }
  return units;
}

}  // namespace

TEST(CodecFixture, AvcInStartCodeFormIsCutIntoLengthPrefixedUnits) {
  if (!HaveTools()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  // The same H.264 stream twice: as ffmpeg stores it in Matroska (4-byte lengths), and as the
  // Annex B stream that ffmpeg's own conversion makes of it.
  const std::string mkv = MakeFfmpegFile(
      "avc_lengths.mkv",
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p -g 10");
  if (mkv.empty()) GTEST_SKIP() << "no libx264";
  const std::string annexB =
      MakeFfmpegFile("avc.h264", "-i '" + mkv + "' -c copy -bsf:v h264_mp4toannexb -f h264");
  ASSERT_FALSE(annexB.empty());
  const std::vector<ProbePacket> lengthPackets = ProbePackets(mkv, true);
  const std::vector<ProbePacket> startPackets = ProbePackets(annexB, true);
  ASSERT_EQ(lengthPackets.size(), startPackets.size());
  const std::vector<ProbeStream> streams = ProbeStreams(mkv);
  ASSERT_EQ(streams.size(), 1u);

  // A Matroska file of the Annex B access units, without CodecPrivate.
  const std::string path =
      WriteFile("avc_startcodes.mkv", MakeStartCodeFile("V_MPEG4/ISO/AVC", 176, 144, startPackets));

  SplitterOnFile s;
  ASSERT_EQ(s.Connect(path), S_OK);
  auto* pin = dynamic_cast<CNalUnitOutputPin*>(&s.Pin(0));
  ASSERT_NE(pin, nullptr);
  CMediaType mt;
  ASSERT_EQ(s.OfferedType(0, &mt), S_OK);
  EXPECT_TRUE(pin->StartCodeInput());
  EXPECT_EQ(Le32(mt, offsetof(MPEG2VIDEOINFO, dwFlags)), 4u);
  EXPECT_EQ(static_cast<int>(Le32(mt, offsetof(MPEG2VIDEOINFO, dwLevel))), streams[0].level);
  // The parameter sets are those of ffmpeg's configuration record.
  const uint32_t length = Le32(mt, offsetof(MPEG2VIDEOINFO, cbSequenceHeader));
  const BYTE* sets = mt.pbFormat + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  ASSERT_GT(length, 4u);
  const size_t spsLength = 2 + (sets[0] << 8 | sets[1]);
  ASSERT_LT(spsLength, length);
  EXPECT_TRUE(
      ContainsRun(streams[0].extradata.data(), streams[0].extradata.size(), Bytes(sets, sets + spsLength)));
  EXPECT_TRUE(ContainsRun(streams[0].extradata.data(), streams[0].extradata.size(),
                          Bytes(sets + spsLength, sets + length)));

  // Every NAL unit one sample with a 4-byte length: the units of the length-prefixed packets,
  // plus the SPS and PPS that the Annex B conversion put before each keyframe.
  std::vector<std::string> expected;
  std::vector<bool> expectedSync;
  for (size_t i = 0; i < lengthPackets.size(); ++i) {
    std::vector<Bytes> units = LengthPrefixedUnits(lengthPackets[i].data);
    const bool hasSets = !units.empty() && (units[0][4] & 0x1F) == 7;
    if (lengthPackets[i].key && !hasSets) {
      const Bytes sps(sets + 2, sets + spsLength);
      const Bytes pps(sets + spsLength + 2, sets + length);
      for (const Bytes* set : {&sps, &pps}) {
        Bytes unit = {0, 0, static_cast<uint8_t>(set->size() >> 8), static_cast<uint8_t>(set->size())};
        unit.insert(unit.end(), set->begin(), set->end());
        units.insert(units.begin() + (set == &sps ? 0 : 1), unit);
      }
      // mp4toannexb puts the sets after any SEI that leads the access unit: compare as sets.
    }
    for (const Bytes& unit : units) {
      expected.push_back(vexa::Md5::HexOf(unit.data(), unit.size()));
      expectedSync.push_back(lengthPackets[i].key);
    }
  }
  const std::vector<RenderedSample> samples = Play(path);
  ASSERT_EQ(samples.size(), expected.size());
  std::multiset<std::string> got, want;
  for (size_t i = 0; i < samples.size(); ++i) {
    got.insert(samples[i].md5);
    want.insert(expected[i]);
    EXPECT_EQ(samples[i].syncPoint, expectedSync[i]) << i;
  }
  EXPECT_EQ(got, want);
}

// Header stripping of the start code that begins every access unit: the pin cuts each frame
// with its stripped header put back, so that its first unit is neither lost nor the frame
// refused. ffprobe, which undoes the stripping itself, gives what the units must be.
TEST(CodecFixture, HeaderStrippedStartCodeFramesAreCutWhole) {
  if (!HaveTools()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string source = "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -pix_fmt yuv420p ";
  const struct {
    const char* codecId;
    const char* encoder;
    const char* annexB;
  } cases[] = {
      {"V_MPEG4/ISO/AVC", "-c:v libx264 -g 10", "h264_mp4toannexb -f h264"},
      {"V_MPEGH/ISO/HEVC", "-c:v libx265 -x265-params log-level=error:keyint=10:bframes=0",
       "hevc_mp4toannexb -f hevc"},
  };
  const Bytes startCode = {0, 0, 0, 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codecId);
    const std::string name = std::string(c.codecId).substr(2, 5) == "MPEG4" ? "avc" : "hevc";
    const std::string mkv = MakeFfmpegFile("stripped_" + name + "_lengths.mkv", source + c.encoder);
    if (mkv.empty()) GTEST_SKIP() << "no encoder for " << c.codecId;
    const std::string annexB =
        MakeFfmpegFile("stripped_" + name + ".annexb", "-i '" + mkv + "' -c copy -bsf:v " + c.annexB);
    ASSERT_FALSE(annexB.empty());
    // Every access unit behind 4-byte start codes, so that all of them share the stripped bytes.
    std::vector<ProbePacket> packets = ProbePackets(annexB, true);
    ASSERT_FALSE(packets.empty());
    FixtureTrack track;
    track.codecId = c.codecId;
    track.width = 176;
    track.height = 144;
    track.defaultDuration = 40000000;
    track.strippedHeader = startCode;
    std::vector<FixtureFrame> frames;
    std::vector<NalUnit> units;
    for (ProbePacket& p : packets) {
      ASSERT_TRUE(SplitStartCodeFrame(p.data.data(), p.data.size(), &units));
      Bytes frame;
      for (const NalUnit& u : units) {
        if (!frame.empty()) frame.insert(frame.end(), startCode.begin(), startCode.end());
        frame.insert(frame.end(), p.data.begin() + static_cast<long>(u.offset),
                     p.data.begin() + static_cast<long>(u.offset + u.length));
      }
      p.data = Concat({startCode, frame});
      frames.push_back({1, frame, p.key});
    }
    const std::string path = WriteFile("stripped_" + name + "_startcodes.mkv", MakeTrackFile({track}, frames));

    // ffprobe puts the stripped start code back: its packets are the whole access units.
    const std::vector<ProbePacket> probed = ProbePackets(path, true);
    ASSERT_EQ(probed.size(), packets.size());
    std::vector<std::string> expected;
    std::vector<bool> expectedSync;
    for (size_t i = 0; i < probed.size(); ++i) {
      ASSERT_EQ(probed[i].md5, Md5(packets[i].data)) << i;
      ASSERT_TRUE(SplitStartCodeFrame(probed[i].data.data(), probed[i].data.size(), &units));
      for (const NalUnit& u : units) {
        Bytes sample = {static_cast<uint8_t>(u.length >> 24), static_cast<uint8_t>(u.length >> 16),
                        static_cast<uint8_t>(u.length >> 8), static_cast<uint8_t>(u.length)};
        sample.insert(sample.end(), probed[i].data.begin() + static_cast<long>(u.offset),
                      probed[i].data.begin() + static_cast<long>(u.offset + u.length));
        expected.push_back(Md5(sample));
        expectedSync.push_back(probed[i].key);
      }
    }
    const std::vector<RenderedSample> samples = Play(path);
    std::vector<std::string> got;
    std::vector<bool> gotSync;
    for (const RenderedSample& sample : samples) {
      got.push_back(sample.md5);
      gotSync.push_back(sample.syncPoint);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(gotSync, expectedSync);
  }
}

TEST(CodecFixture, AacWithoutCodecPrivateGetsTheConfigFfmpegWrites) {
  if (!HaveTools()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  const std::string source = MakeFfmpegFile(
      "aac_source.mkv", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac");
  ASSERT_FALSE(source.empty());
  const std::vector<ProbeStream> streams = ProbeStreams(source);
  ASSERT_EQ(streams.size(), 1u);
  const std::vector<ProbePacket> packets = ProbePackets(source, true);
  ASSERT_FALSE(packets.empty());

  FixtureTrack track;
  track.type = 2;
  track.codecId = "A_AAC/MPEG4/LC";
  track.rate = 48000;
  track.channels = 2;
  std::vector<FixtureFrame> frames;
  for (const ProbePacket& p : packets) frames.push_back({1, p.data, true});
  const std::string path = WriteFile("aac_noprivate.mkv", MakeTrackFile({track}, frames));

  SplitterOnFile s;
  ASSERT_EQ(s.Connect(path), S_OK);
  CMediaType mt;
  ASSERT_EQ(s.OfferedType(0, &mt), S_OK);
  // ffmpeg's config adds an explicit "no SBR" extension after the two bytes that name the object
  // type, rate and channels; those two must agree.
  ASSERT_EQ(mt.cbFormat, 20u);
  ASSERT_GE(streams[0].extradata.size(), 2u);
  EXPECT_EQ(Bytes(mt.pbFormat + 18, mt.pbFormat + 20),
            Bytes(streams[0].extradata.begin(), streams[0].extradata.begin() + 2));

  const std::vector<RenderedSample> samples = Play(path);
  ASSERT_EQ(samples.size(), packets.size());
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].md5, packets[i].md5) << i;
}

TEST(CodecFixture, MpegAudioLayerIFromItsFirstFrameAndFromAStrippedHeader) {
  if (!HaveTools()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  // MPEG-1 layer I, 32 kbit/s, 48000 Hz, mono: 32-byte frames of silence.
  std::vector<Bytes> layerI;
  for (int i = 0; i < 20; ++i) {
    Bytes frame(32, 0);
    frame[0] = 0xFF, frame[1] = 0xFF, frame[2] = 0x14, frame[3] = 0xC0;
    layerI.push_back(frame);
  }
  Bytes raw;
  for (const Bytes& f : layerI) raw.insert(raw.end(), f.begin(), f.end());
  const std::vector<ProbeStream> probe = ProbeStreams(WriteFile("layer1.mp1", raw));
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_EQ(probe[0].codecName, "mp1");  // ffprobe agrees that these are layer I frames
  EXPECT_EQ(probe[0].sampleRate, 48000);

  for (const bool stripped : {false, true}) {
    FixtureTrack track;
    track.type = 2;
    track.codecId = "A_MPEG/L1";
    track.rate = 48000;
    track.channels = 1;
    std::vector<FixtureFrame> frames;
    for (const Bytes& f : layerI) frames.push_back({1, stripped ? Bytes(f.begin() + 1, f.end()) : f, true});
    if (stripped) track.strippedHeader = {0xFF};
    const std::string path =
        WriteFile(stripped ? "layer1_stripped.mkv" : "layer1.mkv", MakeTrackFile({track}, frames));
    SplitterOnFile s;
    ASSERT_EQ(s.Connect(path), S_OK);
    CMediaType mt;
    ASSERT_EQ(s.OfferedType(0, &mt), S_OK) << stripped;
    EXPECT_EQ(mt.subtype, FourCCSubtype(0x50));
    ASSERT_EQ(mt.cbFormat, 40u);
    EXPECT_EQ(mt.pbFormat[18], 1u);  // fwHeadLayer: layer I
    EXPECT_EQ(Le32(mt, 4), static_cast<uint32_t>(probe[0].sampleRate));

    // The stripped byte is put back in front of every frame.
    const std::vector<RenderedSample> samples = Play(path);
    ASSERT_EQ(samples.size(), layerI.size());
    for (size_t i = 0; i < samples.size(); ++i)
      EXPECT_EQ(samples[i].md5, vexa::Md5::HexOf(layerI[i].data(), layerI[i].size())) << stripped << " " << i;
  }
}

TEST(CodecFixture, Vc1OffersAndAcceptsOnlyItsOwnType) {
  // An advanced-profile sequence header and entry point as CodecPrivate; the frames are opaque.
  const Bytes header = {0x00, 0x00, 0x01, 0x0F, 0xDB, 0xFE, 0x3B, 0xF2, 0x1B, 0xCA,
                        0x3F, 0x00, 0x00, 0x01, 0x0E, 0x5A, 0x67, 0xF8, 0x10, 0x40};
  FixtureTrack track;
  track.codecId = "V_VC1";
  track.codecPrivate = header;
  track.width = 1280;
  track.height = 720;
  track.defaultDuration = 41708333;
  std::vector<FixtureFrame> frames;
  std::vector<Bytes> payloads;
  for (int i = 0; i < 6; ++i) {
    payloads.push_back(Pattern(100 + i * 7, static_cast<uint8_t>(i)));
    frames.push_back({1, payloads.back(), i % 3 == 0});
  }
  const std::string path = WriteFile("vc1.mkv", MakeTrackFile({track}, frames));

  SplitterOnFile s;
  ASSERT_EQ(s.Connect(path), S_OK);
  CSplitterOutputPin& pin = s.Pin(0);
  CMediaType offered;
  ASSERT_EQ(pin.GetMediaType(0, &offered), S_OK);
  EXPECT_EQ(offered.subtype, FourCCSubtype(FourCC("WVC1")));
  ASSERT_EQ(offered.cbFormat, 113u + header.size());
  EXPECT_EQ(Bytes(offered.pbFormat + 113, offered.pbFormat + offered.cbFormat), header);
  CMediaType none;
  EXPECT_EQ(pin.GetMediaType(1, &none), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(pin.CheckMediaType(&offered), S_OK);
  // The template's own type, still what the one-argument GetMediaType gives, is refused.
  CMediaType templateType;
  ASSERT_EQ(pin.GetMediaType(&templateType), S_OK);
  EXPECT_EQ(templateType.formattype, FORMAT_VideoInfo);
  EXPECT_EQ(pin.CheckMediaType(&templateType), E_FAIL);

  CMediaType connection;
  const std::vector<RenderedSample> samples = Play(path, &connection);
  EXPECT_TRUE(connection == offered);
  ASSERT_EQ(samples.size(), payloads.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].md5, vexa::Md5::HexOf(payloads[i].data(), payloads[i].size())) << i;
    EXPECT_EQ(samples[i].syncPoint, i % 3 == 0) << i;
  }
}

TEST(CodecFixture, AvcStartCodeDeliverySkipsABadFrameAndKeepsLacedFrames) {
  const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 0x9A};
  const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
  const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33};
  const Bytes slice = {0x41, 0x9A, 0x02};
  auto prefixed = [](const Bytes& unit) { return Md5(LengthPrefixed(unit)); };
  FixtureTrack track;
  track.codecId = "V_MPEG4/ISO/AVC";
  track.width = 64;
  track.height = 64;
  track.defaultDuration = 40000000;
  const Bytes noStartCode = {0x41, 0x9A, 0x02, 0x00};
  const std::vector<FixtureFrame> frames = {
      {1, StartCoded({sps, pps, idr}), true},
      {1, noStartCode, false},  // refused with E_FAIL; delivery goes on with the next block
      // A laced block: both frames are cut and delivered.
      FixtureFrame::Laced(1, {StartCoded({slice}), StartCoded({slice, slice})}, false),
      {1, StartCoded({slice}), false},
  };
  const std::string path = WriteFile("avc_cases.mkv", MakeTrackFile({track}, frames));
  const std::vector<RenderedSample> samples = Play(path);
  const std::vector<std::string> expected = {prefixed(sps),   prefixed(pps),   prefixed(idr),
                                             prefixed(slice), prefixed(slice), prefixed(slice),
                                             prefixed(slice)};
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].md5, expected[i]) << i;
    // Only the keyframe block's units are sync points: the laced block is no keyframe, whole.
    EXPECT_EQ(samples[i].syncPoint, i < 3) << i;
  }
}

namespace {

// A zlib ContentEncoding as mkvmerge writes it (no ContentCompAlgo, no scope), or with a scope.
Bytes ZlibEncoding(uint64_t scope = 0) {
  EbmlWriter w;
  if (scope != 0) w.UInt(ids::kContentEncodingScope, scope);
  w.Master(ids::kContentCompression, EbmlWriter());
  return w.Data();
}

}  // namespace

TEST(CodecFixture, ZlibFramesAreInflatedAndHostileOnesDropped) {
  FixtureTrack track;
  track.type = 2;
  track.codecId = "A_AC3";
  track.rate = 48000;
  track.channels = 2;
  track.contentEncoding = ZlibEncoding();
  const Bytes first = Pattern(3000, 1);
  const Bytes second = Pattern(40000, 2);
  const Bytes last = Pattern(10, 3);
  const Bytes packed = Deflate(second);
  const std::vector<FixtureFrame> frames = {
      {1, Deflate(first)},
      // Inflates past the 64 KiB audio buffer: dropped as a frame too large, never allocated.
      {1, Deflate(Bytes(1024 * 1024, 0))},
      {1, Bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2))},  // cut short
      {1, first},  // stored as it is: not a zlib stream
      {1, packed},
      {1, Deflate(last)},
  };
  const std::string path = WriteFile("zlib_frames.mkv", MakeTrackFile({track}, frames));
  const std::vector<RenderedSample> samples = Play(path);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].md5, Md5(first));
  EXPECT_EQ(samples[1].md5, Md5(second));
  EXPECT_EQ(samples[1].length, static_cast<long>(second.size()));
  EXPECT_EQ(samples[2].md5, Md5(last));
}

TEST(CodecFixture, HeaderStrippingAndZlibTogetherAreBothUndone) {
  // mkvmerge-style header stripping of the AC-3 sync word (order 0), then zlib over what is
  // left (order 1): each frame arrives whole.
  const Bytes sync = {0x0B, 0x77};
  FixtureTrack track;
  track.type = 2;
  track.codecId = "A_AC3";
  track.rate = 48000;
  track.channels = 2;
  track.contentEncodings =
      EbmlWriter()
          .Master(ids::kContentEncoding,
                  EbmlWriter().UInt(ids::kContentEncodingOrder, 0).Master(
                      ids::kContentCompression,
                      EbmlWriter().UInt(ids::kContentCompAlgo, 3).Binary(ids::kContentCompSettings, sync)))
          .Master(ids::kContentEncoding,
                  EbmlWriter().UInt(ids::kContentEncodingOrder, 1).Master(ids::kContentCompression, EbmlWriter()))
          .Data();
  std::vector<FixtureFrame> frames;
  std::vector<std::string> expected;
  for (uint8_t i = 0; i < 4; ++i) {
    const Bytes rest = Pattern(700 + i, i);
    frames.push_back({1, Deflate(rest)});
    expected.push_back(Md5(Concat({sync, rest})));
  }
  const std::string path = WriteFile("strip_zlib.mkv", MakeTrackFile({track}, frames));
  const std::vector<RenderedSample> samples = Play(path);
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].md5, expected[i]) << i;
}

TEST(CodecFixture, ZlibCodecPrivateIsInflatedForTheMediaType) {
  const Bytes head = OpusHeadFixture(2);
  FixtureTrack track;
  track.type = 2;
  track.codecId = "A_OPUS";
  track.rate = 48000;
  track.channels = 2;
  track.codecPrivate = Deflate(head);
  track.contentEncoding = ZlibEncoding(3);  // frames and CodecPrivate
  const Bytes frame = Pattern(200, 4);
  const std::string path = WriteFile("zlib_private.mkv", MakeTrackFile({track}, {{1, Deflate(frame)}}));
  SplitterOnFile s;
  ASSERT_EQ(s.Connect(path), S_OK);
  CMediaType mt;
  ASSERT_EQ(s.OfferedType(0, &mt), S_OK);
  ASSERT_EQ(mt.cbFormat, 18u + head.size());
  EXPECT_EQ(Bytes(mt.pbFormat + 18, mt.pbFormat + mt.cbFormat), head);
  const std::vector<RenderedSample> samples = Play(path);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].md5, Md5(frame));
}

TEST(CodecFixture, HevcStartCodeFramesInflatedThenCutIntoUnits) {
  const Bytes vps = {0x40, 0x01, 0x0C, 0x01};
  const Bytes sps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                     0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D, 0xA0, 0x02, 0x80};
  const Bytes pps = {0x44, 0x01, 0xC1, 0x72};
  const Bytes idr = {0x26, 0x01, 0xAF, 0x06, 0xB8};
  const Bytes trail = {0x02, 0x01, 0xD0, 0x09};
  auto prefixed = [](const Bytes& unit) { return Md5(LengthPrefixed(unit)); };
  FixtureTrack track;
  track.codecId = "V_MPEGH/ISO/HEVC";
  track.width = 64;
  track.height = 64;
  track.defaultDuration = 40000000;
  track.contentEncoding = ZlibEncoding();
  const std::vector<FixtureFrame> frames = {
      {1, Deflate(StartCoded({vps, sps, pps, idr}))},
      // Past the 64 MiB every frame is held to: dropped before that much is allocated.
      {1, Deflate(Bytes(kMaxInflatedFrameSize + 1, 0)), false},
      {1, Deflate(StartCoded({trail})), false},
  };
  const std::string path = WriteFile("hevc_zlib.mkv", MakeTrackFile({track}, frames));

  SplitterOnFile s;
  ASSERT_EQ(s.Connect(path), S_OK);
  auto* pin = dynamic_cast<CNalUnitOutputPin*>(&s.Pin(0));
  ASSERT_NE(pin, nullptr);
  CMediaType mt;
  ASSERT_EQ(s.OfferedType(0, &mt), S_OK);
  EXPECT_TRUE(pin->StartCodeInput());
  EXPECT_EQ(Le32(mt, offsetof(MPEG2VIDEOINFO, dwProfile)), 1u);
  EXPECT_EQ(Le32(mt, offsetof(MPEG2VIDEOINFO, dwLevel)), 93u);
  EXPECT_EQ(Le32(mt, offsetof(MPEG2VIDEOINFO, dwFlags)), 4u);

  const std::vector<RenderedSample> samples = Play(path);
  const std::vector<std::string> expected = {prefixed(vps), prefixed(sps), prefixed(pps), prefixed(idr),
                                             prefixed(trail)};
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].md5, expected[i]) << i;
    EXPECT_EQ(samples[i].syncPoint, i < 4) << i;
  }
}
