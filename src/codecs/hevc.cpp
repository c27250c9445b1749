/*
 * Builds the MPEG2VIDEOINFO media type of an HEVC track. HevcMediaType gets an AvcSequenceHeader
 * through the flow shared with AVC, BuildSequenceHeader, which calls one of the two parsers here.
 * The record parser copies units of every type within fixed bounds, while the start-code parser
 * cuts the frame with SplitStartCodeFrame and keeps just the first VPS, SPS and PPS.
 */
#include "codecs/hevc.h"

#include <cstring>

#include "codecs/byte_order.h"
#include "codecs/video_formats.h"

namespace {

constexpr BYTE kNalVps = 32;
constexpr BYTE kNalSps = 33;
constexpr BYTE kNalPps = 34;
// The NAL unit header of HEVC is two bytes; its type is bits 1 to 6 of the first.
constexpr size_t kNalHeaderSize = 2;
// Reads the first byte, so the unit must not be empty. 0x40 gives 32, 0x42 gives 33 and 0x44 gives
// 34.
BYTE NalType(const BYTE* unit) { return static_cast<BYTE>((unit[0] >> 1) & 0x3F); }

bool AppendUnit(std::vector<BYTE>& out, const BYTE* unit, size_t length) {
  if (length > 0xFFFF) return false;  // the length field has 16 bits
  BYTE field[2];
  PutBE16(field, static_cast<uint32_t>(length));
  out.insert(out.end(), field, field + 2);
  out.insert(out.end(), unit, unit + length);
  return true;
}

// general_profile_idc and general_level_idc of an SPS (NAL header included). They lie in the
// first bytes of its payload, where emulation prevention may have put 03 after two zero bytes
// (the constraint flags are mostly zero), so those bytes are taken out first.
bool SpsProfileAndLevel(const BYTE* sps, size_t size, DWORD* profile, DWORD* level) {
  // sps_video_parameter_set_id and friends (1 byte), then profile_tier_level: profile space,
  // tier and profile_idc (1), compatibility flags (4), constraint flags (6), level_idc (1).
  constexpr size_t kLevelAt = 12;
  BYTE payload[kLevelAt + 1];
  size_t filled = 0;
  int zeros = 0;
  for (size_t i = kNalHeaderSize; i < size && filled < sizeof payload; ++i) {
    // The zero count starts again after a dropped 03, so 00 00 03 00 00 03 leaves four zeros. The
    // loop stops once 13 bytes are kept, however many were dropped on the way.
    if (zeros >= 2 && sps[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = sps[i] == 0 ? zeros + 1 : 0;
    payload[filled++] = sps[i];
  }
  // Without dropped bytes the SPS needs at least 15 bytes: the 2-byte header and 13 of payload.
  if (filled < sizeof payload) return false;
  *profile = payload[1] & 0x1F;
  *level = payload[kLevelAt];
  return true;
}

}  // namespace

bool ParseHevcConfigurationRecord(const BYTE* record, size_t size, AvcSequenceHeader* header) {
  *header = AvcSequenceHeader();
  if (record == nullptr || size < kMinHevcConfigurationSize) return false;
  // Byte 22 is the last of the fixed part, so the size test above covers it.
  const unsigned arrays = record[22];
  size_t p = kMinHevcConfigurationSize;
  size_t total = 0;
  for (unsigned a = 0; a < arrays; ++a) {
    // array_completeness, reserved and NAL_unit_type (1 byte), numNalus (2).
    if (p + 3 > size) return false;
    // The type byte at p is skipped, since units of all types are copied alike.
    const size_t units = GetBE16(record + p + 1);
    p += 3;
    total += units;
    // The total runs across all arrays and is tested before the array's units are read, so a large
    // count is refused early. Exactly 256 units still pass.
    if (total > kMaxHevcParameterSets) return false;
    for (size_t u = 0; u < units; ++u) {
      if (p + 2 > size) return false;
      const size_t length = GetBE16(record + p);
      if (p + 2 + length > size) return false;
      // Tested before the insert, so the vector never grows past the bound; the 2-byte length
      // fields count towards it.
      if (header->parameterSets.size() + 2 + length > kMaxHevcParameterSetBytes) return false;
      header->parameterSets.insert(header->parameterSets.end(), record + p, record + p + 2 + length);
      p += 2 + length;
    }
  }
  // The mask drops the upper three bits, which are not part of the profile: 0x21 gives 1.
  header->profile = record[1] & 0x1F;
  header->level = record[12];
  header->lengthSize = (record[21] & 3u) + 1;
  return true;
}

bool ParseHevcStartCodeFrame(const BYTE* frame, size_t size, AvcSequenceHeader* header) {
  *header = AvcSequenceHeader();
  std::vector<NalUnit> units;
  if (!SplitStartCodeFrame(frame, size, &units)) return false;
  bool haveVps = false;
  bool haveSps = false;
  bool havePps = false;
  for (const NalUnit& unit : units) {
    // Units without a full header, empty ones included, are passed over, which also keeps NalType
    // inside the frame.
    if (unit.length < kNalHeaderSize) continue;
    const BYTE* bytes = frame + unit.offset;
    // Points at the flag for this unit's type, so the check for a repeat and the marking after the
    // append are written once for all three types.
    bool* have = nullptr;
    switch (NalType(bytes)) {
      case kNalVps:
        have = &haveVps;
        break;
      case kNalSps:
        have = &haveSps;
        break;
      case kNalPps:
        have = &havePps;
        break;
      default:
        // Inside the switch this continues the loop over the units, so have is not null below.
        continue;
    }
    if (*have) continue;
    if (NalType(bytes) == kNalSps &&
        !SpsProfileAndLevel(bytes, unit.length, &header->profile, &header->level))
      return false;
    if (!AppendUnit(header->parameterSets, bytes, unit.length)) return false;
    *have = true;
  }
  if (!haveVps || !haveSps || !havePps) return false;
  header->lengthSize = 4;
  header->startCode = true;
  return true;
}

bool BuildHevcSequenceHeader(const FormatInput& in, AvcSequenceHeader* header) {
  return BuildSequenceHeader(in, kMinHevcConfigurationSize, ParseHevcConfigurationRecord, ParseHevcStartCodeFrame,
                             header);
}

HRESULT HevcMediaType(const FormatInput& in, CMediaType* mediaType, bool* startCodeInput) {
  if (mediaType == nullptr) return E_POINTER;
  AvcSequenceHeader header;
  if (!BuildHevcSequenceHeader(in, &header)) return VFW_E_NO_ACCEPTABLE_TYPES;

  CMediaType local;
  constexpr size_t kHead = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  // The area is exactly the size of the sets in both cases, unlike AVC's, which takes the
  // CodecPrivate's size for a record.
  BYTE* block =
      StartVideoInfo2Type(in, FourCC("HEVC"), FORMAT_MPEG2Video, kHead, header.parameterSets.size(), &local);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  info->dwProfile = header.profile;
  info->dwLevel = header.level;
  info->dwFlags = header.lengthSize;
  info->cbSequenceHeader = static_cast<DWORD>(header.parameterSets.size());
  // A record with no arrays parses and leaves nothing to copy.
  if (!header.parameterSets.empty())
    std::memcpy(block + kHead, header.parameterSets.data(), header.parameterSets.size());
  const HRESULT copied = mediaType->Set(local);
  if (FAILED(copied)) return copied;
  // The flag is set to true here but never cleared, so the caller must start it as false.
  if (startCodeInput != nullptr && header.startCode) *startCodeInput = true;
  return S_OK;
}
