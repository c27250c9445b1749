#include "codec_names.h"

#include <cstdio>
#include <cstring>

#include "names.h"

namespace {

struct NamedCodec {
  const char* codecId;
  const char* name;
};

// Every CodecID the splitter has a row for, and the subtitle formats, by the names their
// specifications and the common tools use.
const NamedCodec kCodecNames[] = {
    {"V_MS/VFW/FOURCC", "Video for Windows"},
    {"V_UNCOMPRESSED", "uncompressed video"},
    {"V_MPEG4/ISO/SP", "MPEG-4 Visual Simple"},
    {"V_MPEG4/ISO/ASP", "MPEG-4 Visual Advanced Simple"},
    {"V_MPEG4/ISO/AP", "MPEG-4 Visual Advanced"},
    {"V_MPEG4/MS/V3", "MS MPEG-4 v3"},
    {"V_MPEG1", "MPEG-1 video"},
    {"V_MPEG2", "MPEG-2 video"},
    {"V_REAL/RV10", "RealVideo 1"},
    {"V_REAL/RV20", "RealVideo 2"},
    {"V_REAL/RV30", "RealVideo 3"},
    {"V_REAL/RV40", "RealVideo 4"},
    {"V_THEORA", "Theora"},
    {"V_MPEG4/ISO/AVC", "H.264"},
    {"V_MPEGH/ISO/HEVC", "HEVC"},
    {"V_VC1", "VC-1"},
    {"V_MJPEG", "Motion JPEG"},
    {"V_VP8", "VP8"},
    {"V_VP9", "VP9"},
    {"V_AV1", "AV1"},
    {"V_PRORES", "ProRes"},
    {"V_FFV1", "FFV1"},
    {"V_DIRAC", "Dirac"},
    {"A_MPEG/L3", "MP3"},
    {"A_MPEG/L2", "MPEG audio layer II"},
    {"A_MPEG/L1", "MPEG audio layer I"},
    {"A_PCM/INT/LIT", "PCM"},
    {"A_PCM/INT/BIG", "PCM big-endian"},
    {"A_PCM/FLOAT/IEEE", "PCM float"},
    {"A_MPC", "Musepack"},
    {"A_AC3", "AC-3"},
    {"A_AC3/BSID9", "AC-3"},
    {"A_AC3/BSID10", "AC-3"},
    {"A_EAC3", "E-AC-3"},
    {"A_TRUEHD", "TrueHD"},
    {"A_DTS", "DTS"},
    {"A_VORBIS", "Vorbis"},
    {"A_FLAC", "FLAC"},
    {"A_OPUS", "Opus"},
    {"A_ALAC", "ALAC"},
    {"A_TTA1", "TTA"},
    {"A_WAVPACK4", "WavPack"},
    {"A_REAL/14_4", "RealAudio 14.4"},
    {"A_REAL/28_8", "RealAudio 28.8"},
    {"A_REAL/COOK", "RealAudio Cook"},
    {"A_REAL/SIPR", "RealAudio Sipro"},
    {"A_REAL/RALF", "RealAudio Lossless"},
    {"A_REAL/ATRC", "ATRAC3"},
    {"A_QUICKTIME/QDMC", "QDesign Music"},
    {"A_QUICKTIME/QDM2", "QDesign Music 2"},
    {"A_AAC/MPEG2/MAIN", "AAC Main"},
    {"A_AAC/MPEG2/LC", "AAC LC"},
    {"A_AAC/MPEG2/LC/SBR", "HE-AAC"},
    {"A_AAC/MPEG2/SSR", "AAC SSR"},
    {"A_AAC/MPEG4/MAIN", "AAC Main"},
    {"A_AAC/MPEG4/LC", "AAC LC"},
    {"A_AAC/MPEG4/LC/SBR", "HE-AAC"},
    {"A_AAC/MPEG4/SSR", "AAC SSR"},
    {"A_AAC/MPEG4/LTP", "AAC LTP"},
    {"A_AAC", "AAC"},
    {"A_MS/ACM", "ACM audio"},
    {"S_TEXT/UTF8", "SubRip"},
    {"S_TEXT/ASCII", "SubRip"},
    {"S_TEXT/SSA", "SSA"},
    {"S_TEXT/ASS", "ASS"},
    {"S_SSA", "SSA"},
    {"S_ASS", "ASS"},
    {"S_TEXT/WEBVTT", "WebVTT"},
    {"S_TEXT/USF", "USF"},
    {"S_VOBSUB", "VobSub"},
    {"S_HDMV/PGS", "PGS"},
    {"S_HDMV/TEXTST", "HDMV text"},
    {"S_DVBSUB", "DVB subtitles"},
    {"S_KATE", "Kate"},
    {"S_ARIBSUB", "ARIB subtitles"},
    {"S_IMAGE/BMP", "bitmap subtitles"},
};

// Compares the whole string, case included, so "A_AAC" does not catch "A_AAC/MPEG4/LC" and the
// order of the table does not matter. Returns null for an ID that is not listed.
const char* KnownName(const char* codecId) {
  for (const NamedCodec& codec : kCodecNames) {
    if (std::strcmp(codec.codecId, codecId) == 0) return codec.name;
  }
  return nullptr;
}

// Reads bits from the front of a byte string, most significant first; reads past the end
// give zeros and set `overrun`.
class BitReader {
 public:
  BitReader(const uint8_t* bytes, size_t size) : bytes(bytes), size(size) {}
  // Builds the value bit by bit, so a field may straddle bytes. With the bytes 12 10 (hex),
  // Read(5) gives 2, Read(4) gives 4 and Read(4) gives 2. count must not exceed the 32 bits of the
  // result.
  unsigned Read(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      unsigned bit = 0;
      if (position / 8 < size) {
        bit = (bytes[position / 8] >> (7 - position % 8)) & 1u;
      } else {
        overrun = true;
      }
      value = value << 1 | bit;
      // Advances past the end too, so later reads keep giving zeros.
      ++position;
    }
    return value;
  }
  // Tests for the end first, because position can lie beyond it and the unsigned subtraction would
  // wrap to a huge count.
  size_t Left() const { return position >= size * 8 ? 0 : size * 8 - position; }
  bool overrun = false;

