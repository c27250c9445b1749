// The codecs' own identifiers: the wave format tags and FOURCCs the media types carry (those
// the platform does not name: WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_MPEG,
// WAVE_FORMAT_MPEGLAYER3 and WAVE_FORMAT_UNKNOWN come from platform/dshow.h), the subtypes and
// format types of the codecs whose media types are not FOURCC subtypes (TrueHD, the two Vorbis
// forms, framed FLAC and E-AC-3), and names for the FOURCC subtypes of the newer rows. The
// other FOURCC subtypes come from FourCCSubtype.
#pragma once

#include "codecs/format_input.h"
#include "platform/dshow.h"
#include "platform/win32.h"

// Wave format tags.
inline constexpr WORD kAacFormatTag = 0x00FF;      // raw AAC with its AudioSpecificConfig
inline constexpr WORD kAc3FormatTag = 0x2000;      // AC-3
inline constexpr WORD kDtsFormatTag = 0x2001;      // DTS
inline constexpr WORD kFlacFormatTag = 0xF1AC;     // framed FLAC
inline constexpr WORD kTtaFormatTag = 0x77A1;      // True Audio
inline constexpr WORD kWavPackFormatTag = 0x5756;  // WavPack 4

// FOURCCs. A video template row with no FOURCC of its own uses kNoFourCC (subtype and
// biCompression 0).
inline constexpr DWORD kNoFourCC = 0;
inline constexpr DWORD kMjpgFourCC = FourCC("MJPG");
inline constexpr DWORD kVp90FourCC = FourCC("VP90");
inline constexpr DWORD kAv01FourCC = FourCC("AV01");

DEFINE_GUID(MEDIASUBTYPE_DOLBY_TRUEHD, 0xEB27CEC4, 0x163E, 0x4CA3, 0x8B, 0x74, 0x8E, 0x25, 0xF9, 0x1B, 0x51,
            0x7E);

// Vorbis with the three header packets inside the format block.
DEFINE_GUID(MEDIASUBTYPE_Vorbis2, 0x8D2FD10B, 0x5841, 0x4A6B, 0x89, 0x05, 0x58, 0x8F, 0xEC, 0x1A, 0xDE, 0xD9);
DEFINE_GUID(FORMAT_VorbisFormat2, 0xB36E107F, 0xA938, 0x4387, 0x93, 0xC7, 0x55, 0xE9, 0x66, 0x75, 0x74, 0x73);
// Vorbis described by its rate alone.
DEFINE_GUID(MEDIASUBTYPE_Vorbis, 0xCDDCA2D5, 0x6D75, 0x4F98, 0x84, 0x0E, 0x73, 0x7B, 0xED, 0xD5, 0xC6, 0x3B);
DEFINE_GUID(FORMAT_VorbisFormat, 0x6BDDFA7E, 0x9F22, 0x46A9, 0xAB, 0x5E, 0x88, 0x4E, 0xFF, 0x29, 0x4D, 0x9F);

DEFINE_GUID(MEDIASUBTYPE_FLAC_FRAMED, 0x1541C5C0, 0xCDDF, 0x477D, 0xBC, 0x0A, 0x86, 0xF8, 0xAE, 0x7F, 0x83,
            0x54);

// The codecs of the newer rows, with the values the Windows SDK gives them (mfapi.h:
// MFVideoFormat_VP90, MFVideoFormat_AV1, MFVideoFormat_HEVC, MFAudioFormat_Opus,
// MFAudioFormat_Dolby_DDPlus, MFAudioFormat_ALAC; the wave format tags of mmreg.h).
inline constexpr WORD kOpusFormatTag = 0x704F;  // WAVE_FORMAT_OPUS
inline constexpr WORD kAlacFormatTag = 0x6C61;  // WAVE_FORMAT_ALAC
inline constexpr GUID MEDIASUBTYPE_VP90 = FourCCSubtype(kVp90FourCC);
inline constexpr GUID MEDIASUBTYPE_AV01 = FourCCSubtype(kAv01FourCC);
inline constexpr GUID MEDIASUBTYPE_HEVC = FourCCSubtype(FourCC("HEVC"));
inline constexpr GUID MEDIASUBTYPE_OPUS = FourCCSubtype(kOpusFormatTag);
inline constexpr GUID MEDIASUBTYPE_ALAC = FourCCSubtype(kAlacFormatTag);
DEFINE_GUID(MEDIASUBTYPE_DOLBY_DDPLUS, 0xA7FB87AF, 0x2D02, 0x42FB, 0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B,
            0xDD);
