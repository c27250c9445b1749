/*
 * Turns a DirectShow media type into the codec id, stream parameters and extradata that a
 * libavcodec decoder is opened with. SetupFromMediaType clears the result and branches on the
 * major type; the video path reads a bitmap header and sequence bytes, the audio path a
 * WAVEFORMATEX or a Vorbis block. The subtype then picks the codec, and the codec decides whether
 * the carried bytes go on as they are or are rebuilt by one of the record builders. Bad input
 * comes back as a DecoderRefusal, and the builders that can fail signal it with an empty vector.
 * The functions share no state, so they can run on several threads at once as long as each call
 * has its own output.
 */
#include "host/decoder/decoder_setup.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "codecs/audio_formats.h"
#include "codecs/codec_guids.h"
#include "codecs/format_input.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vexa {

namespace {

// {x-0000-0010-8000-00AA00389B71}: the subtypes named by a FOURCC or wave format tag.
std::optional<uint32_t> SubtypeTag(const GUID& subtype) {
  // Only Data1 may differ between subtypes of this family, so it is zeroed in a copy and the
  // remaining fields are compared with the pattern for tag 0. A subtype built from "H264" passes
  // and yields 0x34363248, its characters read as a little-endian number.
  const GUID zero = FourCCSubtype(0);
  GUID rest = subtype;
  rest.Data1 = 0;
  if (!IsEqualGUID(rest, zero)) return std::nullopt;
  return subtype.Data1;
}

// The format block's first `size` bytes into out: by default the whole structure; the MPEG video
// formats give the size of their fixed part, which ends where their sequence header begins.
template <typename T>
bool ReadFormat(const AM_MEDIA_TYPE& type, T* out, size_t size = sizeof(T)) {
  // The length check comes before the copy, so on false the output keeps what the caller put
  // there. The callers that go on regardless rely on having zeroed it first.
  if (type.pbFormat == nullptr || type.cbFormat < size) return false;
  std::memcpy(out, type.pbFormat, size);
  return true;
}

// Copies a range of the format block, or returns an empty vector if the range does not fit. An
// empty result is therefore ambiguous when count is 0, and callers compare it with the size they
// asked for.
std::vector<uint8_t> FormatBytes(const AM_MEDIA_TYPE& type, size_t offset, size_t count) {
  // The offset is tested first so that the subtraction cannot wrap. With a block of 30 bytes,
  // offset 24 and count 10, 10 > 6 gives an empty result, and no sum of offset and count is formed
  // that could overflow.
  if (type.pbFormat == nullptr || offset > type.cbFormat || count > type.cbFormat - offset) return {};
  return std::vector<uint8_t>(type.pbFormat + offset, type.pbFormat + offset + count);
}

// The top byte is widened to unsigned before its shift, because a value of 0x80 or more shifted by
// 24 would not fit a signed int. The bytes 44 AC 00 00 give 44100.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Video FOURCCs (as stored, either case where both are in use) and the decoder of each.
struct VideoTag {
  // Four characters and the terminator that a string literal brings along.
  char fourcc[5];
  AVCodecID codec;
};
constexpr VideoTag kVideoTags[] = {
    {"AVC1", AV_CODEC_ID_H264},       {"avc1", AV_CODEC_ID_H264},       {"H264", AV_CODEC_ID_H264},
    {"h264", AV_CODEC_ID_H264},       {"X264", AV_CODEC_ID_H264},       {"MP4V", AV_CODEC_ID_MPEG4},
    {"mp4v", AV_CODEC_ID_MPEG4},      {"XVID", AV_CODEC_ID_MPEG4},      {"xvid", AV_CODEC_ID_MPEG4},
    {"DIVX", AV_CODEC_ID_MPEG4},      {"divx", AV_CODEC_ID_MPEG4},      {"DX50", AV_CODEC_ID_MPEG4},
    {"FMP4", AV_CODEC_ID_MPEG4},      {"MP43", AV_CODEC_ID_MSMPEG4V3},  {"mp43", AV_CODEC_ID_MSMPEG4V3},
    {"DIV3", AV_CODEC_ID_MSMPEG4V3},  {"div3", AV_CODEC_ID_MSMPEG4V3},  {"MP42", AV_CODEC_ID_MSMPEG4V2},
    {"MPG4", AV_CODEC_ID_MSMPEG4V1},  {"MJPG", AV_CODEC_ID_MJPEG},      {"mjpg", AV_CODEC_ID_MJPEG},
    {"VP80", AV_CODEC_ID_VP8},        {"VP90", AV_CODEC_ID_VP9},        {"AV01", AV_CODEC_ID_AV1},
    {"HEVC", AV_CODEC_ID_HEVC},       {"HVC1", AV_CODEC_ID_HEVC},       {"hvc1", AV_CODEC_ID_HEVC},
    {"WVC1", AV_CODEC_ID_VC1},        {"wvc1", AV_CODEC_ID_VC1},        {"WMV1", AV_CODEC_ID_WMV1},
    {"WMV2", AV_CODEC_ID_WMV2},       {"WMV3", AV_CODEC_ID_WMV3},       {"theo", AV_CODEC_ID_THEORA},
    {"mpg1", AV_CODEC_ID_MPEG1VIDEO}, {"mpg2", AV_CODEC_ID_MPEG2VIDEO}, {"I420", AV_CODEC_ID_RAWVIDEO},
    {"IYUV", AV_CODEC_ID_RAWVIDEO},   {"YV12", AV_CODEC_ID_RAWVIDEO},   {"NV12", AV_CODEC_ID_RAWVIDEO},
    {"YUY2", AV_CODEC_ID_RAWVIDEO},   {"UYVY", AV_CODEC_ID_RAWVIDEO},
};

AVCodecID VideoCodecOfTag(uint32_t tag) {
  // These two are small compression numbers and not four characters, so they cannot stand in the
  // table and are tested ahead of it.
  if (tag == BI_RGB || tag == BI_BITFIELDS) return AV_CODEC_ID_RAWVIDEO;
  for (const VideoTag& t : kVideoTags) {
    // The comparison is exact, so a spelling in another case is found only if it has its own row.
    if (FourCC(t.fourcc) == tag) return t.codec;
  }
  return AV_CODEC_ID_NONE;
}

// The bitmap header of any of the video format blocks, and the bytes that follow the format
// block's fixed part (a sequence header, or a bitmap header's extra bytes).
DecoderRefusal ReadBitmap(const AM_MEDIA_TYPE& type, BITMAPINFOHEADER* bmi, std::vector<uint8_t>* extra) {
  // `at` is where the bitmap header starts in the block. `extraAt` is where the bytes after the
  // fixed part start, and it stays 0 for the MPEG formats, whose branches fill `extra` themselves
  // from the declared sequence header length.
  size_t at = 0;
  size_t extraAt = 0;
  if (IsEqualGUID(type.formattype, FORMAT_VideoInfo)) {
    at = offsetof(VIDEOINFOHEADER, bmiHeader);
    extraAt = sizeof(VIDEOINFOHEADER);
  } else if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2)) {
    at = offsetof(VIDEOINFOHEADER2, bmiHeader);
    extraAt = sizeof(VIDEOINFOHEADER2);
  } else if (IsEqualGUID(type.formattype, FORMAT_MPEGVideo)) {
    MPEG1VIDEOINFO info{};
    // Only the fixed part is required, since a block with no sequence header may end before the
    // placeholder array that closes the structure.
    if (!ReadFormat(type, &info, offsetof(MPEG1VIDEOINFO, bSequenceHeader)))
      return "an MPEG-1 video format block too short";
    at = offsetof(MPEG1VIDEOINFO, hdr.bmiHeader);
    *extra = FormatBytes(type, offsetof(MPEG1VIDEOINFO, bSequenceHeader), info.cbSequenceHeader);
    // FormatBytes gives the same empty vector for a length of 0 and for one that does not fit.
    // Only a nonzero length makes emptiness an error, so a type without a sequence header passes
    // here.
    if (info.cbSequenceHeader != 0 && extra->empty())
      return "cbSequenceHeader runs past the format block";
  } else if (IsEqualGUID(type.formattype, FORMAT_MPEG2Video)) {
    MPEG2VIDEOINFO info{};
    if (!ReadFormat(type, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader)))
      return "an MPEG-2 video format block too short";
    at = offsetof(MPEG2VIDEOINFO, hdr.bmiHeader);
    *extra = FormatBytes(type, offsetof(MPEG2VIDEOINFO, dwSequenceHeader), info.cbSequenceHeader);
    if (info.cbSequenceHeader != 0 && extra->empty())
      return "cbSequenceHeader runs past the format block";
  } else {
    return "a video format type without a bitmap header";
  }
  // This is the bounds check for the copy below. The two VIDEOINFOHEADER branches have checked
  // nothing yet, so it must stay ahead of the memcpy.
  if (type.pbFormat == nullptr || type.cbFormat < at + sizeof(BITMAPINFOHEADER))
    return "a format block too short for its bitmap header";
  std::memcpy(bmi, type.pbFormat + at, sizeof *bmi);
  // Everything after the fixed part counts as extra here, because these formats have no length
  // field of their own that is consulted.
  if (extraAt != 0 && type.cbFormat > extraAt) *extra = FormatBytes(type, extraAt, type.cbFormat - extraAt);
  return {};
}