 private:
  const uint8_t* bytes;
  size_t size;
  size_t position = 0;
};

// Five bits hold the types up to 30; 31 is an escape that adds six more bits. Type 39 is stored as
// 31 followed by 7.
unsigned ReadObjectType(BitReader& bits) {
  const unsigned type = bits.Read(5);
  return type == 31 ? 32 + bits.Read(6) : type;
}

// An index of 15 means that the frequency itself follows in 24 bits. They must be consumed, or the
// fields after them would be read from the wrong place.
void SkipFrequency(BitReader& bits) {
  if (bits.Read(4) == 15) bits.Read(24);
}

// Takes the level in tenths and drops a zero fraction: 41 gives "4.1" and 40 gives "4".
std::string Level(unsigned tenths) {
  char text[16];
  if (tenths % 10 == 0) {
    std::snprintf(text, sizeof text, "%u", tenths / 10);
  } else {
    std::snprintf(text, sizeof text, "%u.%u", tenths / 10, tenths % 10);
  }
  return text;
}

// The CodecPrivate's bytes, or null when it has fewer than size.
const uint8_t* Private(const TrackEntry& track, size_t size) {
  // The pointer refers to the track's own bytes and holds while the track is unchanged. A caller
  // may read offsets below the size it asked for and no further.
  const std::vector<uint8_t>& bytes = track.CodecPrivate.value;
  return bytes.size() >= size ? bytes.data() : nullptr;
}

