// Media types of the newer rows on exact bytes: HEVC from an hvcC record and from a start-code
// first frame, VP9 and AV1 in a VIDEOINFOHEADER2, Opus with its OpusHead, E-AC-3 and ALAC.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/audio_formats.h"
#include "codecs/codec_guids.h"
#include "codecs/hevc.h"
#include "codecs/video_formats.h"
#include "support/codec_track.h"
#include "support/frame_bytes.h"

using vexa::test::AlacCookieFixture;
using vexa::test::Cat;
using vexa::test::FormatBytes;
using vexa::test::FormatU16;
using vexa::test::FormatU32;
using vexa::test::HevcRecordFixture;
using vexa::test::InputWithFirstFrame;
using vexa::test::MakeAudioTrack;
using vexa::test::MakeVideoTrack;
using vexa::test::OpusHeadFixture;
using vexa::test::SetUInt;
using Bytes = std::vector<uint8_t>;
using namespace vexa::test::format_offsets;

namespace {

// WAVEFORMATEX offsets.
constexpr size_t kTag = 0, kChannels = 2, kRate = 4, kCbSize = 16;

// The parsers on an exact-size heap copy, so that any read past the bytes is caught by ASan.
template <typename Parse>
bool OnExactCopy(Parse parse, const Bytes& bytes, AvcSequenceHeader* header) {
  // An empty input still gets one byte of storage, so the parser is handed a real address together
  // with a size of 0.
  std::unique_ptr<BYTE[]> exact(new BYTE[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return parse(exact.get(), bytes.size(), header);
}

// A start-code SPS whose first payload bytes hold profile 2 (Main 10) and level 120, with the
// emulation prevention bytes its zero constraint flags need.
const Bytes kSps = {0x42, 0x01, 0x01, 0x02, 0x20, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                    0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x78, 0xA0, 0x03, 0xC0};
// In HEVC the unit type sits in bits 1 to 6 of the first byte: 0x40 >> 1 = 32 is a VPS, 0x42 gives
// 33 (SPS), 0x44 gives 34 (PPS) and 0x26 gives 19, an IDR slice. The parser has to tell the units
// apart by these bytes, so changing a first byte changes what the unit is.
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01};
const Bytes kPps = {0x44, 0x01, 0xC1};
const Bytes kSlice = {0x26, 0x01, 0xAF, 0x00};

// Puts a unit in the form the sequence header stores it: a 2-byte big-endian length, then the
// bytes. The 4-byte kVps becomes 00 04 40 01 0C 01. Two bytes of length hold for units up to
// 65,535 bytes.
Bytes Lengthed(const Bytes& unit) {
  return Cat({{static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())}, unit});
}

}  // namespace

TEST(Hevc, ConfigurationRecordMediaType) {
  TrackEntry track = MakeVideoTrack("V_MPEGH/ISO/HEVC", 1920, 1080, HevcRecordFixture());
  SetUInt(track.DefaultDuration, 40000000);
  CMediaType mt;
  bool startCode = false;
  ASSERT_EQ(HevcMediaType(FormatInput::FromTrack(track), &mt, &startCode), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_HEVC);
  EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
  // 12 bits a pixel, the size of an uncompressed 4:2:0 frame: 3,110,400 bytes here.
  EXPECT_EQ(mt.lSampleSize, 1920u * 1080u * 12u / 8u);
  // The record's three 2-byte units (VPS, SPS, PPS), each behind its 2-byte length. The record's
  // own array headers are not carried over, which leaves 3 * (2 + 2) = 12 bytes.
  const Bytes sets = {0x00, 0x02, 0x40, 0x01, 0x00, 0x02, 0x42, 0x01, 0x00, 0x02, 0x44, 0x01};
  ASSERT_EQ(mt.cbFormat, kSequence + sets.size());
  EXPECT_EQ(FormatU32(mt, kCbSequence), sets.size());
  EXPECT_EQ(FormatBytes(mt, kSequence, sets.size()), sets);
  EXPECT_EQ(FormatU32(mt, kProfile), 1u);
  // HEVC states a level as 30 times its number, so 93 is level 3.1.
  EXPECT_EQ(FormatU32(mt, kLevel), 93u);
  EXPECT_EQ(FormatU32(mt, kFlags), 4u);
  EXPECT_EQ(FormatU32(mt, kBmi + 4), 1920u);
  EXPECT_EQ(FormatU32(mt, kBmi + 8), 1080u);
  EXPECT_EQ(FormatU32(mt, kBmi + 16), FourCC("HEVC"));
  EXPECT_EQ(FormatU32(mt, kRect + 8), 1920u);
  // DefaultDuration is in nanoseconds and the frame time in units of 100 ns: 40,000,000 / 100 =
  // 400,000.
  EXPECT_EQ(FormatU32(mt, kAvgTime), 400000u);
  // No DisplayWidth and DisplayHeight: the format's default, the frame size.
  EXPECT_EQ(FormatU32(mt, kAspectX), 1920u);
  EXPECT_EQ(FormatU32(mt, kAspectY), 1080u);
  EXPECT_FALSE(startCode);
}

