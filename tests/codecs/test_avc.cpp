// AVC: the sequence header from a configuration record and from a start-code first frame, the
// MPEG2VIDEOINFO around it, and the cutting of start-code frames into NAL units.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/avc.h"
#include "support/codec_track.h"
#include "support/frame_bytes.h"

using vexa::test::Cat;
using vexa::test::FormatBytes;
using vexa::test::FormatU16;
using vexa::test::FormatU32;
using vexa::test::InputWithFirstFrame;
using vexa::test::MakeVideoTrack;
using vexa::test::SetUInt;
using Bytes = std::vector<uint8_t>;
using namespace vexa::test::format_offsets;

namespace {

const Bytes kSps = {0x67, 0x64, 0x00, 0x1F};
const Bytes kPps = {0x68, 0xEE};

// The 17-byte record: one 4-byte SPS, one 2-byte PPS.
Bytes Record(uint8_t lengthByte = 0xFF) {
  return Cat({{0x01, 0x64, 0x00, 0x1F, lengthByte, 0xE1, 0x00, 0x04}, kSps, {0x01, 0x00, 0x02}, kPps});
}

// Parsing on an exact-size heap copy, so that any read past the bytes is caught by ASan.
bool ParseRecord(const Bytes& bytes, AvcSequenceHeader* header) {
  std::unique_ptr<BYTE[]> exact(new BYTE[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return ParseAvcConfigurationRecord(exact.get(), bytes.size(), header);
}
bool ParseFrame(const Bytes& bytes, AvcSequenceHeader* header) {
  std::unique_ptr<BYTE[]> exact(new BYTE[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return ParseAvcStartCodeFrame(exact.get(), bytes.size(), header);
}

}  // namespace

TEST(Avc, ConfigurationRecordMediaType) {
  TrackEntry track = MakeVideoTrack("V_MPEG4/ISO/AVC", 1920, 1080, Record());
  SetUInt(track.video.DisplayWidth, 1920);
  SetUInt(track.video.DisplayHeight, 1080);
  SetUInt(track.DefaultDuration, 40000000);
  CMediaType mt;
  bool startCode = false;
  ASSERT_EQ(AvcMediaType(FormatInput::FromTrack(track), &mt, &startCode), S_OK);
  EXPECT_FALSE(startCode);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, FourCCSubtype(FourCC("AVC1")));
  EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
  EXPECT_EQ(mt.lSampleSize, 3110400u);
  EXPECT_FALSE(mt.bFixedSizeSamples);
  EXPECT_TRUE(mt.bTemporalCompression);
  ASSERT_EQ(mt.cbFormat, 149u);
  // The frame as HEVC's type carries it: both rectangles the frame size, the frame duration.
  for (size_t rect : {kRect, kRect + 16}) {
    EXPECT_EQ(FormatBytes(mt, rect, 8), Bytes(8, 0));
    EXPECT_EQ(FormatU32(mt, rect + 8), 1920u);
    EXPECT_EQ(FormatU32(mt, rect + 12), 1080u);
  }
  EXPECT_EQ(FormatBytes(mt, 32, 8), Bytes(8, 0));  // bit rate, bit error rate
  EXPECT_EQ(FormatU32(mt, kAvgTime), 400000u);
  EXPECT_EQ(FormatU32(mt, kAvgTime + 4), 0u);
  EXPECT_EQ(FormatBytes(mt, 48, 8), Bytes(8, 0));  // progressive, no copy protection
  EXPECT_EQ(FormatU32(mt, kAspectX), 1920u);
  EXPECT_EQ(FormatU32(mt, kAspectX + 4), 1080u);
  // Without DisplayWidth and DisplayHeight (square pixels) the aspect is the pixel size.
  CMediaType square;
  ASSERT_EQ(AvcMediaType(FormatInput::FromTrack(MakeVideoTrack("V_MPEG4/ISO/AVC", 1280, 720, Record())), &square,
                         &startCode),
            S_OK);
  EXPECT_EQ(FormatU32(square, kAspectX), 1280u);
  EXPECT_EQ(FormatU32(square, kAspectX + 4), 720u);
  EXPECT_EQ(FormatU32(mt, kBmi), 40u);
  EXPECT_EQ(FormatU32(mt, kBmi + 4), 1920u);
  EXPECT_EQ(FormatU32(mt, kBmi + 8), 1080u);
  EXPECT_EQ(FormatU16(mt, kBmi + 12), 1u);
  EXPECT_EQ(FormatU16(mt, kBmi + 14), 24u);
  EXPECT_EQ(FormatU32(mt, kBmi + 16), FourCC("AVC1"));
  EXPECT_EQ(FormatU32(mt, kCbSequence), 10u);
  EXPECT_EQ(FormatU32(mt, kProfile), 0x64u);
  EXPECT_EQ(FormatU32(mt, kLevel), 0x1Fu);
  EXPECT_EQ(FormatU32(mt, kFlags), 4u);
  EXPECT_EQ(FormatBytes(mt, kSequence, 17), Cat({{0x00, 0x04}, kSps, {0x00, 0x02}, kPps, Bytes(7, 0)}));
}

TEST(Avc, ConfigurationRecordCases) {
  AvcSequenceHeader header;
  ASSERT_TRUE(ParseRecord(Record(0xFC), &header));
  EXPECT_EQ(header.lengthSize, 1u);

  // Two SPS and one PPS: both SPS, then the PPS.
  const Bytes sps2 = {0x67, 0x4D, 0x40, 0x28, 0xAA};
  const Bytes two = Cat(
      {{0x01, 0x4D, 0x40, 0x28, 0xFF, 0xE2, 0x00, 0x04}, kSps, {0x00, 0x05}, sps2, {0x01, 0x00, 0x02}, kPps});
  ASSERT_TRUE(ParseRecord(two, &header));
  EXPECT_EQ(header.parameterSets, Cat({{0x00, 0x04}, kSps, {0x00, 0x05}, sps2, {0x00, 0x02}, kPps}));
  EXPECT_EQ(header.profile, 0x4Du);

  // Truncated anywhere: no header, and no read past the record.
  const Bytes full = Record();
  for (size_t cut = 7; cut < full.size(); ++cut) {
    EXPECT_FALSE(ParseRecord(Bytes(full.begin(), full.begin() + cut), &header)) << cut;
  }
  // A length field claiming far more than there is.
  Bytes hostile = Record();
  hostile[6] = 0xFF;
  hostile[7] = 0xFF;
  EXPECT_FALSE(ParseRecord(hostile, &header));

  CMediaType mt;
  mt.SetType(&MEDIATYPE_Text);
  Bytes ppsPastEnd = Record();
  ppsPastEnd[14] = 0x03;  // PPS length one byte past the end
  EXPECT_EQ(AvcMediaType(FormatInput::FromTrack(MakeVideoTrack("V_MPEG4/ISO/AVC", 64, 64, ppsPastEnd)), &mt,
                         nullptr),
            VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Text);
}

TEST(Avc, StartCodeFirstFrameMediaType) {
  const Bytes slice = {0x65, 0x88, 0x84, 0x00, 0x21};
  const Bytes frame = Cat({{0, 0, 0, 1}, kSps, {0, 0, 0, 1}, kPps, {0, 0, 1}, slice});
  // Six bytes of CodecPrivate are not a record: the start-code case.
  for (const Bytes& cp : {Bytes{}, Bytes(6, 0x01)}) {
    int reads = 0;
    const TrackEntry track = MakeVideoTrack("V_MPEG4/ISO/AVC", 640, 480, cp);
    CMediaType mt;
    bool startCode = false;
    ASSERT_EQ(AvcMediaType(InputWithFirstFrame(track, frame, &reads), &mt, &startCode), S_OK);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(startCode);
    ASSERT_EQ(mt.cbFormat, 132u + 10u);
    EXPECT_EQ(FormatU32(mt, kCbSequence), 10u);
    EXPECT_EQ(FormatU32(mt, kProfile), 0x64u);
    EXPECT_EQ(FormatU32(mt, kLevel), 0x1Fu);
    EXPECT_EQ(FormatU32(mt, kFlags), 4u);
    EXPECT_EQ(FormatBytes(mt, kSequence, 10), Cat({{0x00, 0x04}, kSps, {0x00, 0x02}, kPps}));
  }
}

TEST(Avc, StartCodeFrameCases) {
  AvcSequenceHeader header;
  // PPS before SPS: the header keeps the frame's order.
  ASSERT_TRUE(ParseFrame(Cat({{0, 0, 1}, kPps, {0, 0, 1}, kSps}), &header));
  EXPECT_EQ(header.parameterSets, Cat({{0x00, 0x02}, kPps, {0x00, 0x04}, kSps}));
  // Only the first SPS and PPS are taken; other units are passed over.
  ASSERT_TRUE(ParseFrame(Cat({{0, 0, 1, 0x09, 0xF0},
                              {0, 0, 1},
                              kSps,
                              {0, 0, 1},
                              kPps,
                              {0, 0, 1, 0x67, 1, 2, 3, 4},
                              {0, 0, 1, 0x68, 9}}),
                         &header));
  EXPECT_EQ(header.parameterSets, Cat({{0x00, 0x04}, kSps, {0x00, 0x02}, kPps}));

  struct Refused {
    const char* name;
    Bytes frame;
  };
  const Refused refused[] = {
      {"SPS without PPS", Cat({{0, 0, 0, 1}, kSps, {0, 0, 1, 0x65, 1}})},
      {"PPS without SPS", Cat({{0, 0, 1}, kPps})},
      {"start code in the last byte", Cat({{0, 0, 1}, kSps, {0, 0, 1}})},
      {"SPS shorter than 4 bytes at the end", Cat({{0, 0, 1}, kPps, {0, 0, 1, 0x67, 0x64}})},
      {"SPS shorter than 4 bytes mid-frame", Cat({{0, 0, 1, 0x67, 0x64, 0x00}, {0, 0, 1}, kPps})},
      {"empty", {}},
      {"no start code", {0x67, 0x64, 0x00, 0x1F}},
  };
  for (const Refused& r : refused) EXPECT_FALSE(ParseFrame(r.frame, &header)) << r.name;

  // No first frame to read: no type.
  CMediaType mt;
  const TrackEntry track = MakeVideoTrack("V_MPEG4/ISO/AVC", 640, 480);
  FormatInput in = FormatInput::FromTrack(track);
  EXPECT_EQ(AvcMediaType(in, &mt, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  in.readFirstFrame = [](std::vector<BYTE>&) { return false; };
  EXPECT_EQ(AvcMediaType(in, &mt, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
}

TEST(Avc, SplitsStartCodeFramesIntoNalUnits) {
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<std::pair<size_t, size_t>> units;  // offset, length
  };
  const Case cases[] = {
      // 4-byte codes: the leading zero belongs to no unit.
      {"sps pps slice",
       Cat({{0, 0, 0, 1}, kSps, {0, 0, 0, 1}, kPps, {0, 0, 1, 0x65, 1, 2}}),
       {{4, 4}, {12, 2}, {17, 3}}},
      {"one unit", {0, 0, 1, 0x65, 0xAA}, {{3, 2}}},
      {"empty unit at the end", {0, 0, 1, 0x65, 0, 0, 1}, {{3, 1}, {7, 0}}},
      {"zero bytes inside a unit", {0, 0, 1, 0x65, 0, 0, 2, 0}, {{3, 5}}},
      {"trailing zero before a 4-byte code", {0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x41}, {{3, 2}, {9, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<NalUnit> units;
    ASSERT_TRUE(SplitStartCodeFrame(c.frame.data(), c.frame.size(), &units)) << c.name;
    ASSERT_EQ(units.size(), c.units.size()) << c.name;
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].offset, c.units[i].first) << c.name << " " << i;
      EXPECT_EQ(units[i].length, c.units[i].second) << c.name << " " << i;
    }
  }
  std::vector<NalUnit> units;
  for (const Bytes& bad : {Bytes{}, Bytes{0x65, 0, 0, 1}, Bytes{0, 0}, Bytes{0, 1}}) {
    EXPECT_FALSE(SplitStartCodeFrame(bad.data(), bad.size(), &units)) << bad.size();
  }
}
