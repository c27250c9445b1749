// The names people know codecs by, for `vexa info`: "H.264 High@L3.1", "AAC LC", "E-AC-3",
// from the CodecID and, where the profile lives there, the CodecPrivate (the avcC and hvcC
// records, the AudioSpecificConfig, the BITMAPINFOHEADER and WAVEFORMATEX of the VfW and ACM
// tracks).
#pragma once

#include <cstdint>
#include <string>

#include "schema/tracks.h"

// The codec's common name; the CodecID itself when it is not one known here.
std::string CodecName(const TrackEntry& track);

// "High@L3.1" from an H.264 profile_idc, constraint flags and level_idc.
std::string AvcProfileLevel(unsigned profile, unsigned constraints, unsigned level);
// "Main@L3.1" from an HEVC general_profile_idc, tier flag and general_level_idc.
std::string HevcProfileLevel(unsigned profile, bool highTier, unsigned level);
// "AAC LC", "HE-AAC", "HE-AACv2", ... from the AudioSpecificConfig; empty when too short.
std::string AacName(const uint8_t* config, size_t size);
