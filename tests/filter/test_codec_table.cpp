// The codec table and the pin factory: which CodecIDs get a pin of which class, exact lookup,
// pin order and names, the refusal of a file without a usable track, and reconnection. The
// files are built with the EBML writer and fed to the splitter from memory.
#include <gtest/gtest.h>

#include <set>

#include "codecs/codec_guids.h"
#include "filter/codec_pins.h"
#include "filter/codec_table.h"
#include "support/codec_probe.h"
#include "support/codec_track.h"
#include "support/ebml_writer.h"

using vexa::test::AlacCookieFixture;
using vexa::test::EbmlWriter;
using vexa::test::FixtureFrame;
using vexa::test::FixtureTrack;
using vexa::test::HevcRecordFixture;
using vexa::test::MakeTrackFile;
using vexa::test::OpusHeadFixture;
using vexa::test::SplitterOnFile;
using Bytes = std::vector<uint8_t>;

namespace {

// Type 1 is video in Matroska. The default duration is in nanoseconds, so 40000000 is 40 ms a
// frame, or 25 frames a second.
FixtureTrack VideoTrack(uint64_t number, const std::string& codecId, Bytes codecPrivate = {}) {
  FixtureTrack t;
  t.number = number;
  t.type = 1;
  t.codecId = codecId;
  t.codecPrivate = std::move(codecPrivate);
  t.width = 320;
  t.height = 240;
  t.defaultDuration = 40000000;
  return t;
}

// Type 2 is audio in Matroska. Some tests pass a subtitle CodecID here on purpose: the track still
// claims to be audio, so only the CodecID can be the reason for refusing it.
FixtureTrack AudioTrack(uint64_t number, const std::string& codecId, Bytes codecPrivate = {}) {
  FixtureTrack t;
  t.number = number;
  t.type = 2;
  t.codecId = codecId;
  t.codecPrivate = std::move(codecPrivate);
  t.rate = 48000;
  t.channels = 2;
  t.bits = 16;
  return t;
}

// One frame per track so that every track has a first frame.
Bytes FileWith(const std::vector<FixtureTrack>& tracks) {
  std::vector<FixtureFrame> frames;
  // Every track gets the same seven bytes whatever its codec, so these files serve for pins and
  // media types and not for decoding. Frames refer to their track by number, which therefore has
  // to be unique within a file.
  for (const FixtureTrack& t : tracks) frames.push_back({t.number, {0xFF, 0xFD, 0x90, 0x00, 1, 2, 3}});
  return MakeTrackFile(tracks, frames);
}

// Lists the names in pin order, so one comparison covers the count, the order and the names.
std::vector<std::string> PinNames(SplitterOnFile& s) {
  std::vector<std::string> names;
  for (int i = 0; i < s.PinCount(); ++i) names.push_back(s.PinName(i));
  return names;
}

}  // namespace

TEST(CodecTable, HoldsEachCodecIdOnceVideoBeforeAudioThenTheNewerRows) {
  const auto rows = CodecTable();
  ASSERT_FALSE(rows.empty());
  std::set<std::string> ids;
  // insert reports false in its second member when the CodecID is already in the set, which is how
  // a duplicate row is found.
  for (const auto& row : rows) EXPECT_TRUE(ids.insert(row.codecId).second) << row.codecId << " twice";
  // The rows of the codecs that came later follow the others, which keep their order.
  const std::vector<std::string> newer = {"V_VP9", "V_AV1", "V_MPEGH/ISO/HEVC", "A_OPUS", "A_EAC3", "A_ALAC"};
  // Keeps the unsigned subtraction from wrapping and makes sure there is at least one older row,
  // which rows[original - 1] needs.
  ASSERT_GT(rows.size(), newer.size());
  const size_t original = rows.size() - newer.size();
  // Stays true from the first audio row on, so a video row after it fails. The loop ends before
  // the newer rows, where V_VP9 rightly follows A_WAVPACK4.
  bool audioSeen = false;
  for (size_t i = 0; i < original; ++i) {
    const char kind = rows[i].codecId[0];
    EXPECT_TRUE(kind == 'V' || kind == 'A') << rows[i].codecId;
    if (kind == 'A') audioSeen = true;
    EXPECT_FALSE(audioSeen && kind == 'V') << rows[i].codecId << " after an audio row";
  }
  EXPECT_STREQ(rows[original - 1].codecId, "A_WAVPACK4");
  // The right-hand side is a std::string, so this compares the text and not the pointers. A row
  // added at the end of the table shifts this window and fails here until the list above is
  // extended too.
  for (size_t i = 0; i < newer.size(); ++i) EXPECT_EQ(rows[original + i].codecId, newer[i]);
  for (const char* id : {"V_MS/VFW/FOURCC", "V_MPEG4/ISO/AVC", "A_MPEG/L3", "A_WAVPACK4"})
    EXPECT_EQ(ids.count(id), 1u) << id;
  // An audio row gets an audio pin (its own buffer negotiation), a video row a video pin.
  for (const auto& row : rows) EXPECT_EQ(IsAudio(row.pin), row.codecId[0] == 'A') << row.codecId;
}

