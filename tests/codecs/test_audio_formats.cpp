// Audio media types on exact bytes: the template's WAVEFORMATEX, the codecs that rewrite it, AAC's
// AudioSpecificConfig, the Xiph header split with Vorbis, and FLAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "codecs/audio_formats.h"
#include "codecs/codec_guids.h"
#include "support/codec_track.h"

using vexa::test::FormatBytes;
using vexa::test::FormatU16;
using vexa::test::FormatU32;
using vexa::test::InputWithFirstFrame;
using vexa::test::MakeAudioTrack;
using vexa::test::SetFloat;
using vexa::test::SetStrippedHeader;
using Bytes = std::vector<uint8_t>;

namespace {

// WAVEFORMATEX offsets.
constexpr size_t kTag = 0, kChannels = 2, kRate = 4, kAvg = 8, kAlign = 12, kBits = 14, kCbSize = 16;

// Runs one codec's builder on the track and checks its result. The check is an EXPECT, so the type
// comes back even after a mismatch and the caller's own checks still run; pass S_FALSE for a track
// the builder should turn down.
CMediaType Build(HRESULT (*builder)(const FormatInput&, CMediaType*), const TrackEntry& track,
                 HRESULT expected = S_OK) {
  CMediaType mt;
  EXPECT_EQ(builder(FormatInput::FromTrack(track), &mt), expected);
  return mt;
}

// The same for the shared template, which takes the format tag as an argument. CodecPrivate stays
// out of the format block unless withCodecPrivate is true.
CMediaType Template(const TrackEntry& track, WORD tag, bool withCodecPrivate = false) {
  CMediaType mt;
  EXPECT_EQ(AudioTemplateMediaType(FormatInput::FromTrack(track), tag, withCodecPrivate, &mt), S_OK);
  return mt;
}

}  // namespace

// The first two lines of fields are the track's values, the third what the format must hold:
// blockAlign is channels * bits / 8 cut to a whole number, and avgBytes is samplesPerSec *
// blockAlign.
struct WaveCase {
  double rate;
  uint64_t channels, bits;
  uint32_t samplesPerSec, blockAlign, avgBytes;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WaveCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const WaveCase& c, std::ostream* out) {
  *out << c.rate << " Hz, " << c.channels << " channels, " << c.bits << " bits";
}

class AudioTemplateWave : public testing::TestWithParam<WaveCase> {};

TEST_P(AudioTemplateWave, FillsTheWaveFormatFromTheTrack) {
  const WaveCase& c = GetParam();
  const CMediaType mt = Template(MakeAudioTrack("A_AC3", c.rate, c.channels, c.bits), kAc3FormatTag);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(mt.subtype, FourCCSubtype(0x2000));
  EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
  // Fatal on failure, because the reads below need the 18 bytes of a WAVEFORMATEX to be there.
  ASSERT_EQ(mt.cbFormat, 18u);
  EXPECT_EQ(FormatU16(mt, kTag), 0x2000u);
  EXPECT_EQ(FormatU16(mt, kChannels), c.channels);
  EXPECT_EQ(FormatU32(mt, kRate), c.samplesPerSec);
  EXPECT_EQ(FormatU16(mt, kBits), c.bits);
  EXPECT_EQ(FormatU16(mt, kAlign), c.blockAlign);
  EXPECT_EQ(FormatU32(mt, kAvg), c.avgBytes);
  EXPECT_EQ(FormatU16(mt, kCbSize), 0u);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_TRUE(mt.bTemporalCompression);
  EXPECT_EQ(mt.lSampleSize, 65536u);
}

// The third row worked through: 6 channels * 24 bits = 144 bits, / 8 = 18 bytes per block, * 48000
// = 864000 bytes per second. Without a BitDepth the block size is 0, and the byte rate with it.
INSTANTIATE_TEST_SUITE_P(Cases, AudioTemplateWave,
                         testing::Values(WaveCase{44100.9, 2, 16, 44100, 4,
                                                  176400},             // truncated, not rounded
                                         WaveCase{0, 2, 16, 0, 4, 0},  // no SamplingFrequency
                                         WaveCase{48000, 6, 24, 48000, 18, 864000},
                                         WaveCase{48000, 3, 12, 48000, 4, 192000},  // 36 / 8 truncated
                                         WaveCase{48000, 2, 0, 48000, 0, 0}),       // no BitDepth
                         [](const testing::TestParamInfo<WaveCase>& p) {
                           // Test names may hold only letters, digits and underscores, and must
                           // differ within the suite. The rate 44100.9 prints with a point, so its
                           // row becomes 44100_9Hz_2ch_16bit.
                           const WaveCase& c = p.param;
                           std::ostringstream name;
                           name << c.rate << "Hz_" << c.channels << "ch_" << c.bits << "bit";
                           std::string text = name.str();
                           std::replace(text.begin(), text.end(), '.', '_');
                           return text;
                         });

