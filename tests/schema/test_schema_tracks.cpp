// The Tracks records: TrackEntry with Video, Audio and ContentEncodings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_util.h"
#include "schema/tracks.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

// Builds Tracks elements in memory, loads them and checks the records field by field. One test
// fills a track with video, audio and compression children; the others cover absent fields,
// repeated encodings, duplicate track numbers, children the record does not hold, float widths and
// malformed values. TracksOf supplies the outer element when a whole Tracks is loaded, while two
// tests load a bare TrackEntry as the top element. Presence is checked apart from the value, since
// an absent field and a stored zero read the same.
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;

// Takes whole TrackEntry elements and returns the bytes of one Tracks element around them.
Bytes TracksOf(const EbmlWriter& entries) { return EbmlWriter().Master(kTracks, entries).Data(); }

// Gives the fields mostly distinct values, so that a value stored in the wrong field tends to show
// up as a mismatch.
TEST(SchemaTracks, TrackEntryWithVideoAudioAndEncoding) {
  EbmlWriter video;
  video.UInt(0xB0, 160).UInt(0xBA, 120).UInt(0x54B0, 4).UInt(0x54BA, 3).UInt(0x54B2, 3).UInt(0x9A, 1);
  video.Float(0x2FB523, 2.2)
      .Binary(0x2EB524, {'I', '4', '2', '0'})
      .Float(0x2383E3, 25.0);  // FrameRate: skipped
  EbmlWriter audio;
  // The 4 is the width in bytes. 96000 is a whole number below 2^24, so a 4-byte float holds it
  // exactly and the check below can use plain equality.
  audio.Float(0xB5, 48000.0).Float(0x78B5, 96000.0, 4).UInt(0x9F, 2).UInt(0x6264, 16).Binary(0x7D7B, {1});
  EbmlWriter compression;
  compression.UInt(0x4254, 3).Binary(0x4255, {0x00, 0x00, 0x01});
  EbmlWriter encoding;
  // Scope is 1 here and order is 0, and the compression element is nested one level further down.
  encoding.UInt(0x5031, 0).UInt(0x5032, 1).Master(0x5034, compression);
  EbmlWriter entry;
  entry.Crc32()
      .UInt(0xD7, 1)
      .UInt(0x73C5, 0xFEDCBA9876543210)
      .UInt(0x83, 1)
      .UInt(0xB9, 1)
      .UInt(0x55AA, 1)
      .UInt(0x6DE7, 2)
      .UInt(0x6DF8, 3)
      .UInt(0x23E383, 40000000)
      .Float(0x23314F, 1.0, 4)
      .Binary(0x537F, {0x81})
      .UInt(0x55EE, 4)
      .String(0x536E, "Bild")
      .String(0x22B59C, "ger")
      .String(0x86, "V_MPEG4/ISO/AVC")
      .Binary(0x63A2, {1, 0x64, 0, 0x0B})
      .String(0x258688, "H.264")
      .UInt(0x7446, 5)
      .String(0x3A9697, "set")
      .String(0x3B4040, "info")
      .String(0x26B240, "dl")
      .UInt(0xAA, 1)
      .UInt(0x6FAB, 6)
      .Master(0xE0, video)
      .Master(0xE1, audio)
      .Master(0x6D80, EbmlWriter().Master(0x6240, encoding));
  Loaded<Tracks> loaded(TracksOf(EbmlWriter().Master(kTrackEntry, entry)));
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.record.entries.size(), 1u);
  const TrackEntry& t = loaded.record.entries[0];
  EXPECT_TRUE(Present(t.Crc32));
  EXPECT_EQ(t.TrackNumber.value, 1u);
  // The top bit of this UID is set, so a loader that kept fewer than 64 bits would not give this
  // value.
  EXPECT_EQ(t.TrackUID.value, 0xFEDCBA9876543210u);
  EXPECT_EQ(t.TrackType.value, 1u);
  EXPECT_EQ(t.FlagEnabled.value, 1u);
  EXPECT_EQ(t.FlagForced.value, 1u);
  EXPECT_EQ(t.MinCache.value, 2u);
  EXPECT_EQ(t.MaxCache.value, 3u);
  EXPECT_EQ(t.DefaultDuration.value, 40000000u);
  EXPECT_EQ(t.TrackTimecodeScale.AsDouble(), 1.0);
  EXPECT_EQ(t.TrackOffset.value, (Bytes{0x81}));
  EXPECT_EQ(t.MaxBlockAdditionID.value, 4u);
  EXPECT_EQ(CStr(t.Name), "Bild");
  EXPECT_EQ(CStr(t.Language), "ger");
  EXPECT_EQ(CStr(t.CodecID), "V_MPEG4/ISO/AVC");
  EXPECT_EQ(t.CodecPrivate.value, (Bytes{1, 0x64, 0, 0x0B}));
  EXPECT_EQ(CStr(t.CodecName), "H.264");
  EXPECT_EQ(t.AttachmentLink.value, 5u);
  EXPECT_EQ(CStr(t.CodecSettings), "set");
  EXPECT_EQ(CStr(t.CodecInfoURL), "info");
  EXPECT_EQ(CStr(t.CodecDownloadURL), "dl");
  EXPECT_EQ(t.CodecDecodeAll.value, 1u);
  EXPECT_EQ(t.TrackOverlay.value, 6u);

  const Video& v = t.video;
  EXPECT_EQ(v.PixelWidth.value, 160u);
  EXPECT_EQ(v.PixelHeight.value, 120u);
  EXPECT_EQ(v.DisplayWidth.value, 4u);
  EXPECT_EQ(v.DisplayHeight.value, 3u);
  EXPECT_EQ(v.DisplayUnit.value, 3u);
  EXPECT_EQ(v.FlagInterlaced.value, 1u);
  // 2.2 has no exact binary form, so this equality holds just when the full 8-byte double comes
  // back unchanged; a 4-byte float would give a slightly different number.
  EXPECT_EQ(v.GammaValue.AsDouble(), 2.2);
  EXPECT_EQ(v.ColourSpace.value, (Bytes{'I', '4', '2', '0'}));
  // PixelCropTop is not written above, which shows that a filled Video still reports its missing
  // fields as absent.
  EXPECT_FALSE(Present(v.PixelCropTop));

  const Audio& a = t.audio;
  EXPECT_EQ(a.SamplingFrequency.AsDouble(), 48000.0);
  EXPECT_EQ(a.OutputSamplingFrequency.AsDouble(), 96000.0);
  EXPECT_EQ(a.Channels.value, 2u);
  EXPECT_EQ(a.BitDepth.value, 16u);
  EXPECT_EQ(a.ChannelPositions.value, (Bytes{1}));

  ASSERT_EQ(t.contentEncodings.encodings.size(), 1u);
  const ContentEncoding& e = t.contentEncodings.encodings[0];
  EXPECT_EQ(e.ContentEncodingScope.value, 1u);
  EXPECT_EQ(e.contentCompression.ContentCompAlgo.value, 3u);
  EXPECT_EQ(e.contentCompression.ContentCompSettings.value, (Bytes{0, 0, 1}));
}

