/*
 * Turns a raw media type block into a list of named fields, then renders that list as indented
 * text or as JSON. DecodeFormat picks the layout from the format type and checks that the fixed
 * part fits; the layout functions then read through BlockReader, which does no bounds check on its
 * numeric reads. Variable parts, whose lengths the block itself declares, are cut to what the
 * block holds, and a warning field records the shortfall. PrintFields and WriteFields walk the
 * same tree, so a new layout needs no change in either.
 */
#include "format_fields.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "codecs/codec_guids.h"
#include "json_writer.h"
#include "names.h"
#include "platform/dshow.h"
#include "text_lines.h"

namespace {

using Fields = std::vector<FormatField>;

// Text output shows this many bytes of a hex field; JSON always has all of them.
constexpr size_t kShownHexBytes = 64;

// Little-endian reads at offsets the caller has checked against the block's size.
class BlockReader {
 public:
  // Borrows the block without copying it, so the bytes must outlive the reader.
  BlockReader(const BYTE* block, size_t size) : block(block), size(size) {}

  size_t Size() const { return size; }
  // Assembles the value byte by byte, so neither the block's alignment nor the host's byte order
  // matters: 34 12 at width 2 gives 0x1234. The width may be at most 8, and each byte is widened
  // to 64 bits before the shift because shifting an int by 32 or more is undefined.
  uint64_t U(size_t offset, size_t width) const {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{block[offset + i]} << (8 * i);
    return value;
  }
  // Narrowing to 32 bits first lets the sign carry into the 64-bit result: FF FF FF FF becomes -1,
  // not 4294967295. A bitmap's biHeight can be negative, so this matters there.
  int64_t S32(size_t offset) const { return static_cast<int32_t>(static_cast<uint32_t>(U(offset, 4))); }
  int64_t S64(size_t offset) const { return static_cast<int64_t>(U(offset, 8)); }
  // Copies the bit pattern into the float; a numeric cast would convert the integer's value
  // instead.
  float F32(size_t offset) const {
    const auto bits = static_cast<uint32_t>(U(offset, 4));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // The first three GUID parts are little-endian integers, while the last eight bytes are stored
  // in order and are copied as they stand.
  GUID Guid(size_t offset) const {
    GUID guid;
    guid.Data1 = static_cast<uint32_t>(U(offset, 4));
    guid.Data2 = static_cast<uint16_t>(U(offset + 4, 2));
    guid.Data3 = static_cast<uint16_t>(U(offset + 6, 2));
    std::memcpy(guid.Data4, block + offset + 8, 8);
    return guid;
  }
  // The bytes [begin, end) as hex, clamped to the block.
  std::string Hex(size_t begin, size_t end) const {
    // Only the end is clamped; a begin at or past it, even one beyond the block, gives an empty
    // string through the test below.
    end = std::min(end, size);
    return begin < end ? HexString(block + begin, end - begin) : std::string();
  }

 private:
  const BYTE* block;
  size_t size;
};

// This and the four builders below each set the kind together with the one value member that
// belongs to it. The printers read only the member the kind names, so the two must stay paired.
FormatField Unsigned(const char* name, uint64_t value) {
  FormatField field;
  field.name = name;
  field.kind = FormatField::Kind::Unsigned;
  field.unsignedValue = value;
  return field;
}

FormatField Signed(const char* name, int64_t value) {
  FormatField field;
  field.name = name;
  field.kind = FormatField::Kind::Signed;
  field.signedValue = value;
  return field;
}

FormatField Float(const char* name, double value) {
  FormatField field;
  field.name = name;
  field.kind = FormatField::Kind::Float;
  field.floatValue = value;
  return field;
}

FormatField Text(const char* name, std::string text) {
  FormatField field;
  field.name = name;
  field.kind = FormatField::Kind::Text;
  field.text = std::move(text);
  return field;
}

FormatField Group(const char* name, Fields children) {
  FormatField field;
  field.name = name;
  field.kind = FormatField::Kind::Group;
  field.children = std::move(children);
  return field;
}

// Bytes from begin to the end of the block that no field covered.
void AddTrailing(const BlockReader& in, size_t begin, const char* name, Fields& fields) {
  // Adds no field at all when nothing is left, so a "trailing" or "extra" field means there really
  // were more bytes.
  if (begin < in.Size()) fields.push_back(Text(name, in.Hex(begin, in.Size())));
}

// Reads four signed 32-bit values, so the 16 bytes from `at` must lie inside the block.
FormatField Rect(const BlockReader& in, const char* name, size_t at) {
  return Group(name, {Signed("left", in.S32(at)), Signed("top", in.S32(at + 4)),
                      Signed("right", in.S32(at + 8)), Signed("bottom", in.S32(at + 12))});
}

// Reads 40 bytes from `at`, which is 48 in a VIDEOINFOHEADER and 72 in a VIDEOINFOHEADER2; both
// end exactly where their minimum sizes of 88 and 112 do. biCompression stays a plain number, so
// the FourCC H264 shows as 875967048.
FormatField BitmapInfoHeader(const BlockReader& in, size_t at) {
  return Group("bmiHeader", {
                                Unsigned("biSize", in.U(at, 4)),
                                Signed("biWidth", in.S32(at + 4)),
                                Signed("biHeight", in.S32(at + 8)),
                                Unsigned("biPlanes", in.U(at + 12, 2)),
                                Unsigned("biBitCount", in.U(at + 14, 2)),
                                Unsigned("biCompression", in.U(at + 16, 4)),
                                Unsigned("biSizeImage", in.U(at + 20, 4)),
                                Signed("biXPelsPerMeter", in.S32(at + 24)),
                                Signed("biYPelsPerMeter", in.S32(at + 28)),
                                Unsigned("biClrUsed", in.U(at + 32, 4)),
                                Unsigned("biClrImportant", in.U(at + 36, 4)),
                            });
}

// VIDEOINFOHEADER's fields; the block holds at least its 88 bytes.
Fields VideoInfoHeader(const BlockReader& in) {
  // The offsets are those of the structure in memory: two 16-byte rectangles, two 32-bit rates,
  // then the 64-bit frame time at 40. A braced list is evaluated left to right, and its order is
  // the output order.
  return {Rect(in, "rcSource", 0),
          Rect(in, "rcTarget", 16),
          Unsigned("dwBitRate", in.U(32, 4)),
          Unsigned("dwBitErrorRate", in.U(36, 4)),
          Signed("AvgTimePerFrame", in.S64(40)),
          BitmapInfoHeader(in, offsetof(VIDEOINFOHEADER, bmiHeader))};
}

// VIDEOINFOHEADER2's fields; the block holds at least its 112 bytes.
Fields VideoInfoHeader2(const BlockReader& in) {
  // The first 48 bytes match VIDEOINFOHEADER; the six 32-bit members from 48 to 71 push the bitmap
  // header back to 72.
  return {Rect(in, "rcSource", 0),
          Rect(in, "rcTarget", 16),
          Unsigned("dwBitRate", in.U(32, 4)),
          Unsigned("dwBitErrorRate", in.U(36, 4)),
          Signed("AvgTimePerFrame", in.S64(40)),
          Unsigned("dwInterlaceFlags", in.U(48, 4)),
          Unsigned("dwCopyProtectFlags", in.U(52, 4)),
          Unsigned("dwPictAspectRatioX", in.U(56, 4)),
          Unsigned("dwPictAspectRatioY", in.U(60, 4)),
          Unsigned("dwControlFlags", in.U(64, 4)),
          Unsigned("dwReserved2", in.U(68, 4)),
          BitmapInfoHeader(in, offsetof(VIDEOINFOHEADER2, bmiHeader))};
}

// The sequence header bytes that follow an MPEG video information block at offset `at`: as many
// as cbSequenceHeader says and the block holds.
void AddSequenceHeader(const BlockReader& in, size_t at, uint64_t declared, const char* name,
                       Fields& fields) {
  // Callers have checked that the block reaches `at`; with a shorter block this unsigned
  // subtraction would wrap to a huge length.
  const size_t available = in.Size() - at;
  // The minimum is taken in 64 bits before narrowing, so a declared length near 4 GB cannot wrap
  // `at + shown` where size_t has 32 bits. With 10 bytes available and 16 declared, 10 are shown
  // and the warning says 6.
  const size_t shown = static_cast<size_t>(std::min<uint64_t>(declared, available));
  fields.push_back(Text(name, in.Hex(at, at + shown)));
  if (declared > available) {
    fields.push_back(Text("warning", "cbSequenceHeader runs " + std::to_string(declared - available) +
                                         " bytes past the end of the block"));
  } else {
    AddTrailing(in, at + shown, "trailing", fields);
  }
}

// Needs at least 16 bytes, which DecodeFormat checks. After the fixed fields come those of the
// tag's extension, then any other bytes counted by cbSize as "extra", then bytes beyond cbSize as
// "trailing".
Fields WaveFormat(const BlockReader& in) {
  constexpr size_t kFixed = sizeof(WAVEFORMATEX);
  Fields fields = {
      Unsigned("wFormatTag", in.U(0, 2)),     Unsigned("nChannels", in.U(2, 2)),
      Unsigned("nSamplesPerSec", in.U(4, 4)), Unsigned("nAvgBytesPerSec", in.U(8, 4)),
      Unsigned("nBlockAlign", in.U(12, 2)),   Unsigned("wBitsPerSample", in.U(14, 2)),
  };
  // A 16-byte PCMWAVEFORMAT has no cbSize.
  if (in.Size() < kFixed) {
    AddTrailing(in, 16, "trailing", fields);
    return fields;
  }
  const uint64_t cbSize = in.U(16, 2);
  fields.push_back(Unsigned("cbSize", cbSize));
  // The extension ends where cbSize says or where the block does, whichever is first. A 20-byte
  // block with cbSize 10 ends at 20, so extra is 2 and the warning below reports 28 - 20 = 8
  // missing bytes.
  const size_t extraEnd = static_cast<size_t>(std::min<uint64_t>(kFixed + cbSize, in.Size()));
  const size_t extra = extraEnd - kFixed;
  // Counts the extension bytes shown as named fields. It stays 0 when the tag has no layout here
  // or the extension is too short for it, and then all of the extension is printed as hex.
  size_t used = 0;
  switch (in.U(0, 2)) {
    case WAVE_FORMAT_MPEG:
      // The whole extension must be present, 22 bytes for this structure, since the reads below
      // are unchecked. Testing `extra` rather than the block size also keeps bytes beyond cbSize
      // from being decoded as fields.
      if (extra >= sizeof(MPEG1WAVEFORMAT) - kFixed) {
        fields.push_back(Unsigned("fwHeadLayer", in.U(18, 2)));
        fields.push_back(Unsigned("dwHeadBitrate", in.U(20, 4)));
        fields.push_back(Unsigned("fwHeadMode", in.U(24, 2)));
        fields.push_back(Unsigned("fwHeadModeExt", in.U(26, 2)));
        fields.push_back(Unsigned("wHeadEmphasis", in.U(28, 2)));
        fields.push_back(Unsigned("fwHeadFlags", in.U(30, 2)));
        fields.push_back(Unsigned("dwPTSLow", in.U(32, 4)));
        fields.push_back(Unsigned("dwPTSHigh", in.U(36, 4)));
        used = sizeof(MPEG1WAVEFORMAT) - kFixed;
      }
      break;
    case WAVE_FORMAT_MPEGLAYER3:
      if (extra >= sizeof(MPEGLAYER3WAVEFORMAT) - kFixed) {
        fields.push_back(Unsigned("wID", in.U(18, 2)));
        fields.push_back(Unsigned("fdwFlags", in.U(20, 4)));
        fields.push_back(Unsigned("nBlockSize", in.U(24, 2)));
        fields.push_back(Unsigned("nFramesPerBlock", in.U(26, 2)));
        fields.push_back(Unsigned("nCodecDelay", in.U(28, 2)));
        used = sizeof(MPEGLAYER3WAVEFORMAT) - kFixed;
      }
      break;
    case WAVE_FORMAT_EXTENSIBLE:
      // The extension is 22 bytes: two for the valid bits, four for the channel mask and 16 for
      // the SubFormat GUID at offset 24.
      if (extra >= sizeof(WAVEFORMATEXTENSIBLE) - kFixed) {
        fields.push_back(Unsigned("wValidBitsPerSample", in.U(18, 2)));
        fields.push_back(Unsigned("dwChannelMask", in.U(20, 4)));
        fields.push_back(Text("SubFormat", GuidText(in.Guid(24))));
        used = sizeof(WAVEFORMATEXTENSIBLE) - kFixed;
      }
      break;
    default:
      break;
  }
  if (used < extra) fields.push_back(Text("extra", in.Hex(kFixed + used, extraEnd)));
  if (kFixed + cbSize > in.Size()) {
    fields.push_back(Text("warning", "cbSize runs " + std::to_string(kFixed + cbSize - in.Size()) +
                                         " bytes past the end of the block"));
  } else {
    AddTrailing(in, extraEnd, "trailing", fields);
  }
  return fields;
}

// Three 32-bit values and three header sizes fill the first 24 bytes; the three headers follow
// back to back without separators.
Fields VorbisFormat2(const BlockReader& in) {
  Fields fields = {Unsigned("dwChannels", in.U(0, 4)), Unsigned("dwSamplesPerSec", in.U(4, 4)),
                   Unsigned("dwBitsPerSample", in.U(8, 4))};
  static const char* const kSizeNames[] = {"dwHeaderSize1", "dwHeaderSize2", "dwHeaderSize3"};
  static const char* const kHeaderNames[] = {"header1", "header2", "header3"};
  uint64_t sizes[3];
  for (int i = 0; i < 3; ++i) {
    sizes[i] = in.U(12 + 4 * i, 4);
    fields.push_back(Unsigned(kSizeNames[i], sizes[i]));
  }
  size_t at = 24;
  for (int i = 0; i < 3; ++i) {
    // Cannot wrap: the caller guarantees 24 bytes, and each step advances by no more than was
    // available. Sizes of 30, 60 and 4000 put the headers at 24, 54 and 114 and end at 4114.
    const size_t available = in.Size() - at;
    const size_t shown = static_cast<size_t>(std::min<uint64_t>(sizes[i], available));
    fields.push_back(Text(kHeaderNames[i], in.Hex(at, at + shown)));
    if (sizes[i] > available) {
      // Once one header is cut short, the position of the next is unknown, so decoding stops here
      // with the cut header shown and the later ones left out.
      fields.push_back(Text("warning", "the header sizes run past the end of the block"));
      return fields;
    }
    at += shown;
  }
  AddTrailing(in, at, "trailing", fields);
  return fields;
}

// nChannels takes two bytes, and the next member starts at 4 because of alignment; the two padding
// bytes between them are not shown.
Fields VorbisFormat(const BlockReader& in) {
  Fields fields = {Unsigned("nChannels", in.U(0, 2)),       Unsigned("nSamplesPerSec", in.U(4, 4)),
                   Unsigned("nMinBitsPerSec", in.U(8, 4)),  Unsigned("nAvgBitsPerSec", in.U(12, 4)),
                   Unsigned("nMaxBitsPerSec", in.U(16, 4)), Float("fQuality", in.F32(20))};
  AddTrailing(in, 24, "trailing", fields);
  return fields;
}

bool Is(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

// Cuts by characters, two per byte: 100 bytes make 200 digits, of which 128 are kept, followed by
// "... (100 bytes)". GUIDs and warnings also pass through here but are too short to be cut.
std::string ShownHex(const std::string& hex) {
  if (hex.size() <= 2 * kShownHexBytes) return hex;
  return hex.substr(0, 2 * kShownHexBytes) + "... (" + std::to_string(hex.size() / 2) + " bytes)";
}

}  // namespace

std::string HexString(const BYTE* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    // The high half of the byte goes first, so 0x4F becomes "4f".
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xF];
  }
  return hex;
}