// Reads the format block first, then finds the codec from the subtype, then shapes the extradata
// for that codec. Fields are written along the way, so after a refusal the setup may be partly
// filled.
DecoderRefusal SetupVideo(const AM_MEDIA_TYPE& type, DecoderSetup* setup) {
  BITMAPINFOHEADER bmi{};
  std::vector<uint8_t> extra;
  if (DecoderRefusal refusal = ReadBitmap(type, &bmi, &extra); refusal.Refused()) return refusal;
  setup->video = true;
  setup->width = bmi.biWidth;
  // A negative height marks a bitmap stored top row first; the decoder wants the plain size, so
  // -1080 becomes 1080.
  setup->height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  setup->bitsPerCodedSample = bmi.biBitCount;

  AVCodecID codec = AV_CODEC_ID_NONE;
  // These two subtypes do not follow the tag pattern, so SubtypeTag would return nothing for them.
  // They are matched as whole GUIDs, and codecTag stays 0.
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_MPEG1Payload)) {
    codec = AV_CODEC_ID_MPEG1VIDEO;
  } else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_MPEG2_VIDEO)) {
    codec = AV_CODEC_ID_MPEG2VIDEO;
  } else if (const std::optional<uint32_t> tag = SubtypeTag(type.subtype)) {
    setup->codecTag = *tag;
    codec = VideoCodecOfTag(*tag);
  } else {
    return "a video subtype no decoder here knows";
  }
  if (codec == AV_CODEC_ID_NONE) return "a video FOURCC no decoder here knows";
  setup->codec = codec;

  // Only this format block carries the parameter sets with a NAL length size. H.264 in another
  // format block takes the last branch, with its bytes unchanged and its packets as delivered.
  if (codec == AV_CODEC_ID_H264 && IsEqualGUID(type.formattype, FORMAT_MPEG2Video)) {
    MPEG2VIDEOINFO info{};
    // The result can be ignored because ReadBitmap has already accepted the same block for the
    // same size.
    ReadFormat(type, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    setup->extradata =
        AvcConfigurationRecord(extra.data(), extra.size(), info.dwProfile, info.dwLevel, info.dwFlags);
    if (setup->extradata.empty())
      return "the sequence header holds no SPS and PPS, or dwFlags is not a NAL length size";
    // The record tells the decoder that NAL units are length-prefixed, so the packet form has to
    // change together with the extradata.
    setup->packetForm = PacketForm::kAvcAccessUnits;
  } else if (codec == AV_CODEC_ID_HEVC && IsEqualGUID(type.formattype, FORMAT_MPEG2Video)) {
    // Same steps as for H.264, but the record needs a VPS too and groups its units by type.
    MPEG2VIDEOINFO info{};
    ReadFormat(type, &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    setup->extradata =
        HevcConfigurationRecord(extra.data(), extra.size(), info.dwProfile, info.dwLevel, info.dwFlags);
    if (setup->extradata.empty())
      return "the sequence header holds no VPS, SPS and PPS, or dwFlags is not a NAL length size";
    setup->packetForm = PacketForm::kAvcAccessUnits;
  } else {
    // MPEG-1/2/4 sequence headers and the extra bytes of a bitmap header go to the decoder
    // untouched; an empty vector is allowed.
    setup->extradata = std::move(extra);
  }
  return {};
}

// Vorbis format block with headers: channels, rate, bits, three packet sizes, the packets.
DecoderRefusal VorbisHeaders(const AM_MEDIA_TYPE& type, DecoderSetup* setup) {
  // The fixed part is six 32-bit values, 24 bytes. The bits value at offset 8 is skipped, and the
  // three packet sizes are at offsets 12, 16 and 20.
  if (type.pbFormat == nullptr || type.cbFormat < 24) return "a Vorbis format block too short";
  const uint8_t* p = type.pbFormat;
  setup->channels = static_cast<int>(Le32(p));
  setup->sampleRate = static_cast<int>(Le32(p + 4));
  std::vector<std::vector<uint8_t>> packets;
  // The packets lie back to back after the fixed part. Sizes of 30, 60 and 4000 put them at 24, 54
  // and 114, so the block needs at least 4114 bytes.
  size_t at = 24;
  for (int i = 0; i < 3; ++i) {
    const uint32_t size = Le32(p + 12 + 4 * i);
    std::vector<uint8_t> packet = FormatBytes(type, at, size);
    // A packet that does not fit comes back empty and so differs from its declared size. This also
    // keeps `at` within the block for the next round.
    if (packet.size() != size) return "the Vorbis header sizes run past the format block";
    packets.push_back(std::move(packet));
    at += size;
  }
  setup->extradata = XiphLace(packets);
  return {};
}

// libavcodec's TTA decoder starts from the TTA file header, which the format block carries after
// the WAVEFORMATEX. Without it one is made of the WAVEFORMATEX, its stream length 0 (unknown),
// which leaves the decoder unable to size a short last frame.
std::vector<uint8_t> TtaHeader(const WAVEFORMATEX& wfx, const std::vector<uint8_t>& extra) {
  // The size is tested before the four-byte compare, so short extra bytes are not read past their
  // end. A header that is present is returned with whatever follows it.
  if (extra.size() >= kTtaHeaderSize && std::memcmp(extra.data(), "TTA1", 4) == 0) return extra;
  std::vector<uint8_t> header(kTtaHeaderSize);
  WriteTtaHeader(header.data(), wfx.nChannels, wfx.wBitsPerSample, wfx.nSamplesPerSec, 0);
  return header;
}

// Picks the little-endian PCM decoder for a tag and sample width, or AV_CODEC_ID_NONE, which the
// caller turns into a refusal. A tag other than IEEE float is treated as integer PCM.
AVCodecID PcmCodec(uint32_t tag, int bits) {
  if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    return bits == 64 ? AV_CODEC_ID_PCM_F64LE : bits == 32 ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_NONE;
  }
  switch (bits) {
    case 8:
      // Wave files keep 8-bit samples unsigned, while the wider integer widths are signed.
      return AV_CODEC_ID_PCM_U8;
    case 16:
      return AV_CODEC_ID_PCM_S16LE;
    case 24:
      return AV_CODEC_ID_PCM_S24LE;
    case 32:
      return AV_CODEC_ID_PCM_S32LE;
    default:
      return AV_CODEC_ID_NONE;
  }
}