TEST(AudioTemplate, AbsentChannelsMeanOneChannel) {
  // Muxers leave Channels out of mono tracks; the format's default of 1 applies. A stored 0
  // stays 0.
  TrackEntry mono = MakeAudioTrack("A_AC3", 48000, 0, 16);
  // A header position of 0 is what marks the element as absent. The test rests on the helper
  // leaving it so for 0 channels, hence the check before anything else.
  ASSERT_EQ(mono.audio.Channels.header.position, 0u);
  CMediaType mt = Template(mono, kAc3FormatTag);
  // One channel of 16 bits gives 2 bytes per block, and 48000 * 2 = 96000 bytes per second, so the
  // default also reaches the derived fields.
  EXPECT_EQ(FormatU16(mt, kChannels), 1u);
  EXPECT_EQ(FormatU16(mt, kAlign), 2u);
  EXPECT_EQ(FormatU32(mt, kAvg), 96000u);
  // With a position other than 0 the element counts as present, and its value of 0 must now be
  // kept.
  mono.audio.Channels.header.position = 1;
  mt = Template(mono, kAc3FormatTag);
  EXPECT_EQ(FormatU16(mt, kChannels), 0u);
}

TEST(AudioFormats, TtaCarriesItsFileHeaderWithTheStreamLength) {
  const TrackEntry track = MakeAudioTrack("A_TTA1", 48000, 1, 16);
  FormatInput in = FormatInput::FromTrack(track);
  in.segmentDurationNs = 2e9;  // two seconds: 96000 samples
  CMediaType mt;
  ASSERT_EQ(TtaMediaType(in, &mt), S_OK);
  EXPECT_EQ(mt.subtype, FourCCSubtype(0x77A1));
  // 18 bytes of WAVEFORMATEX and the 22-byte TTA header, which cbSize announces below.
  ASSERT_EQ(mt.cbFormat, 40u);
  EXPECT_EQ(FormatU16(mt, kTag), 0x77A1u);
  EXPECT_EQ(FormatU16(mt, kCbSize), 22u);
  // "TTA1", format 1, 1 channel, 16 bits, 48000 Hz, 96000 samples, then the CRC-32 of those.
  const Bytes header = {'T', 'T', 'A', '1', 1, 0, 1, 0, 16, 0, 0x80, 0xBB, 0, 0, 0x00, 0x77, 0x01, 0x00,
                        0xC2, 0x0F, 0x20, 0x2C};
  EXPECT_EQ(FormatBytes(mt, 18, 22), header);
  // A Segment without a duration leaves the length unknown.
  in.segmentDurationNs = 0;
  // The same mt is filled again, so the builder must replace the old format block. The sample
  // count sits 14 bytes into the header, after 4 + 2 + 2 + 2 + 4 bytes, which makes offset 32 of
  // the format.
  ASSERT_EQ(TtaMediaType(in, &mt), S_OK);
  EXPECT_EQ(FormatU32(mt, 18 + 14), 0u);
}