// The rows whose pins differ from the plain one: the class made is the row's.
TEST(CodecTable, RowsThatDeliverDifferentlyGetTheirOwnPinClass) {
  // One file with four tracks gives one pin for each kind of delivery, so pin index i belongs to
  // track number i + 1.
  SplitterOnFile s;
  ASSERT_EQ(s.Connect(FileWith({VideoTrack(1, "V_MPEGH/ISO/HEVC", HevcRecordFixture()), VideoTrack(2, "V_VC1"),
                                AudioTrack(3, "A_PCM/INT/BIG"), AudioTrack(4, "A_AC3")})),
            S_OK);
  ASSERT_EQ(s.PinCount(), 4);
  EXPECT_NE(dynamic_cast<CNalUnitOutputPin*>(&s.Pin(0)), nullptr);
  EXPECT_NE(dynamic_cast<CVC1OutputPin*>(&s.Pin(1)), nullptr);
  EXPECT_NE(dynamic_cast<CPCMAudioOutputPin*>(&s.Pin(2)), nullptr);
  // A dynamic_cast also succeeds for derived classes, so reaching CCodecOutputPin does not by
  // itself show a plain pin. The two casts that must give null rule out the NAL unit and PCM
  // classes.
  auto* plain = dynamic_cast<CCodecOutputPin*>(&s.Pin(3));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Row().tag, kAc3FormatTag);
  EXPECT_EQ(dynamic_cast<CNalUnitOutputPin*>(plain), nullptr);
  EXPECT_EQ(dynamic_cast<CPCMAudioOutputPin*>(plain), nullptr);
}

// Every row through the factory: the pin's class, its name, and the type it offers.
struct RowCase {
  std::string codecId;
  // Selects the track builder as well as the expected major type.
  bool video;
  GUID subtype;
  GUID format;
  // Empty for rows whose expected type needs no CodecPrivate. Where a subtype or format is derived
  // from it, the bytes have to agree with the expected GUIDs of the same row.
  Bytes codecPrivate;
};
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.codecId; }

// Holds no state; every row builds its own file and splitter in the test body.
class CodecTableRows : public testing::TestWithParam<RowCase> {};

TEST_P(CodecTableRows, TrackGetsThePinAndTypeOfItsRow) {
  const RowCase& c = GetParam();
  SplitterOnFile s;
  const FixtureTrack track =
      c.video ? VideoTrack(1, c.codecId, c.codecPrivate) : AudioTrack(1, c.codecId, c.codecPrivate);
  // A single track means that a CodecID missing from the table fails right here, since a file
  // without a usable track cannot connect.
  ASSERT_EQ(s.Connect(FileWith({track})), S_OK);
  ASSERT_EQ(s.PinCount(), 1);
  EXPECT_EQ(s.PinName(0), c.codecId);
  CMediaType mt;
  ASSERT_EQ(s.OfferedType(0, &mt), S_OK);
  EXPECT_EQ(mt.majortype, c.video ? MEDIATYPE_Video : MEDIATYPE_Audio);
  EXPECT_EQ(mt.subtype, c.subtype);
  EXPECT_EQ(mt.formattype, c.format);
  // The offered type is the one the pin accepts.
  EXPECT_EQ(s.Pin(0).CheckMediaType(&mt), S_OK);
}

