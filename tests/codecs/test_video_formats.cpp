// Video media types on exact bytes: the template's VIDEOINFOHEADER, Video for Windows with its
// RGB subtypes, MPEG-4 part 2, VC-1, VP8, and MPEG-1 and MPEG-2 video with the sequence-header
// measure and the profile and level maps.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "codecs/video_formats.h"
#include "support/codec_track.h"
#include "support/ebml_writer.h"

using vexa::test::FormatBytes;
using vexa::test::FormatI64;
using vexa::test::FormatU16;
using vexa::test::FormatU32;
using vexa::test::FormatU8;
using vexa::test::MakeVideoTrack;
using vexa::test::SetUInt;
using Bytes = std::vector<uint8_t>;

namespace {

// Offsets in a VIDEOINFOHEADER (VIH) and a VIDEOINFOHEADER2 (VIH2), and of the fields of a
// BITMAPINFOHEADER.
constexpr size_t kAvgTime = 40;
// The bitmap header starts at byte 48 in a VIDEOINFOHEADER and at byte 72 in a VIDEOINFOHEADER2,
// whose interlace and aspect fields lie between. AvgTimePerFrame is at 40 in both, so it needs
// just one constant.
constexpr size_t kVihBmi = offsetof(VIDEOINFOHEADER, bmiHeader);
constexpr size_t kVih2Bmi = offsetof(VIDEOINFOHEADER2, bmiHeader);
// These count from the start of the bitmap header, so add kVihBmi or kVih2Bmi: biSizeImage of a
// VIDEOINFOHEADER is at 48 + 20 = 68.
constexpr size_t kBiSize = 0, kBiWidth = 4, kBiHeight = 8, kBiPlanes = 12, kBiBitCount = 14,
                 kBiCompression = 16, kBiSizeImage = 20;
constexpr size_t kInterlace = offsetof(VIDEOINFOHEADER2, dwInterlaceFlags);
constexpr size_t kAspectX = offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX);
constexpr size_t kAspectY = offsetof(VIDEOINFOHEADER2, dwPictAspectRatioY);
// The digit at the end of the sequence constants tells the MPEG-2 block from the MPEG-1 one: the
// header bytes start at 132 in the former and at 96 in the latter.
constexpr size_t kCbSequence2 = offsetof(MPEG2VIDEOINFO, cbSequenceHeader);
constexpr size_t kProfile = offsetof(MPEG2VIDEOINFO, dwProfile);
constexpr size_t kLevel = offsetof(MPEG2VIDEOINFO, dwLevel);
constexpr size_t kFlags = offsetof(MPEG2VIDEOINFO, dwFlags);
constexpr size_t kSequence2 = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
constexpr size_t kCbSequence1 = offsetof(MPEG1VIDEOINFO, cbSequenceHeader);
constexpr size_t kSequence1 = offsetof(MPEG1VIDEOINFO, bSequenceHeader);

void ExpectRects(const CMediaType& mt, uint32_t w, uint32_t h) {
  // rcSource is at 0 and rcTarget at 16, each stored as left, top, right, bottom.
  for (size_t rect : {0, 16}) {
    EXPECT_EQ(FormatU32(mt, rect + 0), 0u);
    EXPECT_EQ(FormatU32(mt, rect + 4), 0u);
    EXPECT_EQ(FormatU32(mt, rect + 8), w);
    EXPECT_EQ(FormatU32(mt, rect + 12), h);
  }
}

// Lays out a 40-byte BITMAPINFOHEADER in little-endian order; fields not set here stay 0. A
// top-down height is passed as its two's complement, so -480 arrives as 0xFFFFFE20.
Bytes Bitmap(uint32_t w, uint32_t h, uint16_t bitCount, uint32_t compression, uint32_t sizeImage = 0) {
  Bytes b(40, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, w);
  put32(8, h);
  b[12] = 1;
  b[14] = static_cast<uint8_t>(bitCount);
  b[15] = static_cast<uint8_t>(bitCount >> 8);
  put32(16, compression);
  put32(20, sizeImage);
  return b;
}

// Takes a plain function pointer, so only builders with these two parameters fit; the template and
// VC-1 need one more argument and are called in other ways. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
CMediaType Build(HRESULT (*builder)(const FormatInput&, CMediaType*), const TrackEntry& track,
                 HRESULT expected = S_OK) {
  CMediaType mt;
  EXPECT_EQ(builder(FormatInput::FromTrack(track), &mt), expected);
  return mt;
}

CMediaType Template(const TrackEntry& track, DWORD fourcc) {
  CMediaType mt;
  EXPECT_EQ(VideoTemplateMediaType(FormatInput::FromTrack(track), fourcc, &mt), S_OK);
  return mt;
}