TEST(AudioTemplate, NegativeTagAppendsCodecPrivatePositiveTagIgnoresIt) {
  const Bytes extra = {1, 2, 3, 4, 5, 6};
  // Here the last argument decides whether CodecPrivate follows the WAVEFORMATEX: true for this
  // type, giving 18 + 6 = 24 bytes, and left false for the TTA type below, which stays at 18
  // although the track has the same bytes.
  const CMediaType wavpack = Template(MakeAudioTrack("A_WAVPACK4", 44100, 2, 16, extra), kWavPackFormatTag, true);
  ASSERT_EQ(wavpack.cbFormat, 24u);
  EXPECT_EQ(FormatU16(wavpack, kTag), 0x5756u);
  EXPECT_EQ(wavpack.subtype, FourCCSubtype(0x5756));
  EXPECT_EQ(FormatU16(wavpack, kCbSize), 6u);
  EXPECT_EQ(FormatBytes(wavpack, 18, 6), extra);

  const CMediaType tta = Template(MakeAudioTrack("A_TTA1", 44100, 2, 16, extra), kTtaFormatTag);
  EXPECT_EQ(tta.cbFormat, 18u);
  EXPECT_EQ(FormatU16(tta, kCbSize), 0u);

  // Asking for CodecPrivate on a track that has none must still give a plain 18-byte format. With
  // 12 bytes of it, the next type grows to 30.
  const CMediaType mp3 = Template(MakeAudioTrack("A_MPEG/L3", 44100, 2, 0), WAVE_FORMAT_MPEGLAYER3, true);
  EXPECT_EQ(mp3.cbFormat, 18u);
  EXPECT_EQ(mp3.subtype, MEDIASUBTYPE_MP3);
  const CMediaType mp3Private = Template(MakeAudioTrack("A_MPEG/L3", 44100, 2, 0, Bytes(12, 0xAB)), WAVE_FORMAT_MPEGLAYER3, true);
  EXPECT_EQ(mp3Private.cbFormat, 30u);
  EXPECT_EQ(FormatU16(mp3Private, kCbSize), 12u);
}

