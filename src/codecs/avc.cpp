/*
 * Builds the MPEG2VIDEOINFO media type of an AVC track and cuts start-code frames into NAL units.
 * AvcMediaType calls BuildAvcSequenceHeader, which goes through BuildSequenceHeader to one of two
 * parsers; both fill an AvcSequenceHeader, from which the format block is then written. The
 * parsers reset that header before reading, but after a false return it may still hold sets copied
 * before the failure. SplitStartCodeFrame stands apart from this path and keeps no state between
 * calls.
 */
#include "codecs/avc.h"

#include <cstring>

#include "codecs/byte_order.h"
#include "codecs/video_formats.h"

namespace {

constexpr BYTE kNalSps = 7;
constexpr BYTE kNalPps = 8;

// The length is tested before anything is written, so a refused unit leaves out as it was. A unit
// of 300 bytes gets 01 2C in front of it.
bool AppendParameterSet(std::vector<BYTE>& out, const BYTE* nal, size_t length) {
  if (length > 0xFFFF) return false;  // the length field has 16 bits
  BYTE field[2];
  PutBE16(field, static_cast<uint32_t>(length));
  out.insert(out.end(), field, field + 2);
  out.insert(out.end(), nal, nal + length);
  return true;
}

bool StartCode3(const BYTE* b, size_t size, size_t at) {
  return at + 3 <= size && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1;
}
bool StartCode4(const BYTE* b, size_t size, size_t at) {
  return at + 4 <= size && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 1;
}

}  // namespace

bool ParseAvcConfigurationRecord(const BYTE* record, size_t size, AvcSequenceHeader* header) {
  *header = AvcSequenceHeader();
  if (record == nullptr || size < kMinAvcConfigurationSize) return false;
  // The first set's length field is at byte 6, after the SPS count in byte 5. With 00 0A there,
  // bytes 6 to 17 are copied and p becomes 18, where the PPS count stands if that was the only
  // SPS.
  size_t p = 6;
  auto copySets = [&](unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (p + 2 > size) return false;
      const size_t length = GetBE16(record + p);
      if (p + 2 + length > size) return false;
      header->parameterSets.insert(header->parameterSets.end(), record + p, record + p + 2 + length);
      p += 2 + length;
    }
    return true;
  };
  if (!copySets(record[5] & 0x1F)) return false;
  // The minimum size covers a count at byte 6 only; after copied SPS sets p can equal size.
  if (p + 1 > size) return false;
  const unsigned ppsCount = record[p];
  p += 1;
  if (!copySets(ppsCount)) return false;
  header->profile = record[1];
  header->level = record[3];
  // The low two bits hold the length size minus one: 0xFF gives 4.
  header->lengthSize = (record[4] & 3u) + 1;
  return true;
}

bool ParseAvcStartCodeFrame(const BYTE* b, size_t size, AvcSequenceHeader* header) {
  *header = AvcSequenceHeader();
  if (b == nullptr) return false;
  bool haveSps = false;
  bool havePps = false;
  bool wroteSps = false;
  bool wrotePps = false;
  BYTE collecting = 0;  // the type of the NAL unit being collected, 0 for none
  size_t start = 0;

  // Writes the collected unit of length bytes; false refuses the frame.
  auto finish = [&](size_t length) {
    const BYTE type = collecting;
    // Cleared first, so that a unit ended by a start code in the frame's last byte is not finished
    // again after the loop.
    collecting = 0;
    if (type == kNalSps && !wroteSps) {
      // profile_idc and level_idc are bytes 1 and 3 of the unit.
      if (length < 4) return false;
      if (!AppendParameterSet(header->parameterSets, b + start, length)) return false;
      header->profile = b[start + 1];
      header->level = b[start + 3];
      header->lengthSize = 4;
      wroteSps = true;
    } else if (type == kNalPps && !wrotePps) {
      if (!AppendParameterSet(header->parameterSets, b + start, length)) return false;
      wrotePps = true;
    }
    return true;
  };

  for (size_t i = 2; i < size; ++i) {
    // i stands on the 01 of a start code, so one test finds the three-byte and the four-byte form.
    if (b[i] != 1 || b[i - 1] != 0 || b[i - 2] != 0) continue;
    if (collecting != 0) {
      const bool fourBytes = i >= 3 && b[i - 3] == 0;
      // The subtraction cannot go below start: the unit's header byte has type 7 or 8, so it is
      // not zero and cannot count as part of the next start code. With start 4 and 00 00 00 01 at
      // 10 to 13, i is 13, end is 10 and the length is 6.
      const size_t end = i - 2 - (fourBytes ? 1 : 0);
      if (!finish(end - start)) return false;
    }
    // A start code in the last byte has no NAL header after it.
    if (i + 1 >= size) break;
    const BYTE type = b[i + 1] & 0x1F;
    if (type == kNalSps && !haveSps) {
      haveSps = true;
      collecting = type;
      start = i + 1;
    } else if (type == kNalPps && !havePps) {
      havePps = true;
      collecting = type;
      start = i + 1;
    }
  }
  if (collecting != 0 && !finish(size - start)) return false;
  if (!haveSps || !havePps || !wroteSps || !wrotePps) return false;
  header->startCode = true;
  return true;
}