// A 12-byte MPEG sequence header for 720 x 576 with the two matrix flags as given.
Bytes SequenceHeader(bool intra, bool nonIntra) {
  // Width and height are 12 bits each after the start code: 2D 02 40 splits into 0x2D0 = 720 and
  // 0x240 = 576.
  Bytes b = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x24, 0x9F, 0x23, 0x80};
  // Bit 1 of the last byte announces the intra matrix. Bit 0 is the non-intra flag only when no
  // intra matrix follows; otherwise it is the matrix's first bit. Both matrices therefore give 2
  // here, and the non-intra matrix alone gives 1.
  b[11] = static_cast<uint8_t>((intra ? 2 : 0) | (nonIntra && !intra ? 1 : 0));
  // The intra matrix starts one bit early, in byte 11, so its 64 values end one bit short of byte
  // 75. That leaves the lowest bit of byte 75 for the non-intra flag.
  if (intra) {
    for (int i = 0; i < 63; ++i) b.push_back(static_cast<uint8_t>(0x10 + i));
    b.push_back(nonIntra ? 0x01 : 0x00);  // the last matrix byte holds the next flag
  }
  // Byte-aligned in both cases, since the flag before it is always the last bit of a byte. The
  // header is then 76 bytes long, or 140 after an intra matrix.
  if (nonIntra) {
    for (int i = 0; i < 64; ++i) b.push_back(static_cast<uint8_t>(0x50 + i));
  }
  return b;
}

// Ten bytes from start code to end. The high half of byte4 is the extension's type, its low three
// bits are the profile, and the high half of byte5 is the level.
Bytes SequenceExtension(uint8_t byte4, uint8_t byte5) {
  return {0x00, 0x00, 0x01, 0xB5, byte4, byte5, 0, 0, 0, 0};
}

}  // namespace

// --- Template ---------------------------------------------------------------------------------

TEST(VideoTemplate, SynthesisesTheHeaderWithoutCodecPrivate) {
  TrackEntry track = MakeVideoTrack("V_UNCOMPRESSED", 720, 576);
  SetUInt(track.DefaultDuration, 40000000);
  const CMediaType mt = Template(track, 0);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, FourCCSubtype(0));
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
  // 48 bytes up to the bitmap header and 40 for the header, with nothing after it.
  ASSERT_EQ(mt.cbFormat, 88u);
  ExpectRects(mt, 720, 576);
  EXPECT_EQ(FormatI64(mt, kAvgTime), 400000);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiSize), 40u);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiWidth), 720u);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiHeight), 576u);
  EXPECT_EQ(FormatU16(mt, kVihBmi + kBiPlanes), 1u);
  EXPECT_EQ(FormatU16(mt, kVihBmi + kBiBitCount), 24u);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiCompression), 0u);
  // 24 bits a pixel: 720 x 576 x 3 = 1244160, given both in the header and as the sample size.
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiSizeImage), 1244160u);
  EXPECT_EQ(mt.lSampleSize, 1244160u);
  EXPECT_FALSE(mt.bFixedSizeSamples);
  EXPECT_TRUE(mt.bTemporalCompression);

  const CMediaType mjpeg = Template(MakeVideoTrack("V_MJPEG", 320, 240), FourCC("MJPG"));
  // The first character is in the lowest byte: 'M' is 0x4D, at the right end of the number.
  EXPECT_EQ(FourCC("MJPG"), 0x47504A4Du);
  EXPECT_EQ(mjpeg.subtype, FourCCSubtype(0x47504A4D));
  EXPECT_EQ(FormatU32(mjpeg, kVihBmi + kBiCompression), 0x47504A4Du);
}

TEST(VideoTemplate, CodecPrivateBecomesBmiHeaderAndGivesTheSize) {
  // A Theora-like CodecPrivate: not a bitmap header; its bytes 4 to 11 are read as the size.
  Bytes cp = {0x02, 0x1E, 0x2A, 0x80, 0x40, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x00};
  cp.resize(60, 0x55);
  const CMediaType mt = Template(MakeVideoTrack("V_THEORA", 1920, 1080, cp), 0);
  // The block is a whole VIDEOINFOHEADER plus the CodecPrivate's length, although the copy starts
  // at bmiHeader and not behind it. The copy ends at 48 + 60 = 108, which leaves 40 bytes of the
  // 148.
  ASSERT_EQ(mt.cbFormat, 88u + 60u);
  EXPECT_EQ(FormatBytes(mt, kVihBmi, 60), cp);
  // Bytes 4 to 7 are 40 01 00 00, or 320, and bytes 8 to 11 are F0 00 00 00, or 240. They win over
  // the track's 1920 x 1080.
  ExpectRects(mt, 320, 240);
  EXPECT_EQ(mt.subtype, FourCCSubtype(0));  // not from the header's biCompression

  // biSizeImage and biBitCount 0: lSampleSize 0.
  EXPECT_EQ(Template(MakeVideoTrack("V_UNCOMPRESSED", 0, 0, Bitmap(640, 480, 0, 0)), 0).lSampleSize, 0u);
  // biSizeImage 0: |biBitCount x biWidth x biHeight| / 8, a top-down height included.
  EXPECT_EQ(
      Template(MakeVideoTrack("V_UNCOMPRESSED", 0, 0, Bitmap(640, static_cast<uint32_t>(-480), 16, 0)), 0)
          .lSampleSize,
      614400u);
}

