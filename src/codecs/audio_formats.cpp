/*
 * Turns a Matroska track record into the audio media type its pin offers. Most builders call
 * AudioTemplateMediaType for a WAVEFORMATEX made from the track's rate, channels and bit depth,
 * then patch the tag, subtype and extra bytes; the ACM and Vorbis builders lay out their format
 * block themselves. The template, TTA, Vorbis and Opus builders assemble a local type and hand it
 * over at the end, so an early failure leaves the caller's type alone. Others patch the caller's
 * type in place, so a late failure or S_FALSE can leave the template's values there. The functions
 * share no state beyond their arguments.
 */
#include "codecs/audio_formats.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/byte_order.h"
#include "codecs/codec_guids.h"

namespace {

// Views the format block as a WAVEFORMATEX without checking its size, so the block must already be
// allocated. Reallocating may move the block, which is why callers fetch this pointer again
// afterwards.
WAVEFORMATEX* Wave(CMediaType& mediaType) { return reinterpret_cast<WAVEFORMATEX*>(mediaType.Format()); }

}  // namespace

// The input must carry a track, since it is dereferenced unchecked. The result is built in a local
// type and reaches the caller in the last statement.
HRESULT AudioTemplateMediaType(const FormatInput& in, WORD tag, bool withCodecPrivate, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const TrackEntry& track = *in.track;
  const float rate = SingleRate(track);
  const WORD channels = TrackChannels(track);
  const WORD bits = static_cast<WORD>(track.audio.BitDepth.value);
  const bool appendCodecPrivate = withCodecPrivate && in.codecPrivateSize != 0;

  CMediaType local;
  local.SetType(&MEDIATYPE_Audio);
  const GUID subtype = FourCCSubtype(tag);
  local.SetSubtype(&subtype);
  local.bFixedSizeSamples = FALSE;
  local.bTemporalCompression = TRUE;
  local.SetFormatType(&FORMAT_WaveFormatEx);

  const ULONG extra = appendCodecPrivate ? in.codecPrivateSize : 0;
  // Checked before the sum is narrowed to ULONG for the allocation.
  if (!FitsBlock(sizeof(WAVEFORMATEX), extra)) return E_OUTOFMEMORY;
  if (local.AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + extra)) == nullptr)
    return E_OUTOFMEMORY;
  WAVEFORMATEX* wfx = Wave(local);
  if (appendCodecPrivate) {
    std::memcpy(local.Format() + sizeof(WAVEFORMATEX), in.codecPrivate, extra);
    wfx->cbSize = static_cast<WORD>(extra);
  }
  wfx->wFormatTag = tag;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = TruncatedRate(rate);
  wfx->wBitsPerSample = bits;
  // Both factors are at most 16 bits, so the product fits an unsigned 32-bit word.
  wfx->nBlockAlign = static_cast<WORD>(static_cast<DWORD>(channels) * bits / 8u);
  // Two channels of 16 bits make a block of 4 bytes, which at 44100 Hz gives 176400 bytes per
  // second.
  wfx->nAvgBytesPerSec = static_cast<DWORD>(wfx->nBlockAlign) * wfx->nSamplesPerSec;
  local.SetSampleSize(kAudioSampleSize);
  return mediaType->Set(local);
}

// The template runs with a placeholder tag, and its type is then corrected in place; the layout
// fields it computed stay as they are.
HRESULT PcmMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return S_FALSE;
  const HRESULT hr = AudioTemplateMediaType(in, WAVE_FORMAT_UNKNOWN, false, mediaType);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX* wfx = Wave(*mediaType);
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  mediaType->SetSubtype(&MEDIASUBTYPE_PCM);
  // 48000 Hz stereo at 16 bits asks for 192000 bytes. A track without a rate, channels or depth
  // has a zero byte rate and keeps the template's buffer size.
  if (wfx->nAvgBytesPerSec != 0) mediaType->lSampleSize = wfx->nAvgBytesPerSec;
  // The template describes a compressed stream, so both flags have to be reversed for PCM.
  mediaType->bFixedSizeSamples = TRUE;
  mediaType->bTemporalCompression = FALSE;
  return hr;
}