// A 40-byte BITMAPINFOHEADER whose fields are little-endian and small enough to set by their low
// byte alone. The letters at bytes 16 to 19 are the compression code, and the V_MS/VFW/FOURCC row
// expects that same DIVX as its subtype.
const Bytes kBitmap = [] {
  Bytes b(40, 0);
  b[0] = 40;
  b[4] = 64;
  b[8] = 48;
  b[12] = 1;
  b[14] = 24;
  b[16] = 'D', b[17] = 'I', b[18] = 'V', b[19] = 'X';
  return b;
}();
const Bytes kAvcRecord = {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                          0x42, 0x00, 0x1E, 0x01, 0x00, 0x02, 0x68, 0xCE};
// The first two bytes, read little-endian, are 0x161, the tag that the A_MS/ACM row expects in its
// subtype. As with the bitmap, the type comes from CodecPrivate and not from a constant.
const Bytes kWave = {0x61, 0x01, 2, 0, 0x80, 0xBB, 0, 0, 0, 0x7D, 0, 0, 4, 0, 16, 0, 0, 0};
// Shared by the Theora and Vorbis rows, which both take their set-up in Xiph lacing.
const Bytes kXiph = {0x02, 0x01, 0x01, 0xAA, 0xBB, 0xCC};
const Bytes kFlac = {'f', 'L', 'a', 'C', 0x80, 0, 0, 0};