// A CodecPrivate shorter than a bitmap header must not cause reads past its end; the size is taken
// from the zero-filled block instead.
TEST(VideoTemplate, ShortCodecPrivateStaysInsideTheBlock) {
  // 10 bytes: copied unchanged, the rest of bmiHeader zero, the height from bytes 8 and 9 alone.
  const Bytes cp = {1, 2, 3, 4, 0x80, 0x02, 0, 0, 0xE0, 0x01};
  const CMediaType mt = Template(MakeVideoTrack("V_REAL/RV40", 100, 100, cp), 0);
  // 88 + 10 bytes. The copy fills 48 to 57, and the 40 bytes from 58 to the end of the block must
  // stay zero.
  ASSERT_EQ(mt.cbFormat, 98u);
  EXPECT_EQ(FormatBytes(mt, kVihBmi, 10), cp);
  EXPECT_EQ(FormatBytes(mt, kVihBmi + 10, 40), Bytes(40, 0));
  // 80 02 is 640 and E0 01 is 480; the bytes missing from the height count as zero. The track's
  // 100 x 100 is not used.
  ExpectRects(mt, 640, 480);
  // A single byte.
  EXPECT_EQ(Template(MakeVideoTrack("V_REAL/RV10", 100, 100, {7}), 0).cbFormat, 89u);
}

// --- Video for Windows ------------------------------------------------------------------------

TEST(CodecVideo, VfwTakesTheBitmapHeaderAndItsCompression) {
  // The track says 1 x 1, so a size of 640 x 480 in the result can only have come from the bitmap
  // header.
  TrackEntry track = MakeVideoTrack("V_MS/VFW/FOURCC", 1, 1, Bitmap(640, 480, 24, FourCC("XVID")));
  SetUInt(track.DefaultDuration, 33366666);
  const CMediaType mt = Build(VfwMediaType, track);
  EXPECT_EQ(mt.subtype, FourCCSubtype(FourCC("XVID")));
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
  ASSERT_EQ(mt.cbFormat, 88u);
  // The header's biSizeImage of 0 is filled in with four bytes a pixel, 640 x 480 x 4 = 1228800,
  // although its bit count is 24.
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiSizeImage), 1228800u);
  EXPECT_EQ(mt.lSampleSize, 1228800u);
  ExpectRects(mt, 640, 480);
  EXPECT_EQ(FormatI64(mt, kAvgTime), 333666);
  EXPECT_FALSE(mt.bFixedSizeSamples);
  EXPECT_TRUE(mt.bTemporalCompression);

  // Palette or extra bytes after the header follow it into the block.
  Bytes withExtra = Bitmap(320, 240, 8, 0, 76800);
  // 1024 bytes are the room of a palette with 256 entries of four bytes.
  withExtra.resize(40 + 1024, 0xC3);
  const CMediaType palette = Build(VfwMediaType, MakeVideoTrack("V_MS/VFW/FOURCC", 1, 1, withExtra));
  ASSERT_EQ(palette.cbFormat, 48u + 1064u);
  EXPECT_EQ(FormatBytes(palette, kVihBmi + 40, 1024), Bytes(1024, 0xC3));
  // A biSizeImage that is already set is kept: 76800, not 320 x 240 x 4.
  EXPECT_EQ(palette.lSampleSize, 76800u);
}

TEST(CodecVideo, VfwRgbSubtypes) {
  // A bit count without an RGB subtype, here 12, still succeeds but leaves the subtype at
  // GUID_NULL.
  const std::pair<uint16_t, GUID> counts[] = {
      {1, MEDIASUBTYPE_RGB1},   {4, MEDIASUBTYPE_RGB4},    {8, MEDIASUBTYPE_RGB8}, {16, MEDIASUBTYPE_RGB565},
      {24, MEDIASUBTYPE_RGB24}, {32, MEDIASUBTYPE_ARGB32}, {12, GUID_NULL}};
  for (const auto& [bitCount, subtype] : counts) {
    for (uint32_t compression : {BI_RGB, BI_BITFIELDS}) {
      const CMediaType mt =
          Build(VfwMediaType, MakeVideoTrack("V_MS/VFW/FOURCC", 1, 1, Bitmap(64, 32, bitCount, compression)));
      EXPECT_EQ(mt.subtype, subtype) << bitCount << " " << compression;
      // Uncompressed frames have one size and do not depend on each other, so both flags are the
      // reverse of those for XVID above.
      EXPECT_TRUE(mt.bFixedSizeSamples);
      EXPECT_FALSE(mt.bTemporalCompression);
      // Four bytes a pixel whatever the bit count, so 8192 even for 1-bit pictures.
      EXPECT_EQ(mt.lSampleSize, 64u * 32u * 4u);
    }
  }
}