bool BuildSequenceHeader(const FormatInput& in, size_t minRecordSize, SequenceHeaderParser parseRecord,
                         SequenceHeaderParser parseStartCodeFrame, AvcSequenceHeader* header) {
  // Presence and size alone pick the source: a CodecPrivate that is long enough but fails to parse
  // does not fall back to the first frame.
  if (in.codecPrivate != nullptr && in.codecPrivateSize >= minRecordSize)
    return parseRecord(in.codecPrivate, in.codecPrivateSize, header);
  *header = AvcSequenceHeader();
  if (!in.readFirstFrame) return false;
  std::vector<BYTE> frame;
  if (!in.readFirstFrame(frame)) return false;
  // A header-stripping track keeps the frames' first bytes (often a start code) in its settings.
  if (in.strippedHeaderSize != 0)
    frame.insert(frame.begin(), in.strippedHeader, in.strippedHeader + in.strippedHeaderSize);
  return parseStartCodeFrame(frame.data(), frame.size(), header);
}

bool BuildAvcSequenceHeader(const FormatInput& in, AvcSequenceHeader* header) {
  return BuildSequenceHeader(in, kMinAvcConfigurationSize, ParseAvcConfigurationRecord, ParseAvcStartCodeFrame,
                             header);
}

HRESULT AvcMediaType(const FormatInput& in, CMediaType* mediaType, bool* startCodeInput) {
  if (mediaType == nullptr) return E_POINTER;
  AvcSequenceHeader header;
  if (!BuildAvcSequenceHeader(in, &header)) return VFW_E_NO_ACCEPTABLE_TYPES;
  // The record case keeps the CodecPrivate's size for the area (the sets fill its start).
  const size_t area = header.startCode ? header.parameterSets.size() : in.codecPrivateSize;
  constexpr size_t kHead = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  // The frame as HEVC's type gives it: rectangles, frame duration, interlacing, display aspect.
  CMediaType local;
  // The type is built in local, so a failure up to here leaves the caller's mediaType untouched.
  BYTE* block = StartVideoInfo2Type(in, FourCC("AVC1"), FORMAT_MPEG2Video, kHead, area, &local);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  info->dwProfile = header.profile;
  info->dwLevel = header.level;
  info->dwFlags = header.lengthSize;
  // A record that lists no sets still parses, hence the test. In the record case the area is
  // larger than cbSequenceHeader: one SPS of 10 bytes and one PPS of 4 make a 25-byte record but
  // 18 bytes of sets.
  if (!header.parameterSets.empty()) {
    info->cbSequenceHeader = static_cast<DWORD>(header.parameterSets.size());
    std::memcpy(block + kHead, header.parameterSets.data(), header.parameterSets.size());
  }
  const HRESULT copied = mediaType->Set(local);
  if (FAILED(copied)) return copied;
  if (startCodeInput != nullptr && header.startCode) *startCodeInput = true;
  return S_OK;
}

bool SplitStartCodeFrame(const BYTE* b, size_t size, std::vector<NalUnit>* units) {
  units->clear();
  if (b == nullptr) return false;
  size_t offset = 0;
  while (offset < size) {
    size_t codeLength;
    if (StartCode3(b, size, offset)) {
      codeLength = 3;
    } else if (StartCode4(b, size, offset)) {
      codeLength = 4;
    } else {
      // Reached only at offset 0, because each later offset is where the scan below found a start
      // code.
      return false;
    }
    const size_t nalStart = offset + codeLength;
    size_t end = nalStart;
    while (end < size && !StartCode3(b, size, end) && !StartCode4(b, size, end)) ++end;
    // For 00 00 01 67 AA 00 00 00 01 68 the units are {3, 2} and {9, 1}. Two start codes in a row
    // give a unit of length 0, which callers must expect.
    units->push_back(NalUnit{nalStart, end - nalStart});
    offset = end;
  }
  return !units->empty();
}