// The subtype alone identifies the codec; the wave format tag stays unknown.
HRESULT TrueHdMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return S_FALSE;
  const HRESULT hr = AudioTemplateMediaType(in, WAVE_FORMAT_UNKNOWN, false, mediaType);
  if (FAILED(hr)) return hr;
  Wave(*mediaType)->wFormatTag = WAVE_FORMAT_UNKNOWN;
  mediaType->SetSubtype(&MEDIASUBTYPE_DOLBY_TRUEHD);
  return hr;
}

// The caller provides at least kTtaHeaderSize writable bytes. Fields are packed without padding,
// so each is written bytewise at its offset.
void WriteTtaHeader(BYTE* header, WORD channels, WORD bitsPerSample, DWORD samplesPerSec, DWORD samples) {
  std::memcpy(header, "TTA1", 4);
  PutLE16(header + 4, 1);  // plain integer samples
  PutLE16(header + 6, channels);
  PutLE16(header + 8, bitsPerSample);
  PutLE32(header + 10, samplesPerSec);
  PutLE32(header + 14, samples);
  // The checksum covers the 18 bytes before it, so it has to be written after all the other
  // fields.
  PutLE32(header + 18, static_cast<uint32_t>(crc32(0, header, 18)));
}

HRESULT TtaMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  CMediaType local;
  const HRESULT hr = AudioTemplateMediaType(in, kTtaFormatTag, false, &local);
  if (FAILED(hr)) return hr;
  // Growing the block has to keep the template's WAVEFORMATEX, because the header below is filled
  // from its fields.
  if (!local.ReallocFormatBuffer(sizeof(WAVEFORMATEX) + kTtaHeaderSize)) return E_OUTOFMEMORY;
  WAVEFORMATEX* wfx = Wave(local);
  wfx->cbSize = kTtaHeaderSize;
  BYTE* header = local.Format() + sizeof(WAVEFORMATEX);
  // The duration is in nanoseconds: 2 seconds at 44100 Hz is 2e9 * 44100 / 1e9 = 88200 samples.
  const double samples = in.segmentDurationNs * wfx->nSamplesPerSec / 1e9;
  // The range test comes before the conversion, so the rounded count fits a DWORD. A zero,
  // negative, NaN or too large count is written as 0, meaning unknown.
  WriteTtaHeader(header, wfx->nChannels, wfx->wBitsPerSample, wfx->nSamplesPerSec,
                 samples > 0 && samples < 4294967295.0 ? static_cast<DWORD>(std::llround(samples)) : 0);
  return mediaType->Set(local);
}

// Skips the template: the stored wave format replaces anything derived from the track's own
// values. The major and format types are set before the CodecPrivate is looked at, so they are in
// place on each later return.
HRESULT AcmMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return S_FALSE;
  mediaType->SetType(&MEDIATYPE_Audio);
  mediaType->SetFormatType(&FORMAT_WaveFormatEx);
  if (in.codecPrivate == nullptr || in.codecPrivateSize < sizeof(WAVEFORMATEX)) return S_OK;
  if (mediaType->ReallocFormatBuffer(in.codecPrivateSize) == nullptr) return E_OUTOFMEMORY;
  // A WAVEFORMATEX begins with its 16-bit little-endian tag, so stored bytes 55 00 give the
  // subtype for tag 0x0055.
  const GUID subtype = FourCCSubtype(GetLE16(in.codecPrivate));
  mediaType->SetSubtype(&subtype);
  std::memcpy(mediaType->Format(), in.codecPrivate, in.codecPrivateSize);
  // The stored cbSize is not trusted: the block holds exactly the CodecPrivate bytes.
  Wave(*mediaType)->cbSize = static_cast<WORD>(in.codecPrivateSize - sizeof(WAVEFORMATEX));
  mediaType->SetSampleSize(kAudioSampleSize);
  return S_OK;
}