// The limit is the 40 bytes of a BITMAPINFOHEADER: 39 are refused, and so are a single byte and
// none.
TEST(CodecVideo, VfwWithoutAWholeBitmapHeaderOffersNoType) {
  for (const Bytes& cp : {Bytes{}, Bytes(39, 0x11), Bytes{0x28}}) {
    CMediaType mt;
    // Marks the type beforehand, so that a builder which writes to it before refusing is noticed.
    mt.SetType(&MEDIATYPE_Text);
    EXPECT_EQ(VfwMediaType(FormatInput::FromTrack(MakeVideoTrack("V_MS/VFW/FOURCC", 640, 480, cp)), &mt),
              VFW_E_NO_ACCEPTABLE_TYPES)
        << cp.size();
    EXPECT_EQ(mt.majortype, MEDIATYPE_Text);  // the caller's type is left alone
  }
  // A top-down bitmap gets the size of the picture, not a wrapped negative one.
  const CMediaType topDown =
      Build(VfwMediaType,
            MakeVideoTrack("V_MS/VFW/FOURCC", 1, 1, Bitmap(640, static_cast<uint32_t>(-480), 32, BI_RGB)));
  // The height is taken without its sign: 640 x 480 x 4 = 1228800.
  EXPECT_EQ(topDown.lSampleSize, 1228800u);
}

// --- MPEG-4 part 2, VC-1, VP8 -----------------------------------------------------------------

TEST(CodecVideo, Mpeg4CarriesCodecPrivateAsSequenceHeader) {
  const Bytes cp = vexa::test::Pattern(30, 4);
  TrackEntry track = MakeVideoTrack("V_MPEG4/ISO/ASP", 640, 360, cp);
  SetUInt(track.video.DisplayWidth, 16);
  SetUInt(track.video.DisplayHeight, 9);
  SetUInt(track.DefaultDuration, 40000000);
  const CMediaType mt = Build(Mpeg4MediaType, track);
  EXPECT_EQ(mt.subtype, FourCCSubtype(FourCC("MP4V")));
  EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
  EXPECT_EQ(mt.lSampleSize, 640u * 360u * 3u / 2u);
  // 132 bytes of fixed fields and the 30 bytes of CodecPrivate.
  ASSERT_EQ(mt.cbFormat, 162u);
  // The rectangles and the frame time stay 0 even though the track has a size and a
  // DefaultDuration; the size is given by the bitmap header alone.
  ExpectRects(mt, 0, 0);
  EXPECT_EQ(FormatI64(mt, kAvgTime), 0);
  EXPECT_EQ(FormatU32(mt, kAspectX), 16u);
  EXPECT_EQ(FormatU32(mt, kAspectY), 9u);
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiSize), 40u);
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiWidth), 640u);
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiHeight), 360u);
  EXPECT_EQ(FormatU16(mt, kVih2Bmi + kBiBitCount), 24u);
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiCompression), FourCC("MP4V"));
  EXPECT_EQ(FormatU32(mt, kCbSequence2), 30u);
  EXPECT_EQ(FormatBytes(mt, kSequence2, 30), cp);
  EXPECT_EQ(FormatU32(mt, kProfile), 0u);
  EXPECT_EQ(FormatU32(mt, kFlags), 0u);

  const CMediaType v3 = Build(Mpeg4MediaType, MakeVideoTrack("V_MPEG4/MS/V3", 320, 240));
  EXPECT_EQ(v3.subtype, FourCCSubtype(FourCC("MP43")));
  EXPECT_EQ(FormatU32(v3, kVih2Bmi + kBiCompression), FourCC("MP43"));
  // With no CodecPrivate the block stops where the sequence header would start.
  EXPECT_EQ(v3.cbFormat, 132u);
}

TEST(CodecVideo, Vc1TypeAtPositionZeroOnly) {
  const Bytes cp = vexa::test::Pattern(20, 9);
  // Both the interlace flag and the display size are set, so the block's fields show values that
  // the track really gave.
  TrackEntry track = MakeVideoTrack("V_VC1", 1280, 720, cp);
  SetUInt(track.DefaultDuration, 41708333);
  SetUInt(track.video.FlagInterlaced, 1);
  SetUInt(track.video.DisplayWidth, 1280);
  SetUInt(track.video.DisplayHeight, 720);
  const FormatInput in = FormatInput::FromTrack(track);
  CMediaType mt;
  ASSERT_EQ(Vc1MediaType(in, 0, &mt), S_OK);
  EXPECT_EQ(mt.subtype, FourCCSubtype(FourCC("WVC1")));
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
  EXPECT_EQ(mt.lSampleSize, 1382400u);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_FALSE(mt.bTemporalCompression);
  // 112 bytes of VIDEOINFOHEADER2, one zero byte and the 20 bytes of CodecPrivate.
  ASSERT_EQ(mt.cbFormat, 133u);
  ExpectRects(mt, 1280, 720);
  // 41708333 / 100, with the remainder dropped.
  EXPECT_EQ(FormatI64(mt, kAvgTime), 417083);
  EXPECT_EQ(FormatU32(mt, kInterlace), 1u);
  EXPECT_EQ(FormatU32(mt, kAspectX), 1280u);
  // biSize takes in what follows the header: 40 + 1 + 20 = 61. Leaving out the zero byte would cut
  // off the last byte of the CodecPrivate.
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiSize), 61u);
  EXPECT_EQ(FormatU16(mt, kVih2Bmi + kBiBitCount), 12u);
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiCompression), FourCC("WVC1"));
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiSizeImage), 1382400u);
  // The single byte between the header and the CodecPrivate, which moves the copy to 113.
  EXPECT_EQ(FormatU8(mt, 112), 0u);
  EXPECT_EQ(FormatBytes(mt, 113, 20), cp);

  CMediaType other;
  // A position past the one type is a normal end of the list, reported with a success code, so a
  // caller has to compare with S_OK. A negative position is an error.
  EXPECT_EQ(Vc1MediaType(in, 1, &other), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(Vc1MediaType(in, -1, &other), E_INVALIDARG);
}