// The expectations are written out by hand and not read from CodecTable(), so a wrong subtype in
// the table cannot confirm itself. It also means that a new table row is not covered until it gets
// a line here. V_MPEG2 has no CodecPrivate in this list and therefore expects VideoInfo2.
INSTANTIATE_TEST_SUITE_P(
    All, CodecTableRows,
    testing::Values(
        RowCase{"V_MS/VFW/FOURCC", true, FourCCSubtype(FourCC("DIVX")), FORMAT_VideoInfo, kBitmap},
        RowCase{"V_UNCOMPRESSED", true, FourCCSubtype(0), FORMAT_VideoInfo, {}},
        RowCase{"V_MPEG4/ISO/SP", true, FourCCSubtype(FourCC("MP4V")), FORMAT_MPEG2Video, {}},
        RowCase{"V_MPEG4/ISO/ASP", true, FourCCSubtype(FourCC("MP4V")), FORMAT_MPEG2Video, {}},
        RowCase{"V_MPEG4/ISO/AP", true, FourCCSubtype(FourCC("MP4V")), FORMAT_MPEG2Video, {}},
        RowCase{"V_MPEG4/MS/V3", true, FourCCSubtype(FourCC("MP43")), FORMAT_MPEG2Video, {}},
        RowCase{"V_MPEG1", true, MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo, {}},
        RowCase{"V_MPEG2", true, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_VideoInfo2, {}},
        RowCase{"V_REAL/RV10", true, FourCCSubtype(0), FORMAT_VideoInfo, {}},
        RowCase{"V_REAL/RV20", true, FourCCSubtype(0), FORMAT_VideoInfo, {}},
        RowCase{"V_REAL/RV30", true, FourCCSubtype(0), FORMAT_VideoInfo, {}},
        RowCase{"V_REAL/RV40", true, FourCCSubtype(0), FORMAT_VideoInfo, {}},
        RowCase{"V_THEORA", true, FourCCSubtype(FourCC("theo")), FORMAT_VideoInfo, kXiph},
        RowCase{"V_MPEG4/ISO/AVC", true, FourCCSubtype(FourCC("AVC1")), FORMAT_MPEG2Video, kAvcRecord},
        RowCase{"V_VC1", true, FourCCSubtype(FourCC("WVC1")), FORMAT_VideoInfo2, {}},
        RowCase{"V_MJPEG", true, FourCCSubtype(FourCC("MJPG")), FORMAT_VideoInfo, {}},
        RowCase{"V_VP8", true, FourCCSubtype(FourCC("VP80")), FORMAT_VideoInfo, {}},
        RowCase{"A_MPEG/L3", false, MEDIASUBTYPE_MP3, FORMAT_WaveFormatEx, {}},
        RowCase{"A_MPEG/L2", false, FourCCSubtype(0x50), FORMAT_WaveFormatEx, {}},
        RowCase{"A_MPEG/L1", false, FourCCSubtype(0x50), FORMAT_WaveFormatEx, {}},
        RowCase{"A_PCM/INT/LIT", false, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {}},
        RowCase{"A_PCM/INT/BIG", false, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {}},
        RowCase{"A_PCM/FLOAT/IEEE", false, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, {}},
        RowCase{"A_MPC", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AC3", false, FourCCSubtype(0x2000), FORMAT_WaveFormatEx, {}},
        RowCase{"A_TRUEHD", false, MEDIASUBTYPE_DOLBY_TRUEHD, FORMAT_WaveFormatEx, {}},
        RowCase{"A_DTS", false, FourCCSubtype(0x2001), FORMAT_WaveFormatEx, {}},
        RowCase{"A_VORBIS", false, MEDIASUBTYPE_Vorbis2, FORMAT_VorbisFormat2, kXiph},
        RowCase{"A_FLAC", false, MEDIASUBTYPE_FLAC_FRAMED, FORMAT_WaveFormatEx, kFlac},
        RowCase{"A_REAL/14_4", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_REAL/28_8", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_REAL/COOK", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_REAL/SIPR", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_REAL/RALF", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_REAL/ATRC", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_MS/ACM", false, FourCCSubtype(0x161), FORMAT_WaveFormatEx, kWave},
        RowCase{"A_AAC/MPEG2/MAIN", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC/MPEG2/LC", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC/MPEG2/LC/SBR", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC/MPEG2/SSR", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC/MPEG4/MAIN", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC/MPEG4/LC", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC/MPEG4/LC/SBR", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC/MPEG4/SSR", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC/MPEG4/LTP", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_AAC", false, FourCCSubtype(0xFF), FORMAT_WaveFormatEx, {}},
        RowCase{"A_QUICKTIME/QDMC", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_QUICKTIME/QDM2", false, FourCCSubtype(0), FORMAT_WaveFormatEx, {}},
        RowCase{"A_TTA1", false, FourCCSubtype(0x77A1), FORMAT_WaveFormatEx, {}},
        RowCase{"A_WAVPACK4", false, FourCCSubtype(0x5756), FORMAT_WaveFormatEx, {}},
        RowCase{"V_VP9", true, MEDIASUBTYPE_VP90, FORMAT_VideoInfo2, {}},
        RowCase{"V_AV1", true, MEDIASUBTYPE_AV01, FORMAT_VideoInfo2, {0x81, 0x05, 0x0C, 0x00}},
        RowCase{"V_MPEGH/ISO/HEVC", true, MEDIASUBTYPE_HEVC, FORMAT_MPEG2Video, HevcRecordFixture()},
        RowCase{"A_OPUS", false, MEDIASUBTYPE_OPUS, FORMAT_WaveFormatEx, OpusHeadFixture(2)},
        RowCase{"A_EAC3", false, MEDIASUBTYPE_DOLBY_DDPLUS, FORMAT_WaveFormatEx, {}},
        RowCase{"A_ALAC", false, MEDIASUBTYPE_ALAC, FORMAT_WaveFormatEx, AlacCookieFixture()}),
    [](const testing::TestParamInfo<RowCase>& p) {
      std::string name;
      // GoogleTest allows only letters, digits and underscores here, so V_MPEG4/ISO/AVC becomes
      // V_MPEG4_ISO_AVC. Two CodecIDs that differ only in punctuation would collide. The cast
      // matters because isalnum is undefined for negative char values.
      for (char ch : p.param.codecId) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
      return name;
    });

TEST(CodecTable, PinsFollowTrackOrderAndSkipUnknownTracks) {
  SplitterOnFile s;
  // Track 2 is typed as audio but has a CodecID that is not in the table, so the lookup alone
  // drops it. Tracks 1, 3 and 4 become pins 0, 1 and 2.
  ASSERT_EQ(s.Connect(FileWith({VideoTrack(1, "V_MPEG4/ISO/AVC", kAvcRecord), AudioTrack(2, "S_TEXT/UTF8"),
                                AudioTrack(3, "A_AC3"), AudioTrack(4, "A_AC3")})),
            S_OK);
  EXPECT_EQ(PinNames(s), (std::vector<std::string>{"V_MPEG4/ISO/AVC", "A_AC3", "A_AC3"}));
  EXPECT_NE(dynamic_cast<CNalUnitOutputPin*>(&s.Pin(0)), nullptr);
  // The two A_AC3 pins have the same name, so only the track number shows that they are in file
  // order. After a skipped track, a pin index no longer follows from the track number.
  EXPECT_EQ(s.Pin(1).Track().TrackNumber.value, 3u);
  EXPECT_EQ(s.Pin(2).Track().TrackNumber.value, 4u);
}

TEST(CodecTable, ComparisonIsExactUpToTheFirstNul) {
  struct Case {
    std::string codecId;
    bool matches;
  };
  // The refused entries vary one thing each: letter case, a trailing space, a longer path, a mere
  // prefix and the empty string. The entry with an explicit length of 9 keeps the NUL and the XYZ
  // after it, which a plain literal would lose on conversion to std::string.
  const Case cases[] = {
      {"a_ac3", false},
      {"A_AC3 ", false},
      {"A_AC3/X", false},
      {"A_DTS\0\0", true},
      {std::string("A_DTS\0XYZ", 9), true},
      {"A_AA", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SplitterOnFile s;
    FixtureTrack track = AudioTrack(1, c.codecId);
    // The second track never gets a pin, so the result and the pin count depend on the CodecID
    // under test alone.
    const HRESULT hr = s.Connect(FileWith({track, AudioTrack(2, "S_TEXT/ASS")}));
    if (c.matches) {
      EXPECT_EQ(hr, S_OK) << c.codecId;
      EXPECT_EQ(s.PinCount(), 1) << c.codecId;
      // Avoids asking for the name of a pin that does not exist when the count check above has
      // already failed. The name must come out without the NUL and what follows it.
      if (s.PinCount() == 1) {
        EXPECT_EQ(s.PinName(0), "A_DTS");
      }
    } else {
      // A file in which nothing matches must be refused by Connect; success with no pins would not
      // do.
      EXPECT_EQ(hr, VFW_E_CANNOT_CONNECT) << c.codecId;
      EXPECT_EQ(s.PinCount(), 0) << c.codecId;
    }
  }
}

TEST(CodecTable, EncryptedTracksAndUnknownCompressionGetNoPin) {
  EbmlWriter encryption;
  // The usual form of an encrypted track, with both the type and the ContentEncryption element.
  // The two writers after it carry one sign each, so either must be enough for a refusal.
  encryption.UInt(matroska_ids::kContentEncodingType, 1)
      .Master(matroska_ids::kContentEncryption, EbmlWriter().UInt(matroska_ids::kContentEncAlgo, 5));
  EbmlWriter encryptionOnly;  // the element alone says it
  encryptionOnly.Master(matroska_ids::kContentEncryption, EbmlWriter());
  EbmlWriter typeOnly;  // ContentEncodingType 1 alone says it too
  typeOnly.UInt(matroska_ids::kContentEncodingType, 1);
  // Compression is refused by algorithm: LZO gets no pin, while zlib below does.
  EbmlWriter lzo;
  lzo.Master(matroska_ids::kContentCompression, EbmlWriter().UInt(matroska_ids::kContentCompAlgo, 2));
  EbmlWriter zlib;  // an absent ContentCompAlgo is zlib, which is inflated
  zlib.Master(matroska_ids::kContentCompression, EbmlWriter());
  const struct {
    const char* name;
    EbmlWriter encoding;
    bool pin;
  } cases[] = {{"encrypted", encryption, false},     {"ContentEncryption alone", encryptionOnly, false},
               {"type 1 alone", typeOnly, false},   {"LZO", lzo, false},
               {"zlib", zlib, true}};
  for (const auto& c : cases) {
    // Adds the case name to each failure inside the loop, whose checks otherwise look alike.
    SCOPED_TRACE(c.name);
    // The A_DTS track before it is always usable, so the file connects in each case and the pin
    // count shows what became of this track: 2 if it was accepted, 1 if not.
    FixtureTrack refused = AudioTrack(2, "A_AC3");
    refused.contentEncoding = c.encoding.Data();
    SplitterOnFile s;
    ASSERT_EQ(s.Connect(FileWith({AudioTrack(1, "A_DTS"), refused})), S_OK);
    EXPECT_EQ(s.PinCount(), c.pin ? 2 : 1);
    EXPECT_EQ(s.PinName(0), "A_DTS");
  }
  // A file whose every track is refused cannot connect.
  FixtureTrack only = AudioTrack(1, "A_AC3");
  only.contentEncoding = encryption.Data();
  SplitterOnFile s;
  EXPECT_EQ(s.Connect(FileWith({only})), VFW_E_CANNOT_CONNECT);
}

// The disabled flag has no influence on pin creation, unlike an encrypted or unknown encoding, so
// the track can still be chosen downstream.
TEST(CodecTable, DisabledTrackStillGetsAPin) {
  SplitterOnFile s;
  FixtureTrack track = AudioTrack(1, "A_AC3");
  track.disabled = true;
  ASSERT_EQ(s.Connect(FileWith({track})), S_OK);
  EXPECT_EQ(s.PinCount(), 1);
}

TEST(CodecTable, OnlySubtitleTracksCannotConnect) {
  SplitterOnFile s;
  FixtureTrack sub1 = AudioTrack(1, "S_TEXT/UTF8");
  // Type 17 is subtitles in Matroska and replaces the audio type the helper set. Here both the
  // type and the CodecID speak against a pin.
  sub1.type = 17;
  FixtureTrack sub2 = AudioTrack(2, "S_VOBSUB");
  sub2.type = 17;
  EXPECT_EQ(s.Connect(FileWith({sub1, sub2})), VFW_E_CANNOT_CONNECT);
  EXPECT_EQ(s.PinCount(), 0);
}

TEST(CodecTable, CreatingAgainReplacesThePins) {
  SplitterOnFile s;
  ASSERT_EQ(s.Connect(FileWith({VideoTrack(1, "V_MJPEG"), AudioTrack(2, "A_AC3")})), S_OK);
  ASSERT_EQ(s.PinCount(), 2);
  const CSplitterOutputPin* first = &s.Pin(0);
  {
    // The filter's state lock is held for the call only; the braces release it before the pins are
    // inspected.
    CAutoLock lock(s.Filter().pStateLock());
    EXPECT_EQ(CreateOutputPins(&s.Filter()), S_OK);
  }
  // Two and not four: creating pins again must replace the existing ones, not append to them.
  ASSERT_EQ(s.PinCount(), 2);
  EXPECT_EQ(PinNames(s), (std::vector<std::string>{"V_MJPEG", "A_AC3"}));
  (void)first;  // the old pins are gone; their places hold new ones
  {
    CAutoLock lock(s.Filter().pStateLock());
    // Removal succeeds on the recreated pins as well and leaves the filter with none.
    EXPECT_EQ(RemoveOutputPins(&s.Filter()), S_OK);
  }
  EXPECT_EQ(s.PinCount(), 0);
}