// The template goes into the caller's type first and is upgraded to an MPEG1WAVEFORMAT once the
// stream's header bytes prove the layer.
HRESULT MpegAudioMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return S_FALSE;
  const HRESULT hr = AudioTemplateMediaType(in, WAVE_FORMAT_UNKNOWN, false, mediaType);
  if (FAILED(hr)) return hr;

  // The stream's first two bytes: the stripped header's, completed from the first frame.
  BYTE header[2] = {0, 0};
  // Counts how many of the two header bytes the stripped header has supplied.
  ULONG known = 0;
  if (in.headerStripping && in.strippedHeaderSize != 0 && in.strippedHeader != nullptr) {
    known = std::min<ULONG>(in.strippedHeaderSize, 2);
    std::memcpy(header, in.strippedHeader, known);
  }
  // The frame is read just when bytes are still missing. If one byte 0xFF was stripped, known is 1
  // and the frame's first byte lands in header[1]. A failed or short read leaves zeros, which the
  // sync test below rejects.
  if (known < 2 && in.readFirstFrame) {
    std::vector<BYTE> frame;
    const size_t wanted = 2 - known;
    if (in.readFirstFrame(frame) && frame.size() >= wanted) std::memcpy(header + known, frame.data(), wanted);
  }

  // An MPEG audio frame starts with 12 set bits: a full 0xFF and the upper half of the next byte.
  if (header[0] != 0xFF || header[1] < 0xF0) return S_FALSE;
  WORD layer;
  // Bits 1 and 2 of the second byte hold the layer, counting downwards: 0xFF gives 3, layer I, and
  // 0xFD gives 2, layer II. Layer III (1) and the reserved value 0 take the default.
  switch ((header[1] >> 1) & 3) {
    case 3:
      layer = ACM_MPEG_LAYER1;
      break;
    case 2:
      layer = ACM_MPEG_LAYER2;
      break;
    default:
      return S_FALSE;
  }

  const GUID subtype = FourCCSubtype(WAVE_FORMAT_MPEG);
  mediaType->SetSubtype(&subtype);
  mediaType->SetSampleSize(kLargeAudioSampleSize);
  // The template's rate, channels and depth carry over in the wfx part. The fields behind it are
  // new to the block, so each is written below.
  if (mediaType->ReallocFormatBuffer(sizeof(MPEG1WAVEFORMAT)) == nullptr) return E_OUTOFMEMORY;
  auto* mpeg = reinterpret_cast<MPEG1WAVEFORMAT*>(mediaType->Format());
  mpeg->wfx.wFormatTag = WAVE_FORMAT_MPEG;
  mpeg->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  mpeg->fwHeadLayer = layer;
  mpeg->dwHeadBitrate = 0;
  mpeg->fwHeadMode = 0;
  mpeg->fwHeadModeExt = 0;
  mpeg->wHeadEmphasis = 0;
  mpeg->fwHeadFlags = 0;
  mpeg->dwPTSLow = 0;
  mpeg->dwPTSHigh = 0;
  return hr;
}

// --- AAC --------------------------------------------------------------------------------------

AacProfile AacProfileFromCodecId(const char* codecId) {
  // The first match wins, so the order matters: "A_AAC/MPEG4/LC/SBR" contains both "/SBR" and
  // "/LC" and must be taken as SBR. A CodecID naming none of these falls back to Main.
  if (std::strstr(codecId, "/MAIN") != nullptr) return AacProfile::kMain;
  if (std::strstr(codecId, "/SBR") != nullptr) return AacProfile::kSbr;
  if (std::strstr(codecId, "/LC") != nullptr) return AacProfile::kLowComplexity;
  if (std::strstr(codecId, "/SSR") != nullptr) return AacProfile::kScalableSampleRate;
  if (std::strstr(codecId, "/LTP") != nullptr) return AacProfile::kLongTermPrediction;
  return AacProfile::kMain;
}

uint8_t AacSamplingFrequencyIndex(DWORD rate) {
  // Lower bound of each standard frequency's range, from 96000 Hz down to 11025 Hz.
  static constexpr DWORD kLowerBounds[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                           23004, 18783, 13856, 11502, 9391};
  uint8_t index = 0;
  // The bounds fall, so the first one the rate reaches decides. 44100 is below 46009 but not below
  // 37566, which makes the index 4.
  for (DWORD bound : kLowerBounds) {
    if (rate >= bound) return index;
    ++index;
  }
  return index;  // 11, 8000 Hz
}