TEST(CodecVideo, DisplaySizeDefaultsToThePixelsAndOnlyFlagInterlacedOneIsInterlaced) {
  // Every block with an aspect ratio; ffmpeg leaves DisplayWidth and DisplayHeight out for
  // square pixels, and writes FlagInterlaced 2 for progressive video.
  struct Case {
    const char* name;
    std::function<HRESULT(const FormatInput&, CMediaType*)> build;
    TrackEntry track;
    // False where the builder leaves dwInterlaceFlags at 0 whatever the track says. MPEG-2 appears
    // with both values, because only its type without a sequence header passes the flag on.
    bool carriesInterlace;
  };
  // Fixes the position at 0 so that VC-1 has the same signature as the other builders.
  const auto vc1 = [](const FormatInput& in, CMediaType* mt) { return Vc1MediaType(in, 0, mt); };
  const Case cases[] = {
      {"Mpeg4", Mpeg4MediaType, MakeVideoTrack("V_MPEG4/ISO/ASP", 320, 240, vexa::test::Pattern(30)), false},
      {"Vc1", vc1, MakeVideoTrack("V_VC1", 1280, 720, vexa::test::Pattern(20)), true},
      {"Mpeg2WithHeader", Mpeg2MediaType, MakeVideoTrack("V_MPEG2", 720, 576, SequenceHeader(false, false)),
       false},
      {"Mpeg2WithoutCodecPrivate", Mpeg2MediaType, MakeVideoTrack("V_MPEG2", 720, 480), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t w = static_cast<uint32_t>(c.track.video.PixelWidth.value);
    const uint32_t h = static_cast<uint32_t>(c.track.video.PixelHeight.value);
    for (uint64_t flag : {0, 1, 2}) {
      SCOPED_TRACE("FlagInterlaced " + std::to_string(flag));
      // A copy for each flag value, because the case itself is const.
      TrackEntry track = c.track;
      SetUInt(track.video.FlagInterlaced, flag);
      CMediaType mt;
      ASSERT_EQ(c.build(FormatInput::FromTrack(track), &mt), S_OK);
      EXPECT_EQ(FormatU32(mt, kAspectX), w);
      EXPECT_EQ(FormatU32(mt, kAspectY), h);
      EXPECT_EQ(FormatU32(mt, kInterlace), c.carriesInterlace && flag == 1 ? 1u : 0u);
    }
  }
}

TEST(CodecVideo, UncompressedIsNamedByItsColourSpace) {
  // 4:2:0 planar I420: 12 bits a pixel, the frame's bytes the sample size.
  TrackEntry track = MakeVideoTrack("V_UNCOMPRESSED", 176, 144);
  // ColourSpace is raw bytes, not a number; its four characters become the FourCC of the subtype
  // and of biCompression.
  track.video.ColourSpace.value = {'I', '4', '2', '0'};
  CMediaType mt = Build(UncompressedMediaType, track);
  EXPECT_EQ(mt.subtype, FourCCSubtype(FourCC("I420")));
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiCompression), FourCC("I420"));
  EXPECT_EQ(FormatU16(mt, kVihBmi + kBiBitCount), 12u);
  // 176 x 144 x 12 / 8 = 38016.
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiSizeImage), 38016u);
  EXPECT_EQ(mt.lSampleSize, 38016u);
  // A layout without a known pixel size keeps the template's 24 bits; no ColourSpace, or a
  // CodecPrivate bitmap header, keeps the template's type whole.
  track.video.ColourSpace.value = {'A', 'B', 'C', 'D'};
  mt = Build(UncompressedMediaType, track);
  EXPECT_EQ(mt.subtype, FourCCSubtype(FourCC("ABCD")));
  EXPECT_EQ(FormatU16(mt, kVihBmi + kBiBitCount), 24u);
  track.video.ColourSpace.value.clear();
  EXPECT_EQ(Build(UncompressedMediaType, track).subtype, FourCCSubtype(0));
  // The bitmap header's 64 x 48 and the ColourSpace now disagree with each other on purpose: the
  // header wins, and the I420 name is not used.
  track = MakeVideoTrack("V_UNCOMPRESSED", 176, 144, Bitmap(64, 48, 16, 0));
  track.video.ColourSpace.value = {'I', '4', '2', '0'};
  mt = Build(UncompressedMediaType, track);
  EXPECT_EQ(mt.subtype, FourCCSubtype(0));
  ExpectRects(mt, 64, 48);
}