// Checks where the record parser stops. Some records are refused because their bytes run out,
// others are complete and consistent but exceed a bound on the number of units or on their bytes.
TEST(Hevc, ConfigurationRecordBounds) {
  const Bytes record = HevcRecordFixture();
  struct Case {
    const char* name;
    Bytes bytes;
    bool parses;
  };
  Bytes twoByteLengths = record;
  // The low two bits of byte 21 are the length size minus one: 0xFD & 3 = 1, so lengths of 2
  // bytes.
  twoByteLengths[21] = 0xFD;
  // The fixed part of the record is 23 bytes, its last byte the number of arrays. With that count
  // at 0 the record is whole as it stands, and it serves as the base for the records built below.
  Bytes noArrays(record.begin(), record.begin() + 23);
  noArrays[22] = 0;
  // Arrays of empty units, up to the bound of units and one past it; and one unit too large
  // for the bound on bytes.
  const auto emptyUnits = [&](size_t count) {
    // One array: a type byte, a 16-bit big-endian count, then two zero bytes for each unit, its
    // length of 0. The bytes always match the count, so a refusal comes from the bound and not
    // from a short record. With 0xFFFF units the record is 23 + 3 + 131,070 bytes.
    Bytes bytes = noArrays;
    bytes[22] = 1;
    bytes.insert(bytes.end(), {0xA0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
    bytes.insert(bytes.end(), count * 2, 0);
    return bytes;
  };
  Bytes largeUnit = noArrays;
  largeUnit[22] = 1;
  // One array with one unit of length 0xFFFF, and the next line supplies all of its 65,535 bytes,
  // so again the record is not truncated.
  largeUnit.insert(largeUnit.end(), {0xA0, 0x00, 0x01, 0xFF, 0xFF});
  largeUnit.insert(largeUnit.end(), 0xFFFF, 0x42);
  const Case cases[] = {
      {"whole", record, true},
      {"last unit one byte short", Bytes(record.begin(), record.end() - 1), false},
      {"array header cut", Bytes(record.begin(), record.begin() + 25), false},
      {"22 bytes", Bytes(record.begin(), record.begin() + 22), false},
      {"no arrays", noArrays, true},
      {"2-byte lengths", twoByteLengths, true},
      {"units up to the bound", emptyUnits(kMaxHevcParameterSets), true},
      {"one unit past the bound", emptyUnits(kMaxHevcParameterSets + 1), false},
      {"65,535 empty units", emptyUnits(0xFFFF), false},
      {"a unit past the bound on bytes", largeUnit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AvcSequenceHeader header;
    EXPECT_EQ(OnExactCopy(ParseHevcConfigurationRecord, c.bytes, &header), c.parses);
  }
  AvcSequenceHeader header;
  ASSERT_TRUE(OnExactCopy(ParseHevcConfigurationRecord, twoByteLengths, &header));
  EXPECT_EQ(header.lengthSize, 2u);
  // A record that does not parse gives no type.
  const TrackEntry track =
      MakeVideoTrack("V_MPEGH/ISO/HEVC", 64, 48, Bytes(record.begin(), record.end() - 1));
  CMediaType mt;
  // The start-code flag is an optional output: these calls pass null for it.
  EXPECT_EQ(HevcMediaType(FormatInput::FromTrack(track), &mt, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
}

TEST(Hevc, StartCodeFirstFrameGivesTheParameterSetsInFrameOrder) {
  // A leading SEI, the PPS before the SPS, a second SPS that is not taken.
  const Bytes sei = {0x4E, 0x01, 0x05, 0x01};
  // 3-byte and 4-byte start codes are mixed on purpose. The 4-byte code after the VPS begins with
  // a zero that must not count as part of the VPS, or its stored length would be 5 instead of 4.
  const Bytes frame = Cat({{0, 0, 0, 1},
                           sei,
                           {0, 0, 1},
                           kVps,
                           {0, 0, 0, 1},
                           kPps,
                           {0, 0, 1},
                           kSps,
                           {0, 0, 1},
                           kSps,
                           {0, 0, 1},
                           kSlice});
  const TrackEntry track = MakeVideoTrack("V_MPEGH/ISO/HEVC", 64, 48);
  CMediaType mt;
  bool startCode = false;
  ASSERT_EQ(HevcMediaType(InputWithFirstFrame(track, frame), &mt, &startCode), S_OK);
  EXPECT_TRUE(startCode);
  // The expected order is the frame's, PPS ahead of SPS, and the SPS appears once although the
  // frame holds it twice: (2 + 4) + (2 + 3) + (2 + 21) = 34 bytes. The SEI and the slice are left
  // out.
  const Bytes sets = Cat({Lengthed(kVps), Lengthed(kPps), Lengthed(kSps)});
  ASSERT_EQ(FormatU32(mt, kCbSequence), sets.size());
  EXPECT_EQ(FormatBytes(mt, kSequence, sets.size()), sets);
  // Read past the emulation prevention bytes.
  EXPECT_EQ(FormatU32(mt, kProfile), 2u);
  // The level is byte 14 of the SPS once the three emulation prevention bytes (the 0x03 at 7, 12
  // and 15) are dropped, and byte 17 as stored. Reading stored byte 14 would give 0 instead of
  // 0x78 = 120.
  EXPECT_EQ(FormatU32(mt, kLevel), 120u);
  EXPECT_EQ(FormatU32(mt, kFlags), 4u);
}

TEST(Hevc, StartCodeFrameWithoutEverySetGivesNoType) {
  const TrackEntry track = MakeVideoTrack("V_MPEGH/ISO/HEVC", 64, 48);
  // Ends after the profile and the first compatibility byte, so the profile could be read but the
  // level could not.
  const Bytes shortSps = {0x42, 0x01, 0x01, 0x02, 0x20};
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"no VPS", Cat({{0, 0, 1}, kSps, {0, 0, 1}, kPps, {0, 0, 1}, kSlice})},
      {"no PPS", Cat({{0, 0, 1}, kVps, {0, 0, 1}, kSps, {0, 0, 1}, kSlice})},
      {"SPS too short for its level", Cat({{0, 0, 1}, kVps, {0, 0, 1}, shortSps, {0, 0, 1}, kPps})},
      {"no start code at the front", Cat({{0xAA}, kVps, {0, 0, 1}, kSps, {0, 0, 1}, kPps})},
      {"a start code in the last byte", {0, 0, 1}},
      {"empty", {}},
  };
  for (const auto& [name, frame] : cases) {
    SCOPED_TRACE(name);
    AvcSequenceHeader header;
    // Each frame is tried twice: on the parser alone, where an overread shows, and through the
    // media type, where the parser's refusal must become the error code.
    EXPECT_FALSE(OnExactCopy(ParseHevcStartCodeFrame, frame, &header));
    CMediaType mt;
    EXPECT_EQ(HevcMediaType(InputWithFirstFrame(track, frame), &mt, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  }
  // Without a first frame at all.
  CMediaType mt;
  EXPECT_EQ(HevcMediaType(FormatInput::FromTrack(track), &mt, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
}

struct VideoInfo2Case {
  const char* name;
  DWORD fourcc;
  Bytes codecPrivate;
  // Track elements to set. A 0 leaves the element out of the track, so the case then tests the
  // default.
  uint64_t displayWidth, displayHeight, flagInterlaced;
  // Expected results. The aspect is the display size, or the pixel size when none is set.
  // FlagInterlaced 1 gives the interlaced flag, while 2 (progressive in Matroska) and an absent
  // element give 0.
  uint32_t aspectX, aspectY, interlaceFlags;
};

class VideoInfo2Formats : public testing::TestWithParam<VideoInfo2Case> {};

TEST_P(VideoInfo2Formats, HeaderThenCodecPrivate) {
  const VideoInfo2Case& c = GetParam();
  TrackEntry track =
      MakeVideoTrack(c.fourcc == FourCC("VP90") ? "V_VP9" : "V_AV1", 1280, 720, c.codecPrivate);
  // Not a multiple of 100 ns: 33,366,666 / 100 is expected below as 333,666, cut off and not
  // rounded up to 333,667.
  SetUInt(track.DefaultDuration, 33366666);
  if (c.displayWidth != 0) SetUInt(track.video.DisplayWidth, c.displayWidth);
  if (c.displayHeight != 0) SetUInt(track.video.DisplayHeight, c.displayHeight);
  if (c.flagInterlaced != 0) SetUInt(track.video.FlagInterlaced, c.flagInterlaced);
  CMediaType mt;
  ASSERT_EQ(VideoInfo2MediaType(FormatInput::FromTrack(track), c.fourcc, &mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, FourCCSubtype(c.fourcc));
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
  EXPECT_FALSE(mt.bFixedSizeSamples);
  EXPECT_TRUE(mt.bTemporalCompression);
  // 1280 * 720 * 12 / 8, again 12 bits a pixel.
  EXPECT_EQ(mt.lSampleSize, 1382400u);
  ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER2) + c.codecPrivate.size());
  EXPECT_EQ(FormatU32(mt, kRect + 8), 1280u);
  EXPECT_EQ(FormatU32(mt, kRect + 12), 720u);
  EXPECT_EQ(FormatU32(mt, kAvgTime), 333666u);
  EXPECT_EQ(FormatU32(mt, kAspectX), c.aspectX);
  EXPECT_EQ(FormatU32(mt, kAspectY), c.aspectY);
  EXPECT_EQ(FormatU32(mt, kInterlace), c.interlaceFlags);
  // The bitmap header's size field counts the CodecPrivate behind it as well as its own 40 bytes:
  // 49 for the 9 bytes of VP9 features, 40 when there are none.
  EXPECT_EQ(FormatU32(mt, kBmi), 40u + c.codecPrivate.size());
  EXPECT_EQ(FormatU32(mt, kBmi + 4), 1280u);
  EXPECT_EQ(FormatU32(mt, kBmi + 8), 720u);
  EXPECT_EQ(FormatU32(mt, kBmi + 16), c.fourcc);
  EXPECT_EQ(FormatBytes(mt, sizeof(VIDEOINFOHEADER2), c.codecPrivate.size()), c.codecPrivate);
}

// The last argument names each test after its case. GoogleTest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoInfo2Formats,
    testing::Values(
        // VP9's codec features: profile 0, level 31, bit depth 8.
        VideoInfo2Case{
            "Vp9WithFeatures", FourCC("VP90"), {1, 1, 0, 2, 1, 31, 3, 1, 8}, 0, 0, 0, 1280, 720, 0},
        VideoInfo2Case{"Vp9Bare", FourCC("VP90"), {}, 16, 9, 2, 16, 9, 0},
        VideoInfo2Case{"Av1WithRecord",
                       FourCC("AV01"),
                       {0x81, 0x05, 0x0C, 0x00},
                       1920,
                       1080,
                       1,
                       1920,
                       1080,
                       AMINTERLACE_IsInterlaced}),
    [](const testing::TestParamInfo<VideoInfo2Case>& p) { return std::string(p.param.name); });

TEST(Opus, WaveFormatCarriesTheOpusHead) {
  // 1 and 6 differ from the track's 2 channels, so they show which source the count comes from.
  // The 6-channel head also carries a channel mapping table.
  for (const uint8_t channels : {1, 2, 6}) {
    SCOPED_TRACE(static_cast<int>(channels));
    const Bytes head = OpusHeadFixture(channels);
    // The track's own rate and channels do not count: Opus decodes at 48000 Hz, and the head
    // says how many channels come out.
    const TrackEntry track = MakeAudioTrack("A_OPUS", 44100, 2, 16, head);
    CMediaType mt;
    ASSERT_EQ(OpusMediaType(FormatInput::FromTrack(track), &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_OPUS);
    EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    ASSERT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX) + head.size());
    EXPECT_EQ(FormatU16(mt, kTag), 0x704Fu);
    EXPECT_EQ(FormatU16(mt, kChannels), channels);
    EXPECT_EQ(FormatU32(mt, kRate), 48000u);
    // cbSize is the number of bytes after the WAVEFORMATEX. A reader finds the head through it, so
    // it must agree with cbFormat.
    EXPECT_EQ(FormatU16(mt, kCbSize), head.size());
    EXPECT_EQ(FormatBytes(mt, sizeof(WAVEFORMATEX), head.size()), head);
  }
}

TEST(Opus, WithoutAnOpusHeadNoType) {
  const Bytes head = OpusHeadFixture(2);
  Bytes badMagic = head;
  // The signature is compared with case: a small letter in front is enough to refuse the head.
  badMagic[0] = 'o';
  Bytes version1 = head;
  // The upper four bits of the version byte are the major version, so 0x10 is major 1, minor 0.
  version1[8] = 0x10;
  Bytes noChannels = head;
  noChannels[9] = 0;
  // The stereo head has no mapping table to cut, so that case needs the 6-channel one.
  const Bytes six = OpusHeadFixture(6);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"none", {}},
      {"18 bytes", Bytes(head.begin(), head.end() - 1)},
      {"another signature", badMagic},
      {"major version 1", version1},
      {"no channels", noChannels},
      {"mapping table cut", Bytes(six.begin(), six.end() - 1)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    CMediaType mt;
    EXPECT_EQ(OpusMediaType(FormatInput::FromTrack(MakeAudioTrack("A_OPUS", 48000, 2, 0, bytes)), &mt),
              VFW_E_NO_ACCEPTABLE_TYPES);
  }
}

TEST(Eac3, TemplateWaveWithTheDolbyDigitalPlusSubtype) {
  CMediaType mt;
  // The track has three bytes of CodecPrivate, yet the format must be a bare WAVEFORMATEX: they
  // are not appended.
  ASSERT_EQ(Eac3MediaType(FormatInput::FromTrack(MakeAudioTrack("A_EAC3", 48000, 6, 0, {1, 2, 3})), &mt),
            S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_DOLBY_DDPLUS);
  ASSERT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_EQ(FormatU16(mt, kTag), 0u);
  EXPECT_EQ(FormatU16(mt, kChannels), 6u);
  EXPECT_EQ(FormatU32(mt, kRate), 48000u);
  EXPECT_EQ(mt.lSampleSize, 65536u);
}

TEST(Alac, WaveFormatCarriesTheMagicCookie) {
  const Bytes cookie = AlacCookieFixture();
  CMediaType mt;
  ASSERT_EQ(AlacMediaType(FormatInput::FromTrack(MakeAudioTrack("A_ALAC", 48000, 2, 16, cookie)), &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_ALAC);
  ASSERT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX) + cookie.size());
  EXPECT_EQ(FormatU16(mt, kTag), 0x6C61u);
  EXPECT_EQ(FormatU16(mt, kChannels), 2u);
  EXPECT_EQ(FormatU32(mt, kRate), 48000u);
  EXPECT_EQ(FormatU16(mt, kCbSize), cookie.size());
  EXPECT_EQ(FormatBytes(mt, sizeof(WAVEFORMATEX), cookie.size()), cookie);

  // A missing cookie and one that is a byte short are both refused, although the track itself
  // states rate, channels and bit depth.
  for (const Bytes& bad : {Bytes{}, Bytes(cookie.begin(), cookie.end() - 1)}) {
    CMediaType none;
    EXPECT_EQ(AlacMediaType(FormatInput::FromTrack(MakeAudioTrack("A_ALAC", 48000, 2, 16, bad)), &none),
              VFW_E_NO_ACCEPTABLE_TYPES);
  }
}