DecoderRefusal SetupAudio(const AM_MEDIA_TYPE& type, DecoderSetup* setup) {
  setup->video = false;
  // Vorbis is settled before the WAVEFORMATEX check, since its format block has a layout of its
  // own and would be refused there.
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_Vorbis2)) {
    if (!IsEqualGUID(type.formattype, FORMAT_VorbisFormat2))
      return "Vorbis without its format block";
    setup->codec = AV_CODEC_ID_VORBIS;
    return VorbisHeaders(type, setup);
  }
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_Vorbis))
    return "the Vorbis format without header packets gives a decoder nothing to start from";

  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx))
    return "an audio format type other than WAVEFORMATEX";
  WAVEFORMATEX wfx{};
  if (!ReadFormat(type, &wfx)) return "a WAVEFORMATEX too short";
  setup->sampleRate = static_cast<int>(wfx.nSamplesPerSec);
  setup->channels = wfx.nChannels;
  setup->blockAlign = wfx.nBlockAlign;
  // Widened before the multiplication so that a large byte rate cannot overflow 32 bits. 16000
  // bytes a second become 128000 bits.
  setup->bitRate = static_cast<int64_t>(wfx.nAvgBytesPerSec) * 8;
  setup->bitsPerCodedSample = wfx.wBitsPerSample;
  // cbSize is only a claim, so it is capped by what the block really holds. With an 18-byte
  // WAVEFORMATEX, a block of 30 bytes and cbSize 22, 12 bytes are taken. The subtraction cannot
  // wrap because ReadFormat has just required the whole structure.
  const size_t extraSize = std::min<size_t>(wfx.cbSize, type.cbFormat - sizeof(WAVEFORMATEX));
  std::vector<uint8_t> extra = FormatBytes(type, sizeof(WAVEFORMATEX), extraSize);

  uint32_t tag = wfx.wFormatTag;
  // These Dolby subtypes name the codec by themselves. They return before the tag switch, so
  // codecTag stays 0 and no extradata is set.
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_DOLBY_TRUEHD)) {
    setup->codec = AV_CODEC_ID_TRUEHD;
    return {};
  }
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_DOLBY_DDPLUS)) {
    setup->codec = AV_CODEC_ID_EAC3;
    return {};
  }
  if (IsEqualGUID(type.subtype, MEDIASUBTYPE_FLAC_FRAMED)) {
    // Framed FLAC has a GUID without a tag in it, so it is given the FLAC tag and joins the common
    // path through the switch.
    tag = kFlacFormatTag;
  } else if (const std::optional<uint32_t> subtypeTag = SubtypeTag(type.subtype)) {
    tag = *subtypeTag;
  } else {
    return "an audio subtype no decoder here knows";
  }
  // The extensible tag only says that the real format is in SubFormat, which must itself follow
  // the tag pattern.
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    WAVEFORMATEXTENSIBLE ext{};
    if (!ReadFormat(type, &ext)) return "a WAVEFORMATEXTENSIBLE too short";
    if (!SubtypeTag(ext.SubFormat)) return "a SubFormat no decoder here knows";
    tag = ext.SubFormat.Data1;
    // The bytes after the WAVEFORMATEX are here the rest of the extensible structure, not codec
    // configuration, and must not reach a decoder as extradata.
    extra.clear();
  }
  // Stored after the extensible case is resolved, so it holds the inner format's tag.
  setup->codecTag = tag;
  // Cases that break share the ending that passes the extra bytes on as extradata. Cases that
  // return either leave extradata empty or have filled what they need themselves; a new codec has
  // to choose one of the two.
  switch (tag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
      setup->codec = PcmCodec(tag, wfx.wBitsPerSample);
      if (setup->codec == AV_CODEC_ID_NONE)
        return "PCM of a sample width no decoder here takes";
      return {};
    case WAVE_FORMAT_ADPCM:
      setup->codec = AV_CODEC_ID_ADPCM_MS;
      break;
    case 0x11:
      setup->codec = AV_CODEC_ID_ADPCM_IMA_WAV;
      break;
    case WAVE_FORMAT_ALAW:
      setup->codec = AV_CODEC_ID_PCM_ALAW;
      break;
    case WAVE_FORMAT_MULAW:
      setup->codec = AV_CODEC_ID_PCM_MULAW;
      break;
    case WAVE_FORMAT_MPEG: {
      MPEG1WAVEFORMAT mpeg{};
      const WORD layer = ReadFormat(type, &mpeg) ? mpeg.fwHeadLayer : ACM_MPEG_LAYER2;
      setup->codec = layer == ACM_MPEG_LAYER1   ? AV_CODEC_ID_MP1
                     : layer == ACM_MPEG_LAYER3 ? AV_CODEC_ID_MP3
                                                : AV_CODEC_ID_MP2;
      return {};  // the bytes after the header describe the stream; no decoder takes them
    }
    case WAVE_FORMAT_MPEGLAYER3:
      setup->codec = AV_CODEC_ID_MP3;
      // Returns so that the MP3 fields after the WAVEFORMATEX are not passed on as extradata.
      return {};
    case kAacFormatTag:
      setup->codec = AV_CODEC_ID_AAC;
      break;
    case kAc3FormatTag:
      setup->codec = AV_CODEC_ID_AC3;
      break;
    case kDtsFormatTag:
      setup->codec = AV_CODEC_ID_DTS;
      break;
    case kFlacFormatTag:
      setup->codec = AV_CODEC_ID_FLAC;
      break;
    case kOpusFormatTag:
      setup->codec = AV_CODEC_ID_OPUS;  // the extra bytes are the OpusHead
      break;
    case kAlacFormatTag:
      setup->codec = AV_CODEC_ID_ALAC;
      // The cookie may come with or without its atom header; AlacExtradata brings both to one
      // form.
      setup->extradata = AlacExtradata(extra);
      return {};
    case kTtaFormatTag:
      setup->codec = AV_CODEC_ID_TTA;
      setup->extradata = TtaHeader(wfx, extra);
      return {};
    case kWavPackFormatTag:
      setup->codec = AV_CODEC_ID_WAVPACK;
      // The packets lack their block headers, so whoever rebuilds them needs the version as well.
      // It is read low byte first: 10 04 gives 0x410.
      setup->packetForm = PacketForm::kWavPackBlocks;
      // The extra bytes are the stream's version; 0x410 is the one WavPack 4 writes.
      setup->wavpackVersion = extra.size() >= 2 ? static_cast<uint16_t>(extra[0] | extra[1] << 8) : 0x410;
      return {};
    default:
      return "a wave format tag no decoder here knows";
  }
  setup->extradata = std::move(extra);
  return {};
}

}  // namespace