std::vector<BYTE> AacAudioSpecificConfig(AacProfile profile, DWORD rate, WORD channels) {
  DWORD objectType = 0;
  switch (profile) {
    case AacProfile::kMain:
      objectType = 1;
      break;
    case AacProfile::kLowComplexity:
    // SBR is coded on a low-complexity core, so both share object type 2; the extension is
    // signalled separately at the end.
    case AacProfile::kSbr:
      objectType = 2;
      break;
    case AacProfile::kScalableSampleRate:
      objectType = 3;
      break;
    case AacProfile::kLongTermPrediction:
      objectType = 4;
      break;
  }
  const DWORD index = AacSamplingFrequencyIndex(rate);
  // channelConfiguration has 4 bits; more would spill into the frequency index.
  const DWORD channelConfiguration = channels & 0x0Fu;
  std::vector<BYTE> config;
  // The bits are 5 of object type, 4 of frequency index, 4 of channels and 3 zeros, so the index
  // straddles the two bytes. Low complexity at 44100 Hz stereo (type 2, index 4, 2 channels) gives
  // 0x12 0x10.
  config.push_back(static_cast<BYTE>(objectType * 8 | index >> 1));
  config.push_back(static_cast<BYTE>((index * 16 | channelConfiguration) * 8));
  if (profile == AacProfile::kSbr) {
    // syncExtensionType 0x2B7, extensionAudioObjectType 5 (SBR), sbrPresentFlag, the rate index
    // of twice the rate.
    config.push_back(0x56);
    // The 11-bit 0x2B7 followed by the 5-bit value 5 is 0x56E5, spread over this byte and the one
    // before.
    config.push_back(0xE5);
    // Saturates instead of wrapping, since a wrapped product could select the index of a low rate.
    const DWORD doubled = rate > 0x7FFFFFFFu ? 0xFFFFFFFFu : rate * 2;
    // After the shift and the cast, one set bit from 0xF0 remains as the present flag, followed by
    // the index and three zeros. A 24000 Hz core doubles to 48000, index 3, and gives 0x98.
    config.push_back(static_cast<BYTE>((AacSamplingFrequencyIndex(doubled) | 0xF0u) * 8));
  }
  return config;
}

HRESULT AacMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const HRESULT hr = AudioTemplateMediaType(in, WAVE_FORMAT_UNKNOWN, false, mediaType);
  if (FAILED(hr)) return hr;
  mediaType->SetType(&MEDIATYPE_Audio);
  const GUID subtype = FourCCSubtype(kAacFormatTag);
  mediaType->SetSubtype(&subtype);

  // A stored configuration is passed on as it is, and the wave format keeps the track's rate and
  // channels.
  if (in.codecPrivateSize != 0 && in.codecPrivate != nullptr) {
    if (!FitsBlock(sizeof(WAVEFORMATEX), in.codecPrivateSize)) return E_OUTOFMEMORY;
    if (mediaType->ReallocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + in.codecPrivateSize)) ==
        nullptr)
      return E_OUTOFMEMORY;
    WAVEFORMATEX* wfx = Wave(*mediaType);
    wfx->wFormatTag = kAacFormatTag;
    wfx->cbSize = static_cast<WORD>(in.codecPrivateSize);
    std::memcpy(mediaType->Format() + sizeof(WAVEFORMATEX), in.codecPrivate, in.codecPrivateSize);
    return S_OK;
  }

  const AacProfile profile = AacProfileFromCodecId(in.track->CodecID.value.c_str());
  // Both values are copied out before the reallocation below replaces the block they come from.
  const DWORD rate = Wave(*mediaType)->nSamplesPerSec;
  const WORD channels = Wave(*mediaType)->nChannels;
  const std::vector<BYTE> config = AacAudioSpecificConfig(profile, rate, channels);
  if (mediaType->ReallocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + config.size())) == nullptr)
    return E_OUTOFMEMORY;
  WAVEFORMATEX* wfx = Wave(*mediaType);
  wfx->wFormatTag = kAacFormatTag;
  wfx->cbSize = static_cast<WORD>(config.size());
  std::memcpy(mediaType->Format() + sizeof(WAVEFORMATEX), config.data(), config.size());
  // Done after the configuration is built, because that takes the core rate and doubles it itself.
  // A 24000 Hz core is thus described as 24000 with a 48000 extension, while the wave format says
  // 48000.
  if (profile == AacProfile::kSbr) {
    // Downstream the rate is the SBR output rate.
    wfx->nSamplesPerSec *= 2;
    wfx->nAvgBytesPerSec *= 2;
  }
  return hr;
}