TEST(CodecVideo, TheoraHeadersFollowABitmapHeaderOfTheFrameSize) {
  // Too short for a bitmap header, and not one. Unlike the plain template, which lays such bytes
  // over bmiHeader, this builder writes a header of its own and puts the bytes behind it.
  const Bytes cp = {0x02, 0x1E, 0x2A, 0x80, 't', 'h', 'e', 'o', 'r', 'a', 0x55, 0x66};
  TrackEntry track = MakeVideoTrack("V_THEORA", 320, 240, cp);
  SetUInt(track.DefaultDuration, 40000000);
  const CMediaType mt = Build(TheoraMediaType, track);
  EXPECT_EQ(mt.subtype, FourCCSubtype(FourCC("theo")));
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
  ASSERT_EQ(mt.cbFormat, 88u + cp.size());
  ExpectRects(mt, 320, 240);
  EXPECT_EQ(FormatI64(mt, kAvgTime), 400000);
  // 40 + 12 = 52, so a reader that follows biSize also takes in the Theora headers.
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiSize), 40u + cp.size());
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiWidth), 320u);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiHeight), 240u);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiCompression), FourCC("theo"));
  EXPECT_EQ(FormatBytes(mt, 88, cp.size()), cp);
  // 12 bits a pixel: 320 x 240 x 12 / 8 = 115200.
  EXPECT_EQ(mt.lSampleSize, 115200u);
}

TEST(CodecVideo, Vp8IsABareVideoInfo) {
  TrackEntry track = MakeVideoTrack("V_VP8", 1280, 720, {1, 2, 3});
  SetUInt(track.DefaultDuration, 33000000);
  const CMediaType mt = Build(Vp8MediaType, track);
  EXPECT_EQ(mt.subtype, FourCCSubtype(FourCC("VP80")));
  EXPECT_EQ(mt.lSampleSize, 1382400u);
  // The size of a VIDEOINFO, which has room for colour masks and a palette after its bitmap
  // header.
  ASSERT_EQ(mt.cbFormat, 1128u);
  EXPECT_EQ(FormatBytes(mt, 0, kVihBmi), Bytes(kVihBmi, 0));  // rects and AvgTimePerFrame 0
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiSize), 40u);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiWidth), 1280u);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiHeight), 720u);
  EXPECT_EQ(FormatU16(mt, kVihBmi + kBiBitCount), 24u);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiCompression), FourCC("VP80"));
  // From biSizeImage at byte 68 to the end there are only zeros: the three bytes of CodecPrivate
  // are not carried, and the size of a frame is given by lSampleSize alone.
  EXPECT_EQ(FormatBytes(mt, kVihBmi + 20, 1128 - kVihBmi - 20), Bytes(1128 - kVihBmi - 20, 0));
}

// --- MPEG-1 and MPEG-2 ------------------------------------------------------------------------

TEST(Mpeg, MeasuresHeaderMatricesAndExtension) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Without a value, the bytes are expected to give no measure at all; extension is then not
    // looked at.
    std::optional<size_t> length;
    // The offset at which a sequence extension starts, or no value when the header stands alone.
    std::optional<size_t> extension;
  };
  const Bytes plain = SequenceHeader(false, false);
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto prefix = [](Bytes a, size_t n) {
    a.resize(n);
    return a;
  };
  // Each matrix adds 64 bytes to the 12 of the plain header, and an extension adds 10. Four bytes
  // after the header are too few to count as an extension and are left out. Six bytes that begin
  // with the extension's start code promise more than there is, so the whole measure fails.
  const Case cases[] = {
      {"plain", plain, 12, {}},
      {"intra matrix", SequenceHeader(true, false), 76, {}},
      {"non-intra matrix", SequenceHeader(false, true), 76, {}},
      {"both matrices", SequenceHeader(true, true), 140, {}},
      {"extension", cat(plain, SequenceExtension(0x14, 0x8A)), 22, 12},
      {"other bytes after", cat(plain, {0x00, 0x00, 0x01, 0xB8, 0x00}), 12, {}},
      {"only 4 bytes after", cat(plain, {0x00, 0x00, 0x01, 0xB5}), 12, {}},
      {"truncated extension", cat(plain, {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A}), {}, {}},
      {"matrix cut short", prefix(SequenceHeader(true, false), 60), {}, {}},
      {"wrong start code", Bytes{0x00, 0x00, 0x01, 0xB5, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
      {"too short for the flags", Bytes{0x00, 0x00, 0x01, 0xB3, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    // An exact-size copy, so that a read past it is caught by the sanitizer.
    std::unique_ptr<BYTE[]> exact(new BYTE[c.bytes.size()]);
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    const auto measure = MeasureSequenceHeader(exact.get(), c.bytes.size());
    // Compared before any value is read, as taking the value of an empty optional is undefined.
    ASSERT_EQ(measure.has_value(), c.length.has_value()) << c.name;
    if (!measure) continue;
    EXPECT_EQ(measure->length, *c.length) << c.name;
    EXPECT_EQ(measure->extension, c.extension) << c.name;
  }
}

TEST(Mpeg, ProfileAndLevelMaps) {
  // The codes run against the field: 1 to 5 give 5 down to 1, and the remaining values give 0.
  const DWORD profiles[8] = {0, 5, 4, 3, 2, 1, 0, 0};
  for (unsigned field = 0; field < 8; ++field) EXPECT_EQ(Mpeg2ProfileCode(field), profiles[field]) << field;
  for (unsigned field = 0; field < 16; ++field) {
    // Only the even fields from 4 to 10 name a level, with codes falling from 4 to 1; all others
    // give 0.
    const DWORD expected = field == 4 ? 4 : field == 6 ? 3 : field == 8 ? 2 : field == 10 ? 1 : 0;
    EXPECT_EQ(Mpeg2LevelCode(field), expected) << field;
  }
}

TEST(Mpeg, Mpeg2WithSequenceHeader) {
  TrackEntry track = MakeVideoTrack("V_MPEG2", 720, 576, SequenceHeader(false, false));
  SetUInt(track.video.DisplayWidth, 4);
  SetUInt(track.video.DisplayHeight, 3);
  const CMediaType mt = Build(Mpeg2MediaType, track);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
  // 720 x 576 x 12 / 8 = 622080, even though the header's biCompression and biPlanes are left at
  // 0.
  EXPECT_EQ(mt.lSampleSize, 622080u);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_FALSE(mt.bTemporalCompression);
  // 132 + 12: the sequence header is the last thing in the block.
  ASSERT_EQ(mt.cbFormat, 144u);
  ExpectRects(mt, 0, 0);
  EXPECT_EQ(FormatU32(mt, kAspectX), 4u);
  EXPECT_EQ(FormatU32(mt, kAspectY), 3u);
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiSize), 40u);
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiWidth), 720u);
  EXPECT_EQ(FormatU16(mt, kVih2Bmi + kBiPlanes), 0u);
  EXPECT_EQ(FormatU32(mt, kVih2Bmi + kBiCompression), 0u);
  EXPECT_EQ(FormatU32(mt, kCbSequence2), 12u);
  EXPECT_EQ(FormatBytes(mt, kSequence2, 12), SequenceHeader(false, false));
  // Profile and level come from the extension, which this CodecPrivate does not have.
  EXPECT_EQ(FormatU32(mt, kProfile), 0u);
  EXPECT_EQ(FormatU32(mt, kLevel), 0u);
}