// The first character is in the lowest byte, so 0x34363248 gives 'H264' in quotes. One byte
// outside printable ASCII turns the whole code into hex, which is why 0 prints as 0x00000000.
std::string FourCCText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (c < 0x20 || c >= 0x7F) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      return hex;
    }
    text += c;
  }
  return "'" + text + "'";
}

// Starts at the last byte so that the first ends up lowest: the bytes 55 00 (hex) give 0x0055.
// count may be at most 4.
uint32_t LittleEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

std::string AvcProfileLevel(unsigned profile, unsigned constraints, unsigned level) {
  const bool set1 = (constraints & 0x40) != 0;
  const bool set3 = (constraints & 0x10) != 0;
  std::string name;
  switch (profile) {
    case 66:
      name = set1 ? "Constrained Baseline" : "Baseline";
      break;
    case 77:
      name = "Main";
      break;
    case 88:
      name = "Extended";
      break;
    case 100:
      name = "High";
      break;
    case 110:
      name = set3 ? "High 10 Intra" : "High 10";
      break;
    case 122:
      name = set3 ? "High 4:2:2 Intra" : "High 4:2:2";
      break;
    case 244:
      name = set3 ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
      break;
    case 44:
      name = "CAVLC 4:4:4";
      break;
    case 118:
      name = "Multiview High";
      break;
    case 128:
      name = "Stereo High";
      break;
    default:
      name = "profile " + std::to_string(profile);
  }
  // Level 1b: level_idc 11 with constraint_set3 in the profiles below High, or 9.
  const bool level1b = level == 9 || (level == 11 && set3 && (profile == 66 || profile == 77 || profile == 88));
  return name + "@L" + (level1b ? std::string("1b") : Level(level));
}

std::string HevcProfileLevel(unsigned profile, bool highTier, unsigned level) {
  std::string name;
  switch (profile) {
    case 1:
      name = "Main";
      break;
    case 2:
      name = "Main 10";
      break;
    case 3:
      name = "Main Still Picture";
      break;
    case 4:
      name = "Rext";
      break;
    case 5:
      name = "High Throughput";
      break;
    case 9:
      name = "SCC";
      break;
    default:
      name = "profile " + std::to_string(profile);
  }
  // general_level_idc is 30 times the level.
  return name + "@L" + Level(level / 3) + (highTier ? "@High" : "");
}

// Reads an MPEG-4 AudioSpecificConfig. An empty result means too few bytes, and tells CodecName to
// use the table instead. The bytes 12 10 (hex) give object type 2, frequency index 4 and 2
// channels; the three flags that follow use up the last bits, so no extension is looked for and
// the name is "AAC LC".
std::string AacName(const uint8_t* config, size_t size) {
  if (config == nullptr || size < 2) return {};
  BitReader bits(config, size);
  unsigned type = ReadObjectType(bits);
  SkipFrequency(bits);
  const unsigned channels = bits.Read(4);
  bool sbr = false;
  bool ps = false;
  if (type == 5 || type == 29) {
    // Explicit signalling: the SBR (and PS) object, then the core's own type.
    sbr = true;
    ps = type == 29;
    SkipFrequency(bits);
    type = ReadObjectType(bits);
  }
  // A channel configuration of 0 means that a program config element of variable length follows.
  // It is not parsed here, so the position of an extension after it is unknown and the search is
  // left out.
  if (!sbr && (type == 1 || type == 2 || type == 3 || type == 4) && channels != 0) {
    // GASpecificConfig, then a backward-compatible SBR or PS signal when one follows.
    bits.Read(1);                   // frameLengthFlag
    if (bits.Read(1)) bits.Read(14);  // dependsOnCoreCoder: coreCoderDelay
    bits.Read(1);                   // extensionFlag
    // The 16 bits are the 11-bit sync word and a 5-bit object type. With 13 90 56 E5 A0 (hex) the
    // first two bytes end after the flags, the next two hold 0x2B7 and type 5, and the last begins
    // with the SBR flag set, giving "HE-AAC". Three bits are left then, too few for the PS signal.
    if (!bits.overrun && bits.Left() >= 16 && bits.Read(11) == 0x2B7) {
      if (ReadObjectType(bits) == 5 && bits.Read(1) == 1) {
        sbr = true;
        SkipFrequency(bits);
        if (bits.Left() >= 12 && bits.Read(11) == 0x548 && bits.Read(1) == 1) ps = true;
      }
    }
  }
  // PS is tested first because it is only set along with SBR, and the SBR test would otherwise
  // hide it.
  if (ps) return "HE-AACv2";
  if (sbr) return "HE-AAC";
  switch (type) {
    case 1:
      return "AAC Main";
    case 2:
      return "AAC LC";
    case 3:
      return "AAC SSR";
    case 4:
      return "AAC LTP";
    case 23:
      return "AAC LD";
    case 39:
      return "AAC ELD";
    default:
      return "AAC (object type " + std::to_string(type) + ")";
  }
}