// --- Vorbis and FLAC -------------------------------------------------------------------------

bool SplitXiphHeaders(const BYTE* codecPrivate, size_t size, XiphPackets* packets) {
  // Clears what an earlier call left. After a false return the sizes may be partly filled and must
  // not be used.
  packets->sizes.clear();
  packets->firstOffset = 0;
  if (codecPrivate == nullptr || size == 0) return false;
  const unsigned laced = codecPrivate[0];
  size_t p = 1;
  uint64_t total = 0;
  for (unsigned i = 0; i < laced; ++i) {
    // A lace byte of 255 means the size goes on in the next byte: 255, 45 is 300, and a size of
    // exactly 255 needs a closing 0.
    uint64_t packet = 0;
    BYTE v;
    do {
      if (p >= size) return false;
      v = codecPrivate[p++];
      packet += v;
    } while (v == 255);
    packets->sizes.push_back(packet);
    total += packet;
  }
  // Every size is below 255 times the bytes read, so the sum cannot wrap.
  if (total > size - p) return false;
  // The last packet has no lace. With 100 bytes, a count byte of 2 and laces 30 and 40, the
  // packets start at 3 and the last one gets 100 - 3 - 70 = 27. It may be empty.
  packets->sizes.push_back(size - p - total);
  packets->firstOffset = p;
  return true;
}

HRESULT VorbisMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const TrackEntry& track = *in.track;
  XiphPackets packets;
  // A failed split is not an error here; it selects the plain format in the else branch.
  const bool split = SplitXiphHeaders(in.codecPrivate, in.codecPrivateSize, &packets);
  const DWORD rate = TruncatedRate(SingleRate(track));

  CMediaType local;
  local.SetType(&MEDIATYPE_Audio);
  local.lSampleSize = kLargeAudioSampleSize;
  // Vorbis needs its identification, comment and setup headers, so another packet count is treated
  // like a failed split.
  if (split && packets.sizes.size() == 3) {
    local.SetSubtype(&MEDIASUBTYPE_Vorbis2);
    local.SetFormatType(&FORMAT_VorbisFormat2);
    // The packets lie inside the CodecPrivate, so their sum fits its 32-bit size.
    const size_t total = packets.sizes[0] + packets.sizes[1] + packets.sizes[2];
    if (!FitsBlock(24, total)) return E_OUTOFMEMORY;
    BYTE* block = local.AllocFormatBuffer(static_cast<ULONG>(24 + total));
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memset(block, 0, 24 + total);
    PutLE32(block + 0, TrackChannels(track));
    PutLE32(block + 4, rate);
    PutLE32(block + 8, Low32(track.audio.BitDepth.value));
    // The three sizes sit at offsets 12, 16 and 20, right before the packets at 24.
    for (int i = 0; i < 3; ++i) PutLE32(block + 12 + 4 * i, static_cast<uint32_t>(packets.sizes[i]));
    // The packets already lie back to back in the CodecPrivate, so one copy moves all three in
    // order.
    std::memcpy(block + 24, in.codecPrivate + packets.firstOffset, total);
  } else {
    local.SetSubtype(&MEDIASUBTYPE_Vorbis);
    local.SetFormatType(&FORMAT_VorbisFormat);
    BYTE* block = local.AllocFormatBuffer(24);
    if (block == nullptr) return E_OUTOFMEMORY;
    // The clearing matters for bytes 2 and 3, behind the 16-bit channel count, and for the last
    // four, which nothing below writes.
    std::memset(block, 0, 24);
    PutLE16(block + 0, TrackChannels(track));
    PutLE32(block + 4, rate);
    PutLE32(block + 8, 0xFFFFFFFFu);
    PutLE32(block + 12, 0xFFFFFFFFu);
    PutLE32(block + 16, 0xFFFFFFFFu);
    // Quality 0.0: four zero bytes.
  }
  return mediaType->Set(local);
}