// Makes one pass over the length-prefixed units, sorting SPS and PPS into two lists, then writes a
// six-byte head, the SPS list, the PPS count and the PPS list. The units are copied, so the result
// does not depend on the input buffer afterwards.
std::vector<uint8_t> AvcConfigurationRecord(const uint8_t* sequenceHeader, size_t size, uint32_t profile,
                                            uint32_t level, uint32_t nalLengthSize) {
  // The record stores the size minus one in two bits, and the format permits only 1, 2 and 4.
  if (nalLengthSize < 1 || nalLengthSize > 4 || nalLengthSize == 3) return {};
  std::vector<std::vector<uint8_t>> sps;
  std::vector<std::vector<uint8_t>> pps;
  for (size_t at = 0; at < size;) {
    if (size - at < 2) return {};
    // The lengths are big-endian: 00 19 announces a unit of 25 bytes.
    const size_t length = static_cast<size_t>(sequenceHeader[at] << 8 | sequenceHeader[at + 1]);
    at += 2;
    // A zero length is refused because the unit's first byte is read next. One bad length voids
    // the whole header, since the position of later units could not be trusted.
    if (length == 0 || length > size - at) return {};
    std::vector<uint8_t> unit(sequenceHeader + at, sequenceHeader + at + length);
    // The low five bits of the first byte are the NAL unit type: 0x67 gives 7, an SPS, and 0x68
    // gives 8, a PPS. Units of other types are left out.
    const int nalType = unit[0] & 0x1F;
    if (nalType == 7) sps.push_back(std::move(unit));
    if (nalType == 8) pps.push_back(std::move(unit));
    at += length;
  }
  // The upper limits come from the record: the SPS count has five bits and the PPS count one byte.
  if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255) return {};
  // The format block has no field for the constraint flags, so they are taken from the first SPS,
  // where they follow the NAL header and the profile byte.
  const uint8_t compatibility = sps.front().size() > 2 ? sps.front()[2] : 0;
  // The reserved high bits are written as ones. A NAL length size of 4 makes the fifth byte 0xFF,
  // and a single SPS makes the sixth 0xE1.
  std::vector<uint8_t> record = {1,
                                 static_cast<uint8_t>(profile),
                                 compatibility,
                                 static_cast<uint8_t>(level),
                                 static_cast<uint8_t>(0xFC | (nalLengthSize - 1)),
                                 static_cast<uint8_t>(0xE0 | sps.size())};
  // Writes a unit behind its 16-bit big-endian length. Sizes always fit, because each unit was cut
  // out by a 16-bit length.
  auto append = [&record](const std::vector<uint8_t>& unit) {
    record.push_back(static_cast<uint8_t>(unit.size() >> 8));
    record.push_back(static_cast<uint8_t>(unit.size()));
    record.insert(record.end(), unit.begin(), unit.end());
  };
  for (const auto& unit : sps) append(unit);
  record.push_back(static_cast<uint8_t>(pps.size()));
  for (const auto& unit : pps) append(unit);
  return record;
}