std::string CodecName(const TrackEntry& track) {
  const char* codecId = track.CodecID.value.c_str();
  // Built from the C string, so it ends at the first zero byte and an ID padded with zeros still
  // matches the names below.
  const std::string id = codecId;
  // A compressed CodecPrivate cannot be read as it is; the name then comes from the CodecID.
  // (Scope 2 is CodecPrivate; an absent scope, read as 0, means the frames alone.)
  bool plainPrivate = true;
  for (const ContentEncoding& encoding : track.contentEncodings.encodings)
    if ((encoding.ContentEncodingScope.value & 2) != 0) plainPrivate = false;
  if (plainPrivate) {
    // The lengths asked for in the first two branches, 7 and 23, cover the fixed part of each
    // configuration record, more than the bytes used here. A shorter record is not trusted for a
    // profile and falls through to the table name.
    if (id == "V_MPEG4/ISO/AVC") {
      // avcC: version, profile, constraint flags, level.
      if (const uint8_t* record = Private(track, 7)) return "H.264 " + AvcProfileLevel(record[1], record[2], record[3]);
    } else if (id == "V_MPEGH/ISO/HEVC") {
      // hvcC: version, then profile space, tier and profile in one byte; the level at byte 12.
      if (const uint8_t* record = Private(track, 23))
        return "HEVC " + HevcProfileLevel(record[1] & 0x1F, (record[1] & 0x20) != 0, record[12]);
    } else if (id.rfind("A_AAC", 0) == 0) {
      const std::vector<uint8_t>& config = track.CodecPrivate.value;
      // The configuration outranks the suffix of the CodecID: "A_AAC/MPEG4/LC" with SBR signalled
      // in its bytes is named "HE-AAC". Without usable bytes the suffix decides, through the
      // table.
      const std::string name = AacName(config.data(), config.size());
      if (!name.empty()) return name;
    } else if (id == "V_MS/VFW/FOURCC") {
      // BITMAPINFOHEADER: biCompression at byte 16.
      if (const uint8_t* header = Private(track, 20))
        return "Video for Windows " + FourCCText(LittleEndian(header + 16, 4));
    } else if (id == "A_MS/ACM") {
      // The format tag is the first two bytes of the WAVEFORMATEX, so two are enough. A tag that
      // WaveTagName gives no name for is shown as its number in hex, which says more than the
      // table's "ACM audio" alone.
      if (const uint8_t* format = Private(track, 2)) {
        const auto tag = static_cast<uint16_t>(LittleEndian(format, 2));
        const std::string name = WaveTagName(tag);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", tag);
        return name.empty() ? std::string("ACM audio ") + hex : name;
      }
    }
  }
  // Reached by codecs without a branch above and by those whose CodecPrivate was encoded, short or
  // unusable. An ID missing from the table is returned as it stands.
  if (const char* name = KnownName(codecId)) return name;
  return id;
}