HRESULT FlacMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return S_FALSE;
  const HRESULT hr = AudioTemplateMediaType(in, WAVE_FORMAT_UNKNOWN, false, mediaType);
  if (FAILED(hr)) return hr;
  // Tested after the template has run, so S_FALSE leaves the caller with the template's type.
  if (in.codecPrivateSize == 0 || in.codecPrivate == nullptr) return S_FALSE;
  if (!FitsBlock(sizeof(WAVEFORMATEX), in.codecPrivateSize)) return E_OUTOFMEMORY;
  if (mediaType->ReallocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + in.codecPrivateSize)) ==
      nullptr)
    return E_OUTOFMEMORY;
  // The wave pointer is taken after the reallocation; the template's rate, channels and depth are
  // still in the block.
  WAVEFORMATEX* wfx = Wave(*mediaType);
  wfx->wFormatTag = kFlacFormatTag;
  wfx->cbSize = static_cast<WORD>(in.codecPrivateSize);
  std::memcpy(mediaType->Format() + sizeof(WAVEFORMATEX), in.codecPrivate, in.codecPrivateSize);
  mediaType->SetSubtype(&MEDIASUBTYPE_FLAC_FRAMED);
  return hr;
}

// --- Opus, E-AC-3 and ALAC ---------------------------------------------------------------------

WORD OpusHeadChannels(const BYTE* head, size_t size) {
  // "OpusHead", version, channel count, pre-skip (2), input rate (4), output gain (2), mapping
  // family; a family other than 0 adds the stream counts (2) and one mapping byte per channel.
  constexpr size_t kFixedSize = 19;
  // The size test comes first so that the fixed fields, up to the mapping family at offset 18, can
  // be read.
  if (head == nullptr || size < kFixedSize || std::memcmp(head, "OpusHead", 8) != 0) return 0;
  // The upper four bits are the major version: 1 to 15 pass, 16 and up are refused.
  if ((head[8] & 0xF0) != 0) return 0;  // a major version this format does not know
  const WORD channels = head[9];
  if (channels == 0) return 0;
  // With a mapping table, 6 channels need 19 + 2 + 6 = 27 bytes.
  if (head[18] != 0 && size < kFixedSize + 2 + channels) return 0;
  return channels;
}

HRESULT OpusMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const WORD channels = OpusHeadChannels(in.codecPrivate, in.codecPrivateSize);
  // Refused before the template runs, so the caller's type is untouched.
  if (channels == 0) return VFW_E_NO_ACCEPTABLE_TYPES;
  CMediaType local;
  const HRESULT hr = AudioTemplateMediaType(in, kOpusFormatTag, true, &local);
  if (FAILED(hr)) return hr;
  WAVEFORMATEX* wfx = Wave(local);
  // The template computed its sizes from the track's own channels and rate, so block size and byte
  // rate must be redone once these are replaced. An OpusHead with 6 channels on a 16-bit track
  // gives 12 bytes and 576000 per second.
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = kOpusRate;
  wfx->nBlockAlign = static_cast<WORD>(static_cast<DWORD>(channels) * wfx->wBitsPerSample / 8u);
  wfx->nAvgBytesPerSec = static_cast<DWORD>(wfx->nBlockAlign) * wfx->nSamplesPerSec;
  return mediaType->Set(local);
}

HRESULT Eac3MediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const HRESULT hr = AudioTemplateMediaType(in, WAVE_FORMAT_UNKNOWN, false, mediaType);
  if (FAILED(hr)) return hr;
  // Replaces the subtype the template derived from the unknown tag, which would not name a codec.
  mediaType->SetSubtype(&MEDIASUBTYPE_DOLBY_DDPLUS);
  return hr;
}

HRESULT AlacMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  // Checking the pointer and size here matters because the template copies from the CodecPrivate
  // whenever its size is not zero.
  if (in.codecPrivate == nullptr || in.codecPrivateSize < kAlacCookieSize) return VFW_E_NO_ACCEPTABLE_TYPES;
  return AudioTemplateMediaType(in, kAlacFormatTag, true, mediaType);
}