TEST(Mpeg, Mpeg2ExtensionGivesProfileAndLevel) {
  Bytes cp = SequenceHeader(false, false);
  // 0x14 is extension type 1 with profile field 4, and 0x8A has level field 8; the maps turn both
  // into code 2.
  const Bytes main = SequenceExtension(0x14, 0x8A);
  cp.insert(cp.end(), main.begin(), main.end());
  const CMediaType mt = Build(Mpeg2MediaType, MakeVideoTrack("V_MPEG2", 720, 576, cp));
  // 132 + 12 + 10 = 154, so the extension is carried along with the header.
  ASSERT_EQ(mt.cbFormat, 154u);
  EXPECT_EQ(FormatU32(mt, kCbSequence2), 22u);
  EXPECT_EQ(FormatU32(mt, kProfile), 2u);
  EXPECT_EQ(FormatU32(mt, kLevel), 2u);

  // Another extension type: its 10 bytes are taken in, profile and level stay 0.
  Bytes other = SequenceHeader(false, false);
  // The high half of 0x24 is type 2. Its other bits equal those of the extension above, so reading
  // them without a look at the type would give profile 2 and level 2.
  const Bytes display = SequenceExtension(0x24, 0x8A);
  other.insert(other.end(), display.begin(), display.end());
  const CMediaType mt2 = Build(Mpeg2MediaType, MakeVideoTrack("V_MPEG2", 720, 576, other));
  EXPECT_EQ(FormatU32(mt2, kCbSequence2), 22u);
  EXPECT_EQ(FormatU32(mt2, kProfile), 0u);
  EXPECT_EQ(FormatU32(mt2, kLevel), 0u);
}