// The loader does not apply the format's defaults, such as 1 for FlagEnabled or 1.0 for
// TrackTimecodeScale. Code that needs a default must test for presence and supply it itself,
// because the value alone cannot tell an absent flag from a written 0.
TEST(SchemaTracks, AbsentFieldsHoldZeroNotTheFormatDefaults) {
  Loaded<Tracks> loaded(
      TracksOf(EbmlWriter().Master(kTrackEntry, EbmlWriter().UInt(0xD7, 1).String(0x86, "A_AAC"))));
  ASSERT_TRUE(loaded.ok);
  const TrackEntry& t = loaded.record.entries.at(0);
  EXPECT_EQ(t.FlagLacing.value, 0u);
  EXPECT_EQ(t.FlagDefault.value, 0u);
  EXPECT_EQ(t.FlagEnabled.value, 0u);
  EXPECT_EQ(t.Language.value, "");
  EXPECT_EQ(t.TrackTimecodeScale.AsDouble(), 0.0);
  // With no Video or Audio element in the file, the nested records must equal freshly constructed
  // ones in full.
  EXPECT_EQ(t.video, Video());
  EXPECT_EQ(t.audio, Audio());
}

TEST(SchemaTracks, EveryContentEncodingIsARecordOfItsOwn) {
  // Two in one ContentEncodings element and a third in a second one: three records in file
  // order, none completed by another; past the bound they are counted, not held.
  EbmlWriter first;
  // Order and type are both written as 0, the same value an absent field has.
  first.UInt(0x5031, 0).UInt(0x5033, 0).Master(0x5034, EbmlWriter().UInt(0x4254, 3).Binary(0x4255, {9}));
  EbmlWriter second;
  second.UInt(0x5031, 1).UInt(0x5032, 2);
  EbmlWriter third;
  // The compression element is written without children, so it should be present while none of its
  // fields is set.
  third.UInt(0x5031, 2).Master(0x5034, EbmlWriter());
  EbmlWriter entry;
  entry.Master(0x6D80, EbmlWriter().Master(0x6240, first).Master(0x6240, second)).Master(0x6D80, EbmlWriter().Master(0x6240, third));
  Loaded<Tracks> loaded(TracksOf(EbmlWriter().Master(kTrackEntry, entry)));
  ASSERT_TRUE(loaded.ok);
  const std::vector<ContentEncoding>& list = loaded.record.entries.at(0).contentEncodings.encodings;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].contentCompression.ContentCompAlgo.value, 3u);
  EXPECT_EQ(list[0].contentCompression.ContentCompSettings.value, (Bytes{9}));
  EXPECT_EQ(list[0].ContentEncodingOrder.value, 0u);
  // The written type is 0, so presence is what proves that it was read.
  EXPECT_TRUE(Present(list[0].ContentEncodingType));
  // The second encoding has no compression of its own; finding one here would mean that the first
  // had leaked into it.
  EXPECT_FALSE(Present(list[1].contentCompression));
  EXPECT_EQ(list[1].ContentEncodingOrder.value, 1u);
  EXPECT_EQ(list[1].ContentEncodingScope.value, 2u);
  EXPECT_TRUE(Present(list[2].contentCompression));
  EXPECT_EQ(list[2].ContentEncodingOrder.value, 2u);

  EbmlWriter many;
  // Writes three encodings more than the bound, with orders counting up from 0. The load must
  // still succeed, with the list stopping at the bound and the other three added to
  // encodingsNotHeld.
  for (size_t i = 0; i < kMaxContentEncodings + 3; ++i) many.Master(0x6240, EbmlWriter().UInt(0x5031, i));
  Loaded<Tracks> bounded(TracksOf(EbmlWriter().Master(kTrackEntry, EbmlWriter().Master(0x6D80, many))));
  ASSERT_TRUE(bounded.ok);
  EXPECT_EQ(bounded.record.entries.at(0).contentEncodings.encodings.size(), kMaxContentEncodings);
  EXPECT_EQ(bounded.record.entries.at(0).contentEncodings.encodingsNotHeld, 3u);
}