TEST(AudioTemplate, SingleAndDoublePrecisionRatesAndHostileValues) {
  TrackEntry track = MakeAudioTrack("A_AC3", 0, 2, 16);
  // 22050 has an exact single-precision value, so reading it back cannot differ by rounding.
  SetFloat(track.audio.SamplingFrequency, 22050.0, 4);
  EXPECT_EQ(FormatU32(Template(track, 0), kRate), 22050u);

  // Rates no integer holds: no undefined conversion, the rate reads 0.
  for (double hostile : {1e300, -1e300, 1e30, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
    SetFloat(track.audio.SamplingFrequency, hostile);
    EXPECT_EQ(FormatU32(Template(track, 0), kRate), 0u) << hostile;
  }
  // Channels and bits beyond 16 bits keep their low 16 bits; the product does not overflow.
  TrackEntry wide = MakeAudioTrack("A_AC3", 48000, 0x1FFFF, 0xFFFF);
  const CMediaType mt = Template(wide, 0);
  EXPECT_EQ(FormatU16(mt, kChannels), 0xFFFFu);
  // The u suffix matters: 0xFFFF * 0xFFFF is 0xFFFE0001, which fits 32 unsigned bits but not a
  // signed int. Divided by 8 it is 0x1FFFC000, of which 0xC000 is kept. The uncut channel count
  // 0x1FFFF would lead to 0xA000, so this also shows that the channels are cut before the product.
  EXPECT_EQ(FormatU16(mt, kAlign), (0xFFFFu * 0xFFFFu / 8) & 0xFFFF);
}

TEST(CodecAudio, PcmBigAndLittleEndianGetTheSameType) {
  const CMediaType big = Build(PcmMediaType, MakeAudioTrack("A_PCM/INT/BIG", 44100, 2, 16));
  const CMediaType little = Build(PcmMediaType, MakeAudioTrack("A_PCM/INT/LIT", 44100, 2, 16));
  // Byte order leaves no trace in the media type; whoever needs it has to look at the codec id.
  EXPECT_TRUE(big == little);
  EXPECT_EQ(big.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(FormatU16(big, kTag), 1u);
  EXPECT_EQ(FormatU16(big, kAlign), 4u);
  EXPECT_EQ(FormatU32(big, kAvg), 176400u);
  // The buffer size follows the byte rate, one second of audio: 44100 * 4 = 176400.
  EXPECT_EQ(big.lSampleSize, 176400u);
  EXPECT_TRUE(big.bFixedSizeSamples);
  // The template sets this flag to true, so the PCM builder has to clear it.
  EXPECT_FALSE(big.bTemporalCompression);
  // Without a byte rate the buffer stays 64 KiB.
  EXPECT_EQ(Build(PcmMediaType, MakeAudioTrack("A_PCM/INT/LIT", 44100, 2, 0)).lSampleSize, 65536u);
}

TEST(CodecAudio, TrueHdAndTemplateOnlyRows) {
  const CMediaType truehd = Build(TrueHdMediaType, MakeAudioTrack("A_TRUEHD", 48000, 8, 24));
  EXPECT_EQ(truehd.subtype, MEDIASUBTYPE_DOLBY_TRUEHD);
  // The format tag stays 0; only the subtype tells this codec apart.
  EXPECT_EQ(FormatU16(truehd, kTag), 0u);
  EXPECT_EQ(truehd.cbFormat, 18u);
  EXPECT_EQ(truehd.lSampleSize, 65536u);
  // A RealAudio CodecPrivate is not passed on.
  const CMediaType cook = Template(MakeAudioTrack("A_REAL/COOK", 44100, 2, 16, Bytes(40, 7)), 0);
  // The track holds 40 bytes of CodecPrivate, yet the format is the bare 18 bytes, because the
  // template was not asked to append them.
  EXPECT_EQ(cook.cbFormat, 18u);
  EXPECT_EQ(FormatU16(cook, kTag), 0u);
}

TEST(CodecAudio, AcmTakesTheWaveFormatFromCodecPrivate) {
  // wFormatTag 0x161 (WMA), a stored cbSize of 0 although two extra bytes follow.
  Bytes wfx = {0x61, 0x01, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0, 0xAA, 0xBB};
  // Rate, channels and bits of the track are all 0 here, so the numbers in the result can only
  // come from CodecPrivate.
  const CMediaType mt = Build(AcmMediaType, MakeAudioTrack("A_MS/ACM", 0, 0, 0, wfx));
  EXPECT_EQ(mt.subtype, FourCCSubtype(0x161));
  EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
  ASSERT_EQ(mt.cbFormat, 20u);
  // Recomputed as what follows the 18-byte structure: 20 - 18 = 2.
  EXPECT_EQ(FormatU16(mt, kCbSize), 2u);
  // Only 16 bytes are compared, since the two after them are the cbSize that the builder rewrites.
  EXPECT_EQ(FormatBytes(mt, 0, 16), Bytes(wfx.begin(), wfx.begin() + 16));
  EXPECT_EQ(FormatBytes(mt, 18, 2), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(mt.lSampleSize, 65536u);

  // A hostile cbSize claiming more than is there is replaced as well.
  wfx[16] = 0xFF;
  // With both bytes set cbSize claims 65535, while still only 2 bytes follow.
  wfx[17] = 0xFF;
  EXPECT_EQ(FormatU16(Build(AcmMediaType, MakeAudioTrack("A_MS/ACM", 0, 0, 0, wfx)), kCbSize), 2u);

  // 16 bytes are too few for a WAVEFORMATEX with its cbSize. The builder still returns S_OK, as
  // Build checks, but with a null subtype and no format block.
  const CMediaType shortPrivate = Build(AcmMediaType, MakeAudioTrack("A_MS/ACM", 0, 0, 0, Bytes(16, 1)));
  EXPECT_EQ(shortPrivate.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(shortPrivate.formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(shortPrivate.subtype, GUID_NULL);
  EXPECT_EQ(shortPrivate.cbFormat, 0u);
}

// Expected outcome for one way the first bytes of a stream can reach the builder: from the header
// that content compression stripped, from the first frame, or from both joined in that order.
struct MpegAudioCase {
  const char* name;
  Bytes stripped;  // none when empty
  Bytes firstFrame;
  HRESULT result;
  uint32_t layer;  // fwHeadLayer when S_OK
  // Reading a frame has a cost, so the number of reads is part of what is checked: 0 when the
  // stripped bytes alone suffice.
  int frameReads;
};
void PrintTo(const MpegAudioCase& c, std::ostream* out) { *out << c.name; }

class CodecMpegAudio : public testing::TestWithParam<MpegAudioCase> {};

TEST_P(CodecMpegAudio, LayerFromTheStreamsFirstBytes) {
  const MpegAudioCase& c = GetParam();
  TrackEntry track = MakeAudioTrack("A_MPEG/L2", 48000, 2, 0);
  if (!c.stripped.empty()) SetStrippedHeader(track, c.stripped);
  int reads = 0;
  CMediaType mt;
  EXPECT_EQ(MpegAudioMediaType(InputWithFirstFrame(track, c.firstFrame, &reads), &mt), c.result);
  // Checked for refused streams too, so a builder that retries the read would fail here.
  EXPECT_EQ(reads, c.frameReads);
  if (c.result == S_OK) {
    EXPECT_EQ(mt.subtype, FourCCSubtype(0x50));
    // 18 bytes and 22 extra ones: the layer in the first two, then 20 that must be zero.
    ASSERT_EQ(mt.cbFormat, 40u);
    EXPECT_EQ(FormatU16(mt, kTag), 0x50u);
    EXPECT_EQ(FormatU16(mt, kCbSize), 22u);
    EXPECT_EQ(FormatU16(mt, 18), c.layer);
    EXPECT_EQ(FormatBytes(mt, 20, 20), Bytes(20, 0));
    EXPECT_EQ(FormatU32(mt, kRate), 48000u);
    EXPECT_EQ(mt.lSampleSize, 256000u);
    EXPECT_TRUE(mt.bFixedSizeSamples);
  } else {
    // The template's type stays in the caller's.
    EXPECT_EQ(mt.subtype, FourCCSubtype(0));
    EXPECT_EQ(mt.cbFormat, 18u);
  }
}

// The layer is in bits 2 and 1 of the second byte: 0xFD has 10 (Layer II), 0xFF has 11 (Layer I)
// and 0xFB has 01 (Layer III). 0xE3 lacks the twelve leading set bits of the others. Two bytes are
// needed, so a stripped 0xFF is completed by the frame's 0xFD, and fails if the frame is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodecMpegAudio,
    testing::Values(MpegAudioCase{"LayerII", {}, {0xFF, 0xFD, 0x90, 0x00}, S_OK, 2, 1},
                    MpegAudioCase{"LayerI", {}, {0xFF, 0xFF, 0x90, 0x00}, S_OK, 1, 1},
                    MpegAudioCase{"LayerIIIRefused", {}, {0xFF, 0xFB, 0x90, 0x00}, S_FALSE, 0, 1},
                    MpegAudioCase{"NoSync", {}, {0xFF, 0xE3}, S_FALSE, 0, 1},
                    MpegAudioCase{"OneByteFrame", {}, {0xFF}, S_FALSE, 0, 1},
                    MpegAudioCase{"OneStrippedByte", {0xFF}, {0xFD, 0x90}, S_OK, 2, 1},
                    MpegAudioCase{"TwoStrippedBytesNoRead", {0xFF, 0xFD}, {0x00, 0x00}, S_OK, 2, 0},
                    MpegAudioCase{"OneStrippedEmptyFrame", {0xFF}, {}, S_FALSE, 0, 1}),
    [](const testing::TestParamInfo<MpegAudioCase>& p) { return std::string(p.param.name); });

TEST(CodecMpegAudio, UnreadableFirstFrameIsNoType) {
  const TrackEntry track = MakeAudioTrack("A_MPEG/L1", 44100, 2, 0);
  FormatInput in = FormatInput::FromTrack(track);
  // A failed read must end in S_FALSE, the same answer as for unsuitable bytes, and not in an
  // error code.
  in.readFirstFrame = [](std::vector<BYTE>&) { return false; };
  CMediaType mt;
  EXPECT_EQ(MpegAudioMediaType(in, &mt), S_FALSE);
}

// --- AAC --------------------------------------------------------------------------------------

struct AacCase {
  // The id selects the profile, and an ending of /SBR asks for the extension. The first three
  // fields describe the track; config and samplesPerSec are what the type must hold.
  const char* codecId;
  double rate;
  uint64_t channels;
  Bytes config;
  uint32_t samplesPerSec;
};
void PrintTo(const AacCase& c, std::ostream* out) { *out << c.codecId << " " << c.rate << " Hz"; }

class Aac : public testing::TestWithParam<AacCase> {};

TEST_P(Aac, WritesTheAudioSpecificConfigWithoutCodecPrivate) {
  const AacCase& c = GetParam();
  // No CodecPrivate is given, which is what makes the builder write the configuration itself.
  const CMediaType mt = Build(AacMediaType, MakeAudioTrack(c.codecId, c.rate, c.channels, 16));
  EXPECT_EQ(mt.subtype, FourCCSubtype(0xFF));
  ASSERT_EQ(mt.cbFormat, 18 + c.config.size());
  EXPECT_EQ(FormatU16(mt, kTag), 0xFFu);
  EXPECT_EQ(FormatU16(mt, kCbSize), c.config.size());
  EXPECT_EQ(FormatBytes(mt, 18, c.config.size()), c.config);
  EXPECT_EQ(FormatU32(mt, kRate), c.samplesPerSec);
  // The byte rate must use the output rate, so for the SBR rows it is worked out from the doubled
  // one.
  EXPECT_EQ(FormatU32(mt, kAvg), FormatU16(mt, kAlign) * c.samplesPerSec);
  EXPECT_EQ(mt.lSampleSize, 65536u);
}

// The first two bytes hold 5 bits of object type, 4 of frequency index, 4 of channels and 3 zero
// bits: 0x12 0x10 is 00010 0100 0010 000, type 2, index 4 (44100 Hz), 2 channels. The SBR rows add
// 11 bits of sync, type 5, a set flag and the index of the doubled rate: 0x98 ends in 1 0011 000,
// index 3 for 48000 Hz. The bare A_AAC gets type 1, like MAIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, Aac,
    testing::Values(AacCase{"A_AAC/MPEG4/LC", 44100, 2, {0x12, 0x10}, 44100},
                    AacCase{"A_AAC/MPEG2/MAIN", 48000, 6, {0x09, 0xB0}, 48000},
                    AacCase{"A_AAC/MPEG4/LC/SBR", 24000, 2, {0x13, 0x10, 0x56, 0xE5, 0x98}, 48000},
                    AacCase{"A_AAC/MPEG2/LC/SBR", 22050, 1, {0x13, 0x88, 0x56, 0xE5, 0xA0}, 44100},
                    AacCase{"A_AAC/MPEG4/SSR", 44100, 2, {0x1A, 0x10}, 44100},
                    AacCase{"A_AAC/MPEG4/LTP", 44100, 2, {0x22, 0x10}, 44100},
                    AacCase{"A_AAC", 44100, 2, {0x0A, 0x10}, 44100}),
    [](const testing::TestParamInfo<AacCase>& p) {
      // Slashes are not allowed in test names, so A_AAC/MPEG4/LC becomes A_AAC_MPEG4_LC. The name
      // is built from the codec id alone, so a second row with the same id would clash.
      std::string name;
      for (char ch : std::string(p.param.codecId))
        name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
      return name;
    });

TEST(Aac, SamplingFrequencyIndexByRanges) {
  // Pairs such as 92017 and 92016 sit on both sides of a boundary, where an off-by-one comparison
  // shows. At the ends, rate 0 falls to index 11 and the largest DWORD to index 0.
  const std::pair<DWORD, int> cases[] = {{96000, 0}, {92017, 0}, {92016, 1}, {88200, 1}, {64000, 2},
                                         {48000, 3}, {46009, 3}, {46008, 4}, {44100, 4}, {32000, 5},
                                         {24000, 6}, {22050, 7}, {16000, 8}, {12000, 9}, {11025, 10},
                                         {9391, 10}, {9390, 11}, {8000, 11}, {0, 11},    {0xFFFFFFFF, 0}};
  for (const auto& [rate, index] : cases) EXPECT_EQ(AacSamplingFrequencyIndex(rate), index) << rate;
}

TEST(Aac, CodecPrivateIsPassedOnUnchangedAndNeverDoubled) {
  // The id says SBR, but given a CodecPrivate the builder must keep 24000 Hz and add no extension
  // bytes: 18 + 2 = 20.
  const CMediaType mt = Build(AacMediaType, MakeAudioTrack("A_AAC/MPEG4/LC/SBR", 24000, 2, 16, {0x13, 0x10}));
  ASSERT_EQ(mt.cbFormat, 20u);
  EXPECT_EQ(FormatU16(mt, kCbSize), 2u);
  EXPECT_EQ(FormatBytes(mt, 18, 2), (Bytes{0x13, 0x10}));
  EXPECT_EQ(FormatU32(mt, kRate), 24000u);
}

TEST(Aac, MissingBitDepthAndHostileChannelCount) {
  const CMediaType sbr = Build(AacMediaType, MakeAudioTrack("A_AAC/MPEG4/LC/SBR", 24000, 2, 0));
  // No bit depth means a block size of 0 and so a byte rate of 0, while the rate is still doubled
  // for SBR.
  EXPECT_EQ(FormatU32(sbr, kAvg), 0u);
  EXPECT_EQ(FormatU32(sbr, kRate), 48000u);
  // A channel count of 4 bits or more must not spill into the frequency index bits.
  const CMediaType many = Build(AacMediaType, MakeAudioTrack("A_AAC/MPEG4/LC", 44100, 0x12, 16));
  // 0x12 keeps its low 4 bits, 2 channels. Uncut, 0x12 << 3 = 0x90 would set the lowest bit of the
  // frequency index and turn the second byte into 0x90, index 5 instead of 4.
  EXPECT_EQ(FormatBytes(many, 18, 2), (Bytes{0x12, 0x10}));
}

// --- Vorbis and FLAC -------------------------------------------------------------------------

TEST(Xiph, SplitsLacedPacketSizes) {
  // The first byte is the number of packets less one, so 2 means three. 0x1E is 30, and 0xFF 0x2D
  // is 255 + 45 = 300, as a 255 continues into the next byte. The last packet has no stored size:
  // it takes the 7 bytes left over.
  Bytes cp = {0x02, 0x1E, 0xFF, 0x2D};
  const Bytes first(30, 1), second(300, 2), third(7, 3);
  cp.insert(cp.end(), first.begin(), first.end());
  cp.insert(cp.end(), second.begin(), second.end());
  cp.insert(cp.end(), third.begin(), third.end());
  XiphPackets packets;
  ASSERT_TRUE(SplitXiphHeaders(cp.data(), cp.size(), &packets));
  EXPECT_EQ(packets.sizes, (std::vector<uint64_t>{30, 300, 7}));
  // One count byte and three lace bytes come before the first packet.
  EXPECT_EQ(packets.firstOffset, 4u);

  // A last packet of zero bytes is allowed.
  const Bytes exact = {0x01, 0x02, 0xAA, 0xBB};
  // The same packets object is used again, so sizes left from the first split must be gone. Two
  // packets: one of 2 bytes, then nothing left for the last.
  ASSERT_TRUE(SplitXiphHeaders(exact.data(), exact.size(), &packets));
  EXPECT_EQ(packets.sizes, (std::vector<uint64_t>{2, 0}));
}

TEST(Xiph, RefusesWhatItCannotSplitWithoutReadingPastTheEnd) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each case fails at another step. In the second, three packets are announced and the size of
  // the second is missing; in the fourth, 16 + 16 = 32 bytes are claimed while 3 are there.
  const Case cases[] = {
      {"empty", {}},
      {"lace bytes run past the end", {0x02, 0x10}},
      {"a 255 lace with nothing after it", {0x01, 0xFF}},
      {"sizes add up to more than the bytes hold", {0x02, 0x10, 0x10, 1, 2, 3}},
      {"count byte only, more packets announced", {0x05}},
  };
  for (const Case& c : cases) {
    // Copied to a buffer of exactly its size so that a read past it is caught by the sanitizer.
    std::unique_ptr<BYTE[]> exact(new BYTE[c.bytes.size() + 0]);
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    XiphPackets packets;
    // Empty input is passed as a null pointer with length 0, which must be refused without being
    // read.
    EXPECT_FALSE(SplitXiphHeaders(c.bytes.empty() ? nullptr : exact.get(), c.bytes.size(), &packets))
        << c.name;
  }
}

TEST(Xiph, VorbisWithThreePacketsCarriesTheHeaders) {
  Bytes cp = {0x02, 0x1E, 0xFF, 0x2D};
  for (int i = 0; i < 30; ++i) cp.push_back(0x10);
  for (int i = 0; i < 300; ++i) cp.push_back(0x20);
  for (int i = 0; i < 5; ++i) cp.push_back(0x30);
  // Bit depth 0 is passed on as the 0 at offset 8.
  const CMediaType mt = Build(VorbisMediaType, MakeAudioTrack("A_VORBIS", 44100.0, 2, 0, cp));
  EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_Vorbis2);
  EXPECT_EQ(mt.formattype, FORMAT_VorbisFormat2);
  EXPECT_EQ(mt.lSampleSize, 256000u);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_FALSE(mt.bTemporalCompression);
  // 24 bytes of fixed fields, then the three headers back to back: 30 + 300 + 5 = 335. Their sizes
  // stand at offsets 12, 16 and 20, so a reader can separate them again.
  ASSERT_EQ(mt.cbFormat, 24u + 335u);
  EXPECT_EQ(FormatU32(mt, 0), 2u);
  EXPECT_EQ(FormatU32(mt, 4), 44100u);
  EXPECT_EQ(FormatU32(mt, 8), 0u);
  EXPECT_EQ(FormatU32(mt, 12), 30u);
  EXPECT_EQ(FormatU32(mt, 16), 300u);
  EXPECT_EQ(FormatU32(mt, 20), 5u);
  // The count and lace bytes are left out, so the copy starts 4 bytes into CodecPrivate.
  EXPECT_EQ(FormatBytes(mt, 24, 335), Bytes(cp.begin() + 4, cp.end()));
}

TEST(Xiph, VorbisGetsTheRateBlockForAnyOtherCodecPrivate) {
  // Splitting alone is not enough: the first case holds one valid packet, but three are required.
  // The others are empty, lack a lace byte, or have a run of 255s that does not end.
  const Bytes cases[] = {{0x00, 1, 2, 3}, {}, {0x02, 0x10}, {0x02, 0xFF, 0xFF, 0xFF}};
  for (const Bytes& cp : cases) {
    const CMediaType mt = Build(VorbisMediaType, MakeAudioTrack("A_VORBIS", 48000.7, 6, 16, cp));
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_Vorbis);
    EXPECT_EQ(mt.formattype, FORMAT_VorbisFormat);
    EXPECT_EQ(mt.lSampleSize, 256000u);
    ASSERT_EQ(mt.cbFormat, 24u);
    EXPECT_EQ(FormatU16(mt, 0), 6u);
    // Padding between the 16-bit channel count and the 32-bit rate, which must be zeroed and not
    // left with stray bytes.
    EXPECT_EQ(FormatU16(mt, 2), 0u);
    EXPECT_EQ(FormatU32(mt, 4), 48000u);
    // The three bit rates read -1, and the quality after them is 0.
    EXPECT_EQ(FormatU32(mt, 8), 0xFFFFFFFFu);
    EXPECT_EQ(FormatU32(mt, 12), 0xFFFFFFFFu);
    EXPECT_EQ(FormatU32(mt, 16), 0xFFFFFFFFu);
    EXPECT_EQ(FormatU32(mt, 20), 0u);
  }
}