// Each branch must check the size before calling its layout function, because those read their
// fixed fields unchecked. A layout that gains a fixed field needs its minimum raised here too.
std::vector<FormatField> DecodeFormat(const GUID& formatType, const BYTE* block, size_t size) {
  if (block == nullptr) return {};
  const BlockReader in(block, size);
  if (Is(formatType, FORMAT_WaveFormatEx)) {
    if (size < 16) return {};
    return WaveFormat(in);
  }
  if (Is(formatType, FORMAT_VideoInfo)) {
    if (size < sizeof(VIDEOINFOHEADER)) return {};
    Fields fields = VideoInfoHeader(in);
    AddTrailing(in, sizeof(VIDEOINFOHEADER), "extra", fields);
    return fields;
  }
  if (Is(formatType, FORMAT_VideoInfo2)) {
    if (size < sizeof(VIDEOINFOHEADER2)) return {};
    Fields fields = VideoInfoHeader2(in);
    AddTrailing(in, sizeof(VIDEOINFOHEADER2), "extra", fields);
    return fields;
  }
  if (Is(formatType, FORMAT_MPEGVideo)) {
    // offsetof rather than sizeof, because the structure's size also counts the placeholder array
    // element and padding. The sequence header starts at 96 here, and at 132 in MPEG2VIDEOINFO
    // below.
    constexpr size_t kFixed = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
    if (size < kFixed) return {};
    const uint64_t declared = in.U(offsetof(MPEG1VIDEOINFO, cbSequenceHeader), 4);
    Fields fields = {Group("hdr", VideoInfoHeader(in)),
                     Unsigned("dwStartTimeCode", in.U(offsetof(MPEG1VIDEOINFO, dwStartTimeCode), 4)),
                     Unsigned("cbSequenceHeader", declared)};
    AddSequenceHeader(in, kFixed, declared, "bSequenceHeader", fields);
    return fields;
  }
  if (Is(formatType, FORMAT_MPEG2Video)) {
    constexpr size_t kFixed = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    if (size < kFixed) return {};
    const uint64_t declared = in.U(offsetof(MPEG2VIDEOINFO, cbSequenceHeader), 4);
    Fields fields = {Group("hdr", VideoInfoHeader2(in)),
                     Unsigned("dwStartTimeCode", in.U(offsetof(MPEG2VIDEOINFO, dwStartTimeCode), 4)),
                     Unsigned("cbSequenceHeader", declared),
                     Unsigned("dwProfile", in.U(offsetof(MPEG2VIDEOINFO, dwProfile), 4)),
                     Unsigned("dwLevel", in.U(offsetof(MPEG2VIDEOINFO, dwLevel), 4)),
                     Unsigned("dwFlags", in.U(offsetof(MPEG2VIDEOINFO, dwFlags), 4))};
    AddSequenceHeader(in, kFixed, declared, "dwSequenceHeader", fields);
    return fields;
  }
  if (Is(formatType, FORMAT_VorbisFormat2)) {
    if (size < 24) return {};
    return VorbisFormat2(in);
  }
  if (Is(formatType, FORMAT_VorbisFormat)) {
    if (size < 24) return {};
    return VorbisFormat(in);
  }
  return {};
}