// The loader neither merges nor rejects entries that share a TrackNumber: both entries numbered 2
// are kept, and the CodecID tells them apart. The Void between them does not disturb the order.
TEST(SchemaTracks, EntriesInFileOrderWithDuplicateNumbers) {
  EbmlWriter entries;
  entries.Master(kTrackEntry, EbmlWriter().UInt(0xD7, 2).String(0x86, "first"))
      .Void(1)
      .Master(kTrackEntry, EbmlWriter().UInt(0xD7, 2).String(0x86, "second"));
  Loaded<Tracks> loaded(TracksOf(entries));
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.record.entries.size(), 2u);
  EXPECT_EQ(CStr(loaded.record.entries[0].CodecID), "first");
  EXPECT_EQ(CStr(loaded.record.entries[1].CodecID), "second");
  EXPECT_TRUE(Present(loaded.record.Void));
}

// Loads the same track with and without extra children and compares the two records whole. The
// equality also shows that a Void inside a TrackEntry leaves no trace there, whereas Tracks
// records the one among its own children.
TEST(SchemaTracks, UnheldChildrenLoadAsIfAbsent) {
  EbmlWriter plain;
  plain.UInt(0xD7, 1).String(0x86, "A_OPUS");
  EbmlWriter extra;
  extra.UInt(0xD7, 1)
      .Void(4)
      .UInt(0x56AA, 6500000)                                         // CodecDelay
      .Master(0x6624, EbmlWriter().UInt(0x66FC, 1).UInt(0x66BF, 0))  // TrackTranslate
      .String(0x86, "A_OPUS");
  Loaded<TrackEntry> a(EbmlWriter().Master(kTrackEntry, plain).Data());
  Loaded<TrackEntry> b(EbmlWriter().Master(kTrackEntry, extra).Data());
  ASSERT_TRUE(a.ok && b.ok);
  // Same values; only the headers (sizes and positions) tell them apart.
  b.record.header = a.record.header;
  // The extra children stand before CodecID and move its position. TrackNumber comes before them,
  // so its header already matches and needs no copying.
  b.record.CodecID.header = a.record.CodecID.header;
  EXPECT_EQ(a.record, b.record);
}