TEST(Xiph, FlacAppendsCodecPrivateOrOffersNothing) {
  Bytes cp = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
  // 42 bytes are the "fLaC" marker, a 4-byte block header and the 0x22 = 34 bytes that header
  // announces. All of it is appended, marker included: 18 + 42 = 60.
  cp.resize(42, 0x5A);
  const CMediaType mt = Build(FlacMediaType, MakeAudioTrack("A_FLAC", 44100, 2, 16, cp));
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_FLAC_FRAMED);
  ASSERT_EQ(mt.cbFormat, 60u);
  EXPECT_EQ(FormatU16(mt, kTag), 0xF1ACu);
  EXPECT_EQ(FormatU16(mt, kCbSize), 42u);
  EXPECT_EQ(FormatU32(mt, kRate), 44100u);
  EXPECT_EQ(FormatBytes(mt, 18, 42), cp);
  EXPECT_EQ(mt.lSampleSize, 65536u);

  // Without CodecPrivate the result is S_FALSE, and the subtype is still the one for tag 0.
  const CMediaType none = Build(FlacMediaType, MakeAudioTrack("A_FLAC", 44100, 2, 16), S_FALSE);
  EXPECT_EQ(none.subtype, FourCCSubtype(0));
  // A null output pointer gives S_FALSE as well, even though this track's CodecPrivate would do.
  CMediaType* missing = nullptr;
  EXPECT_EQ(FlacMediaType(FormatInput::FromTrack(MakeAudioTrack("A_FLAC", 44100, 2, 16, cp)), missing),
            S_FALSE);
}
