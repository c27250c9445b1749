#include "filter/codec_table.h"

#include <cstring>
#include <string>

#include "codecs/audio_formats.h"
#include "codecs/avc.h"
#include "codecs/codec_guids.h"
#include "codecs/hevc.h"
#include "codecs/video_formats.h"
#include "demux/content_encoding.h"
#include "filter/codec_pins.h"
#include "filter/splitter.h"

namespace {

// --- Builders: how each kind of row calls its codec's media-type function ----------------------

// A codec whose function needs nothing but the input.
template <HRESULT (*Build)(const FormatInput&, CMediaType*)>
HRESULT Own(const FormatInput& in, const CodecRow&, CMediaType* mediaType, bool*) {
  return Build(in, mediaType);
}

// The audio template: the row's wave format tag, the CodecPrivate appended where the row says.
HRESULT AudioTemplate(const FormatInput& in, const CodecRow& row, CMediaType* mediaType, bool*) {
  return AudioTemplateMediaType(in, static_cast<WORD>(row.tag), row.appendCodecPrivate, mediaType);
}

// The video template: the row's FOURCC as subtype and as the synthesised header's biCompression.
HRESULT VideoTemplate(const FormatInput& in, const CodecRow& row, CMediaType* mediaType, bool*) {
  if (mediaType == nullptr) return E_POINTER;
  return VideoTemplateMediaType(in, row.tag, mediaType);
}

// A VIDEOINFOHEADER2 tagged with the row's FOURCC, the CodecPrivate after it.
HRESULT VideoInfo2(const FormatInput& in, const CodecRow& row, CMediaType* mediaType, bool*) {
  return VideoInfo2MediaType(in, row.tag, mediaType);
}

HRESULT Avc(const FormatInput& in, const CodecRow&, CMediaType* mediaType, bool* startCodeInput) {
  return AvcMediaType(in, mediaType, startCodeInput);
}

HRESULT Hevc(const FormatInput& in, const CodecRow&, CMediaType* mediaType, bool* startCodeInput) {
  return HevcMediaType(in, mediaType, startCodeInput);
}

using P = PinKind;

// In lookup order: the first row whose CodecID equals the track's is taken.
constexpr CodecRow kCodecTable[] = {
    {"V_MS/VFW/FOURCC", P::kVideo, Own<VfwMediaType>},
    {"V_UNCOMPRESSED", P::kVideo, Own<UncompressedMediaType>},
    {"V_MPEG4/ISO/SP", P::kVideo, Own<Mpeg4MediaType>},
    {"V_MPEG4/ISO/ASP", P::kVideo, Own<Mpeg4MediaType>},
    {"V_MPEG4/ISO/AP", P::kVideo, Own<Mpeg4MediaType>},
    {"V_MPEG4/MS/V3", P::kVideo, Own<Mpeg4MediaType>},
    {"V_MPEG1", P::kVideo, Own<Mpeg1MediaType>},
    {"V_MPEG2", P::kVideo, Own<Mpeg2MediaType>},
    {"V_REAL/RV10", P::kVideo, VideoTemplate, kNoFourCC},
    {"V_REAL/RV20", P::kVideo, VideoTemplate, kNoFourCC},
    {"V_REAL/RV30", P::kVideo, VideoTemplate, kNoFourCC},
    {"V_REAL/RV40", P::kVideo, VideoTemplate, kNoFourCC},
    {"V_THEORA", P::kVideo, Own<TheoraMediaType>},
    {"V_MPEG4/ISO/AVC", P::kNalUnitVideo, Avc},
    // The template's type, which the pin's list replaces by the WVC1 type.
    {"V_VC1", P::kVc1Video, VideoTemplate, kNoFourCC},
    {"V_MJPEG", P::kVideo, VideoTemplate, kMjpgFourCC},
    {"V_VP8", P::kVideo, Own<Vp8MediaType>},
    {"A_MPEG/L3", P::kAudio, AudioTemplate, WAVE_FORMAT_MPEGLAYER3, true},
    {"A_MPEG/L2", P::kAudio, Own<MpegAudioMediaType>},
    {"A_MPEG/L1", P::kAudio, Own<MpegAudioMediaType>},
    {"A_PCM/INT/LIT", P::kPcmAudio, Own<PcmMediaType>},
    {"A_PCM/INT/BIG", P::kPcmAudio, Own<PcmMediaType>},
    {"A_PCM/FLOAT/IEEE", P::kAudio, AudioTemplate, WAVE_FORMAT_IEEE_FLOAT},
    {"A_MPC", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_AC3", P::kAudio, AudioTemplate, kAc3FormatTag},
    {"A_TRUEHD", P::kAudio, Own<TrueHdMediaType>},
    {"A_DTS", P::kAudio, AudioTemplate, kDtsFormatTag},
    {"A_VORBIS", P::kAudio, Own<VorbisMediaType>},
    {"A_FLAC", P::kAudio, Own<FlacMediaType>},
    {"A_REAL/14_4", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_REAL/28_8", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_REAL/COOK", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_REAL/SIPR", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_REAL/RALF", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_REAL/ATRC", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_MS/ACM", P::kAudio, Own<AcmMediaType>},
    {"A_AAC/MPEG2/MAIN", P::kAudio, Own<AacMediaType>},
    {"A_AAC/MPEG2/LC", P::kAudio, Own<AacMediaType>},
    {"A_AAC/MPEG2/LC/SBR", P::kAudio, Own<AacMediaType>},
    {"A_AAC/MPEG2/SSR", P::kAudio, Own<AacMediaType>},
    {"A_AAC/MPEG4/MAIN", P::kAudio, Own<AacMediaType>},
    {"A_AAC/MPEG4/LC", P::kAudio, Own<AacMediaType>},
    {"A_AAC/MPEG4/LC/SBR", P::kAudio, Own<AacMediaType>},
    {"A_AAC/MPEG4/SSR", P::kAudio, Own<AacMediaType>},
    {"A_AAC/MPEG4/LTP", P::kAudio, Own<AacMediaType>},
    {"A_AAC", P::kAudio, Own<AacMediaType>},
    {"A_QUICKTIME/QDMC", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_QUICKTIME/QDM2", P::kAudio, AudioTemplate, WAVE_FORMAT_UNKNOWN},
    {"A_TTA1", P::kAudio, Own<TtaMediaType>},
    {"A_WAVPACK4", P::kAudio, AudioTemplate, kWavPackFormatTag, true},
    {"V_VP9", P::kVideo, VideoInfo2, kVp90FourCC},
    {"V_AV1", P::kVideo, VideoInfo2, kAv01FourCC},
    {"V_MPEGH/ISO/HEVC", P::kNalUnitVideo, Hevc},
    {"A_OPUS", P::kAudio, Own<OpusMediaType>},
    {"A_EAC3", P::kAudio, Own<Eac3MediaType>},
    {"A_ALAC", P::kAudio, Own<AlacMediaType>},
};

// The CodecIDs are ASCII: each byte becomes one UTF-16 unit.
vexa::WString PinName(const char* codecId) {
  vexa::WString name;
  // The cast through unsigned char keeps a byte above 0x7F from being sign-extended into a
  // different UTF-16 unit.
  for (const char* p = codecId; *p != '\0'; ++p)
    name.push_back(static_cast<WCHAR>(static_cast<unsigned char>(*p)));
  return name;
}

}  // namespace

std::span<const CodecRow> CodecTable() { return kCodecTable; }

const CodecRow* FindCodec(const char* codecId) {
  for (const CodecRow& row : kCodecTable) {
    if (std::strcmp(row.codecId, codecId) == 0) return &row;
  }
  return nullptr;
}

HRESULT RemoveOutputPins(splitter* filter) {
  // Last first: the destructor takes the pin out of the array, and taking out the last one
  // shifts nothing.
  for (int i = filter->OutputCount(); i-- > 0;) {
    delete filter->OutputAt(i);
    filter->IncrementPinVersion();
  }
  return S_OK;
}

HRESULT CreateOutputPins(splitter* filter) {
  RemoveOutputPins(filter);
  const MatroskaFile& file = filter->Reader().File();
  if (file.SegmentRecord().tracks.empty()) return S_OK;
  const std::vector<bool> repeated = RepeatedTrackNumbers(file.TrackTable());
  for (size_t index = 0; index < file.TrackTable().size(); ++index) {
    const TrackEntry& track = file.TrackTable()[index];
    if (filter->OutputCount() >= kMaxOutputPins) break;
    HRESULT hr = S_OK;
    // The stored CodecID may end in NUL bytes; it is compared up to the first one. A track
    // whose frames cannot be handed over as its codec has them (encrypted, compressed by an
    // unknown algorithm), or whose number an earlier track has, gets no pin.
    const CodecRow* row = CodingRefusal(track) == nullptr && !repeated[index]
                                   ? FindCodec(track.CodecID.value.c_str())
                                   : nullptr;
    if (row != nullptr) {
      const vexa::WString name = PinName(row->codecId);
      CSplitterOutputPin* pin = CreateCodecPin(*row, &hr, filter, name.c_str(), track);
      if (pin == nullptr) return E_OUTOFMEMORY;
      if (FAILED(hr)) {
        delete pin;
        return hr;
      }
    }
    filter->IncrementPinVersion();
  }
  return filter->OutputCount() == 0 ? VFW_E_CANNOT_CONNECT : S_OK;
}
