// Media types of the audio tracks: the audio template (a WAVEFORMATEX from the track's rate,
// channels and bit depth, tagged by the pin's wave format tag) and the codecs that rewrite it:
// integer PCM, TrueHD, MPEG audio layers I and II, A_MS/ACM, AAC, Vorbis, FLAC, Opus, E-AC-3
// and ALAC.
//
// Each builder fills the caller's media type from the input and returns the HRESULT its pin's
// GetMediaType returns; none takes a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/format_input.h"
#include "platform/media_type.h"

// Every audio type asks for buffers of this many bytes unless its codec says otherwise.
inline constexpr ULONG kAudioSampleSize = 65536;
// Vorbis and MPEG audio layers I and II.
inline constexpr ULONG kLargeAudioSampleSize = 256000;

// A WAVEFORMATEX tagged tag (and the FOURCC subtype of tag); withCodecPrivate appends the
// CodecPrivate bytes as its extra data. E_OUTOFMEMORY leaves the caller's type unchanged.
HRESULT AudioTemplateMediaType(const FormatInput& in, WORD tag, bool withCodecPrivate, CMediaType* mediaType);

// "A_PCM/INT/LIT" and "A_PCM/INT/BIG" alike: wFormatTag 1, one second of sound per buffer.
HRESULT PcmMediaType(const FormatInput& in, CMediaType* mediaType);
// "A_TRUEHD".
HRESULT TrueHdMediaType(const FormatInput& in, CMediaType* mediaType);
// "A_TTA1": the template's wave format (tag 0x77A1) followed by the 22-byte TTA file header a
// decoder starts from: format, channels, bits, rate and the stream's length in samples (from the
// Segment's duration; 0 when it has none), which sizes the short last frame.
HRESULT TtaMediaType(const FormatInput& in, CMediaType* mediaType);
// The TTA file header that follows the TTA type's WAVEFORMATEX: "TTA1", format 1 (integer
// samples), the stream's layout, its length in samples (0 when unknown) and its CRC-32.
inline constexpr ULONG kTtaHeaderSize = 22;
void WriteTtaHeader(BYTE* header, WORD channels, WORD bitsPerSample, DWORD samplesPerSec, DWORD samples);
// "A_MS/ACM": CodecPrivate is the whole WAVEFORMATEX with its extra bytes. Shorter than 18
// bytes: S_OK with only the major and format types set.
HRESULT AcmMediaType(const FormatInput& in, CMediaType* mediaType);
// "A_MPEG/L1" and "A_MPEG/L2": an MPEG1WAVEFORMAT when the stream's first two bytes (the
// stripped header, then the first frame) are a layer I or II header; otherwise S_FALSE with the
// template's type left in the caller's.
HRESULT MpegAudioMediaType(const FormatInput& in, CMediaType* mediaType);

// --- AAC --------------------------------------------------------------------------------------

// The profile a CodecID names when the track carries no AudioSpecificConfig.
enum class AacProfile {
  kMain = 0,
  kLowComplexity = 1,
  kScalableSampleRate = 2,
  kLongTermPrediction = 3,
  kSbr
};
AacProfile AacProfileFromCodecId(const char* codecId);
// The sampling frequency index of any rate: the nearest standard frequency by the ranges of
// ISO/IEC 14496-3 (92017 and up is 0, below 9391 is 11).
uint8_t AacSamplingFrequencyIndex(DWORD rate);
// The AudioSpecificConfig the pin writes itself: 2 bytes, or 5 with explicit SBR signalling
// (the extension rate being twice rate).
std::vector<BYTE> AacAudioSpecificConfig(AacProfile profile, DWORD rate, WORD channels);
// Tag 0xFF with the CodecPrivate as AudioSpecificConfig, or one written from the CodecID's
// profile, the rate and the channels (SBR doubling the rate).
HRESULT AacMediaType(const FormatInput& in, CMediaType* mediaType);

// --- Vorbis and FLAC -------------------------------------------------------------------------

struct XiphPackets {
  std::vector<uint64_t> sizes;  // one per packet, the last taking the rest
  size_t firstOffset = 0;       // the packets lie back to back from here
};
// Xiph lacing as CodecPrivate uses it: a count byte (packets minus one), the lace bytes of every
// packet but the last, then the packets. False when the bytes are empty, a lace runs past the
// end or the sizes add up to more than the bytes hold.
bool SplitXiphHeaders(const BYTE* codecPrivate, size_t size, XiphPackets* packets);
// Three packets: the header-carrying Vorbis format; anything else (a malformed CodecPrivate
// included) the 24-byte rate block.
HRESULT VorbisMediaType(const FormatInput& in, CMediaType* mediaType);
// The template's WAVEFORMATEX tagged 0xF1AC with the CodecPrivate appended; S_FALSE without
// CodecPrivate.
HRESULT FlacMediaType(const FormatInput& in, CMediaType* mediaType);

// --- Opus, E-AC-3 and ALAC ---------------------------------------------------------------------

// Opus decodes at this rate whatever rate its OpusHead names as the input's.
inline constexpr DWORD kOpusRate = 48000;
// An ALAC magic cookie (ALACSpecificConfig) has at least this many bytes.
inline constexpr ULONG kAlacCookieSize = 24;

// The channel count of an OpusHead; 0 when the bytes are not one (signature, major version 0,
// a channel mapping table that fits).
WORD OpusHeadChannels(const BYTE* head, size_t size);
// "A_OPUS": tag 0x704F, 48000 Hz, the OpusHead's channels, the whole OpusHead as the extra
// bytes (its pre-skip is the decoder's to apply). VFW_E_NO_ACCEPTABLE_TYPES without an OpusHead.
HRESULT OpusMediaType(const FormatInput& in, CMediaType* mediaType);
// "A_EAC3": the template's WAVEFORMATEX (tag 0, as for TrueHD) with the Dolby Digital Plus
// subtype.
HRESULT Eac3MediaType(const FormatInput& in, CMediaType* mediaType);
// "A_ALAC": tag 0x6C61 with the magic cookie (CodecPrivate) as the extra bytes.
// VFW_E_NO_ACCEPTABLE_TYPES without a cookie.
HRESULT AlacMediaType(const FormatInput& in, CMediaType* mediaType);
