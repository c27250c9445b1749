// HEVC (H.265) tracks: the parameter sets, profile, level and length size of the MPEG2VIDEOINFO,
// taken from an HEVCDecoderConfigurationRecord ('hvcC') in CodecPrivate or, for a track in
// start-code form, from its first frame. Start-code frames are cut into NAL units as AVC's are
// (codecs/avc.h).
#pragma once

#include <cstddef>

#include "codecs/avc.h"
#include "codecs/format_input.h"
#include "platform/media_type.h"

// An HEVCDecoderConfigurationRecord has 23 bytes before its arrays; CodecPrivate shorter than
// that holds none, and the frames are in start-code form.
inline constexpr ULONG kMinHevcConfigurationSize = 23;
// Bounds on a record's arrays: a real one holds a handful of units of a few hundred bytes.
inline constexpr size_t kMaxHevcParameterSets = 256;
inline constexpr size_t kMaxHevcParameterSetBytes = 64 * 1024;

// Every NAL unit of every array of the record (VPS, SPS, PPS, SEI, in record order), each
// behind a 2-byte length, with general_profile_idc, general_level_idc and the length size.
// False when an array or a unit runs past the end, or when the arrays hold more units or
// bytes than any stream's parameter sets (kMaxHevcParameterSets, kMaxHevcParameterSetBytes).
bool ParseHevcConfigurationRecord(const BYTE* record, size_t size, AvcSequenceHeader* header);
// The first VPS, SPS and PPS of a start-code frame in the order they stand; profile and level
// from the SPS; length size 4. False without all three, or with an SPS too short for its
// profile and level.
bool ParseHevcStartCodeFrame(const BYTE* frame, size_t size, AvcSequenceHeader* header);
// The record case for CodecPrivate of kMinHevcConfigurationSize bytes or more, else the
// start-code case over the track's first frame.
bool BuildHevcSequenceHeader(const FormatInput& in, AvcSequenceHeader* header);

// 'HEVC' in an MPEG2VIDEOINFO; VFW_E_NO_ACCEPTABLE_TYPES when no sequence header can be built.
// startCodeInput (may be null) is set when the parameter sets came from a start-code frame.
HRESULT HevcMediaType(const FormatInput& in, CMediaType* mediaType, bool* startCodeInput);