// 44100 is exact in both widths, so one expected value serves for each pass.
TEST(SchemaTracks, FloatsOfFourAndEightBytes) {
  for (int width : {4, 8}) {
    // Adds the width to a failure message, since both passes share the same checks.
    SCOPED_TRACE(width);
    EbmlWriter entry;
    entry.Master(0xE1, EbmlWriter().Float(0xB5, 44100.0, width));
    Loaded<TrackEntry> loaded(EbmlWriter().Master(kTrackEntry, entry).Data());
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.record.audio.SamplingFrequency.AsDouble(), 44100.0);
  }
}

// A bad width must fail the load however deep the element sits: directly in the track, in Audio or
// Video, or three levels down in the compression settings. The cases cover unsigned integers of 0
// and 9 bytes and floats of 0, 2 and 3 bytes.
TEST(SchemaTracks, MalformedValueFailsTheWholeTracks) {
  const std::vector<std::pair<const char*, EbmlWriter>> cases = {
      {"FlagDefault of 0 bytes", EbmlWriter().UInt(0x88, 0, 0)},
      {"TrackTimecodeScale of 2 bytes", EbmlWriter().Element(0x23314F, {1, 2})},
      {"SamplingFrequency of 3 bytes", EbmlWriter().Master(0xE1, EbmlWriter().Element(0xB5, {1, 2, 3}))},
      {"GammaValue of 0 bytes", EbmlWriter().Master(0xE0, EbmlWriter().Element(0x2FB523, {}))},
      {"ContentCompAlgo of 9 bytes",
       EbmlWriter().Master(
           0x6D80,
           EbmlWriter().Master(0x6240, EbmlWriter().Master(0x5034, EbmlWriter().UInt(0x4254, 1, 9))))},
  };
  for (const auto& [name, bad] : cases) {
    SCOPED_TRACE(name);
    EbmlWriter entries;
    // The first entry is complete and well formed; the second gets the malformed element after its
    // TrackNumber. The first must survive the failure, which leaves exactly one entry.
    entries.Master(kTrackEntry, EbmlWriter().UInt(0xD7, 1))
        .Master(kTrackEntry, EbmlWriter().UInt(0xD7, 2).Raw(bad.Data()));
    Loaded<Tracks> loaded(TracksOf(entries));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.record.entries.size(), 1u);  // the failed entry is not appended
  }
}

}  // namespace
}  // namespace vexa::test