// Splits the sequence header as the H.264 builder does but keeps units of every type, then writes
// a 23-byte head followed by one array per type.
std::vector<uint8_t> HevcConfigurationRecord(const uint8_t* sequenceHeader, size_t size, uint32_t profile,
                                             uint32_t level, uint32_t nalLengthSize) {
  if (nalLengthSize < 1 || nalLengthSize > 4 || nalLengthSize == 3) return {};
  constexpr int kVps = 32, kSps = 33, kPps = 34;
  // Arrays in the order their NAL unit types first appear.
  std::vector<std::pair<int, std::vector<std::vector<uint8_t>>>> arrays;
  for (size_t at = 0; at < size;) {
    if (size - at < 2) return {};
    const size_t length = static_cast<size_t>(sequenceHeader[at] << 8 | sequenceHeader[at + 1]);
    at += 2;
    // An HEVC NAL unit header takes two bytes, so anything shorter cannot be a unit.
    if (length < 2 || length > size - at) return {};
    std::vector<uint8_t> unit(sequenceHeader + at, sequenceHeader + at + length);
    // The type is in the six bits below the top one: 0x40 gives 32, 0x42 gives 33 and 0x44 gives
    // 34.
    const int nalType = (unit[0] >> 1) & 0x3F;
    auto array =
        std::find_if(arrays.begin(), arrays.end(), [nalType](const auto& a) { return a.first == nalType; });
    // The iterator is replaced by what insert returns, because growing the vector can invalidate
    // the old one.
    if (array == arrays.end()) array = arrays.insert(arrays.end(), {nalType, {}});
    array->second.push_back(std::move(unit));
    at += length;
  }
  // Other unit types may be present and are kept, but without these three a decoder could not
  // start.
  for (const int needed : {kVps, kSps, kPps}) {
    if (std::none_of(arrays.begin(), arrays.end(), [needed](const auto& a) { return a.first == needed; }))
      return {};
  }
  // Guards the one-byte count in record[22]; a six-bit type allows at most 64 arrays.
  if (arrays.size() > 255) return {};
  // The 23 bytes before the arrays; the decoder reads the length size and the arrays, the rest
  // says only what the profile and level are.
  std::vector<uint8_t> record(23, 0);
  record[0] = 1;
  // Only the five-bit profile number is written, so the profile space and tier bits above it stay
  // 0, as do the compatibility and constraint bytes up to record[12].
  record[1] = static_cast<uint8_t>(profile & 0x1F);
  record[12] = static_cast<uint8_t>(level);
  record[13] = 0xF0;  // reserved bits, min_spatial_segmentation_idc 0
  record[15] = 0xFC;  // parallelismType unknown
  record[16] = 0xFD;  // chroma_format_idc 1
  record[17] = 0xF8;  // bit depths 8
  record[18] = 0xF8;
  // The low two bits hold the length size minus one, so a size of 4 makes this byte 0x0F.
  record[21] = static_cast<uint8_t>(0x0C | (nalLengthSize - 1));  // one temporal layer, nested
  record[22] = static_cast<uint8_t>(arrays.size());
  for (const auto& [nalType, units] : arrays) {
    if (units.size() > 0xFFFF) return {};
    // The top bit is set beside the six-bit type, so the VPS array starts with 0xA0, the SPS array
    // with 0xA1 and the PPS array with 0xA2.
    record.push_back(static_cast<uint8_t>(0x80 | nalType));  // array_completeness
    record.push_back(static_cast<uint8_t>(units.size() >> 8));
    record.push_back(static_cast<uint8_t>(units.size()));
    for (const auto& unit : units) {
      record.push_back(static_cast<uint8_t>(unit.size() >> 8));
      record.push_back(static_cast<uint8_t>(unit.size()));
      record.insert(record.end(), unit.begin(), unit.end());
    }
  }
  return record;
}

