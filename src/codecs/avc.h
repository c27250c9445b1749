// AVC (H.264) tracks: the parameter sets and length size of the MPEG2VIDEOINFO, taken from an
// AVCDecoderConfigurationRecord in CodecPrivate or, for a track in start-code form (Annex B),
// from its first frame; and the cutting of start-code frames into NAL units that the pin
// delivers with 4-byte length fields.
#pragma once

#include <cstddef>
#include <vector>

#include "codecs/format_input.h"
#include "platform/media_type.h"

// CodecPrivate shorter than this holds no configuration record: the frames are in start-code
// form.
inline constexpr ULONG kMinAvcConfigurationSize = 7;

struct AvcSequenceHeader {
  std::vector<BYTE> parameterSets;  // each as a 2-byte big-endian length and the NAL unit
  DWORD profile = 0;
  DWORD level = 0;
  DWORD lengthSize = 0;    // bytes of each frame's NAL length fields
  bool startCode = false;  // taken from a start-code frame; the pin converts the frames
};

// All SPS, then all PPS of a configuration record, with its profile, level and length size.
// False when a count, a length or a parameter set runs past the end.
bool ParseAvcConfigurationRecord(const BYTE* record, size_t size, AvcSequenceHeader* header);
// The first SPS and the first PPS of a start-code frame, in the order they stand; length size
// 4. False without both, or with an SPS too short to hold its profile and level.
bool ParseAvcStartCodeFrame(const BYTE* frame, size_t size, AvcSequenceHeader* header);
// The record case for CodecPrivate of kMinAvcConfigurationSize bytes or more, else the
// start-code case over the track's first frame.
bool BuildAvcSequenceHeader(const FormatInput& in, AvcSequenceHeader* header);

// The flow both AVC and HEVC share: parse the CodecPrivate as a configuration record when it
// is at least minRecordSize bytes, else the track's first frame as start-coded NAL units.
using SequenceHeaderParser = bool (*)(const BYTE* bytes, size_t size, AvcSequenceHeader* header);
bool BuildSequenceHeader(const FormatInput& in, size_t minRecordSize, SequenceHeaderParser parseRecord,
                         SequenceHeaderParser parseStartCodeFrame, AvcSequenceHeader* header);

// 'AVC1' in an MPEG2VIDEOINFO; VFW_E_NO_ACCEPTABLE_TYPES when no sequence header can be built.
// startCodeInput (may be null) is set when the parameter sets came from a start-code frame.
HRESULT AvcMediaType(const FormatInput& in, CMediaType* mediaType, bool* startCodeInput);

// One NAL unit of a start-code frame: where its bytes begin (after the start code) and how many.
struct NalUnit {
  size_t offset;
  size_t length;
};
// Cuts a start-code frame at its start codes (00 00 01, or 00 00 00 01 whose leading zero is
// then not part of the unit before it). False when the frame does not begin with a start code.
bool SplitStartCodeFrame(const BYTE* frame, size_t size, std::vector<NalUnit>* units);