// Calls itself for groups, two columns deeper each time; a group's own line holds only its name
// and colon.
void PrintFields(const std::vector<FormatField>& fields, int indent) {
  for (const FormatField& field : fields) {
    std::string line = std::string(static_cast<size_t>(indent), ' ') + field.name + ":";
    switch (field.kind) {
      case FormatField::Kind::Unsigned:
        line += " " + std::to_string(field.unsignedValue);
        break;
      case FormatField::Kind::Signed:
        line += " " + std::to_string(field.signedValue);
        break;
      case FormatField::Kind::Float: {
        char text[32];
        // Text output rounds to the six significant digits of %g, while WriteFields hands the JSON
        // writer the full double.
        std::snprintf(text, sizeof text, " %g", field.floatValue);
        line += text;
        break;
      }
      case FormatField::Kind::Text:
        line += " " + ShownHex(field.text);
        break;
      case FormatField::Kind::Group:
        break;
    }
    PrintWrapped(line, static_cast<size_t>(indent) + 2);
    if (field.kind == FormatField::Kind::Group) PrintFields(field.children, indent + 2);
  }
}

// Each call opens and closes its own object, so it can serve as the value after a group's key; an
// empty list becomes an empty object.
void WriteFields(JsonWriter& json, const std::vector<FormatField>& fields) {
  json.BeginObject();
  for (const FormatField& field : fields) {
    json.Key(field.name);
    switch (field.kind) {
      case FormatField::Kind::Unsigned:
        json.UInt(field.unsignedValue);
        break;
      case FormatField::Kind::Signed:
        json.Int(field.signedValue);
        break;
      case FormatField::Kind::Float:
        json.Double(field.floatValue);
        break;
      case FormatField::Kind::Text:
        json.String(field.text);
        break;
      case FormatField::Kind::Group:
        WriteFields(json, field.children);
        break;
    }
  }
  json.EndObject();
}