std::vector<uint8_t> AlacExtradata(const std::vector<uint8_t>& cookie) {
  constexpr size_t kAtomHeader = 12;
  // Recognises a cookie with its header by the tag at offset 4, after requiring 12 + 24 = 36
  // bytes. The size test also keeps the compare inside the buffer.
  if (cookie.size() >= kAtomHeader + 24 && std::memcmp(cookie.data() + 4, "alac", 4) == 0) return cookie;
  // The atom's size counts its own header and is written big-endian: a 24-byte cookie gives 36,
  // stored as 00 00 00 24. Four zero bytes follow the tag.
  const auto size = static_cast<uint32_t>(kAtomHeader + cookie.size());
  std::vector<uint8_t> out = {static_cast<uint8_t>(size >> 24),
                              static_cast<uint8_t>(size >> 16),
                              static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size),
                              'a',
                              'l',
                              'a',
                              'c',
                              0,
                              0,
                              0,
                              0};
  out.insert(out.end(), cookie.begin(), cookie.end());
  return out;
}

// Writes the packet count less one, the sizes of all packets but the last, then the packets
// themselves. The last size is left out because a reader gets it from what remains.
std::vector<uint8_t> XiphLace(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> out;
  if (packets.empty()) return out;
  // For three Vorbis headers whose first two are 30 and 60 bytes long, the output starts 02 1E 3C.
  // The count is a single byte, so the caller must pass no more than 256 packets.
  out.push_back(static_cast<uint8_t>(packets.size() - 1));
  for (size_t i = 0; i + 1 < packets.size(); ++i) {
    size_t size = packets[i].size();
    // A size is a run of 255s closed by a byte below 255: 600 becomes 255, 255, 90. An exact 255
    // becomes 255, 0, and that closing zero is needed to end the run.
    for (; size >= 255; size -= 255) out.push_back(255);
    out.push_back(static_cast<uint8_t>(size));
  }
  for (const auto& packet : packets) out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

DecoderRefusal SetupFromMediaType(const AM_MEDIA_TYPE& type, DecoderSetup* setup) {
  *setup = DecoderSetup{};
  // The setup has just been reset, so nothing from an earlier type survives in it when the caller
  // reuses the object.
  if (IsEqualGUID(type.majortype, MEDIATYPE_Video)) return SetupVideo(type, setup);
  if (IsEqualGUID(type.majortype, MEDIATYPE_Audio)) return SetupAudio(type, setup);
  return "neither video nor audio";
}

}  // namespace vexa