TEST(Mpeg, WithoutCodecPrivateFromTheFrameSize) {
  TrackEntry mpeg1 = MakeVideoTrack("V_MPEG1", 352, 288);
  SetUInt(mpeg1.DefaultDuration, 40000000);
  const CMediaType one = Build(Mpeg1MediaType, mpeg1);
  EXPECT_EQ(one.subtype, MEDIASUBTYPE_MPEG1Payload);
  EXPECT_EQ(one.formattype, FORMAT_MPEGVideo);
  // The whole MPEG1VIDEOINFO structure with its padding; cbSequenceHeader of 0 says that no header
  // bytes are in it.
  ASSERT_EQ(one.cbFormat, 104u);
  ExpectRects(one, 352, 288);
  EXPECT_EQ(FormatI64(one, kAvgTime), 400000);
  EXPECT_EQ(FormatU16(one, kVihBmi + kBiPlanes), 1u);
  EXPECT_EQ(FormatU16(one, kVihBmi + kBiBitCount), 12u);
  EXPECT_EQ(FormatU32(one, kVihBmi + kBiCompression), 0x3167706Du);
  EXPECT_EQ(FormatU32(one, kCbSequence1), 0u);
  // 352 x 288 x 12 / 8 = 152064.
  EXPECT_EQ(one.lSampleSize, 152064u);
  // Without a sequence header the samples are described as varying and temporally compressed; with
  // one, bFixedSizeSamples is true.
  EXPECT_FALSE(one.bFixedSizeSamples);
  EXPECT_TRUE(one.bTemporalCompression);

  TrackEntry mpeg2 = MakeVideoTrack("V_MPEG2", 720, 480);
  SetUInt(mpeg2.video.FlagInterlaced, 1);
  SetUInt(mpeg2.video.DisplayWidth, 16);
  SetUInt(mpeg2.video.DisplayHeight, 9);
  const CMediaType two = Build(Mpeg2MediaType, mpeg2);
  EXPECT_EQ(two.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(two.formattype, FORMAT_VideoInfo2);
  // Just a VIDEOINFOHEADER2: with no sequence header to carry, the longer MPEG2VIDEOINFO is not
  // used and formattype changes with it.
  ASSERT_EQ(two.cbFormat, 112u);
  ExpectRects(two, 720, 480);
  EXPECT_EQ(FormatU32(two, kInterlace), 1u);
  EXPECT_EQ(FormatU32(two, kAspectX), 16u);
  EXPECT_EQ(FormatU32(two, kVih2Bmi + kBiCompression), 0x3267706Du);
  EXPECT_EQ(FormatU16(two, kVih2Bmi + kBiBitCount), 12u);
  EXPECT_EQ(two.lSampleSize, 518400u);
}

TEST(Mpeg, Mpeg1WithSequenceHeader) {
  const Bytes cp = SequenceHeader(true, true);
  const CMediaType mt = Build(Mpeg1MediaType, MakeVideoTrack("V_MPEG1", 352, 240, cp));
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1Payload);
  // The header bytes start at 96, inside the structure, so the size is 96 + 140 = 236 rather than
  // the full structure plus 140.
  ASSERT_EQ(mt.cbFormat, 96u + 140u);
  EXPECT_EQ(FormatU32(mt, kCbSequence1), 140u);
  EXPECT_EQ(FormatU32(mt, 88), 0u);
  EXPECT_EQ(FormatBytes(mt, kSequence1, 140), cp);
  EXPECT_EQ(FormatU32(mt, kVihBmi + kBiWidth), 352u);
  EXPECT_EQ(FormatU16(mt, kVihBmi + kBiBitCount), 0u);
  // 352 x 240 x 12 / 8 = 126720: the 12 bits are assumed, as biBitCount above is 0.
  EXPECT_EQ(mt.lSampleSize, 126720u);
  EXPECT_TRUE(mt.bFixedSizeSamples);
}

TEST(Mpeg, CodecPrivateWithoutSequenceHeaderGivesTheTemplateType) {
  // Its first four bytes are 28 00 00 00, which is not the sequence header's start code.
  const Bytes notHeader = Bitmap(720, 576, 12, 0);
  // Both builders must fall back in the same way, so they share one track.
  for (auto builder : {Mpeg1MediaType, Mpeg2MediaType}) {
    const CMediaType mt = Build(builder, MakeVideoTrack("V_MPEG2", 720, 576, notHeader));
    EXPECT_EQ(mt.subtype, FourCCSubtype(0));
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    // From the CodecPrivate's own 12 bits a pixel: 720 x 576 x 12 / 8. The 24 bits of a
    // synthesised header would give twice as much.
    EXPECT_EQ(mt.lSampleSize, 622080u);
    EXPECT_FALSE(mt.bFixedSizeSamples);
    EXPECT_EQ(FormatBytes(mt, kVihBmi, 40), notHeader);
  }
  // Three bytes: too few to look at.
  EXPECT_EQ(Build(Mpeg2MediaType, MakeVideoTrack("V_MPEG2", 720, 576, {0, 0, 1})).formattype,
            FORMAT_VideoInfo);
  // A matrix announced but cut short: the template's type too.
  Bytes cut = SequenceHeader(true, false);
  // The intra flag is set, so the header should be 76 bytes long; 60 end inside the matrix.
  cut.resize(60);
  EXPECT_EQ(Build(Mpeg2MediaType, MakeVideoTrack("V_MPEG2", 720, 576, cut)).formattype, FORMAT_VideoInfo);
}

TEST(Mpeg, SampleSizesWrapAndTakeAbsoluteValues) {
  // 65536 x 65536 x 12 wraps to 0 in 32 bits.
  EXPECT_EQ(Build(Mpeg2MediaType, MakeVideoTrack("V_MPEG2", 65536, 65536)).lSampleSize, 0u);
  // A signed product that comes out negative: its absolute value / 8.
  const TrackEntry big = MakeVideoTrack("V_MPEG2", 0x10000, 0x0B00, SequenceHeader(false, false));
  // 0x0B00 x 12 is 0x8400, so the product is 0x84000000, which has its top bit set and is negative
  // as a signed number.
  const uint32_t product = 0x10000u * 0x0B00u * 12u;
  // 0 - 0x84000000 in 32 bits is 0x7C000000, so the expected size is 0x7C000000 / 8 = 260046848.
  // Unsigned arithmetic keeps the test itself clear of signed overflow.
  const uint32_t magnitude = (product & 0x80000000u) ? 0u - product : product;
  EXPECT_EQ(Build(Mpeg2MediaType, big).lSampleSize, magnitude / 8u);
}
