#include "filter/codec_table.h"

#include <cstring>
#include <new>
#include <string>

#include "filter/codec_pins.h"
#include "demux/content_encoding.h"
#include "filter/splitter.h"

namespace {

template <class Pin>
CSplitterOutputPin* Make(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track) {
  return new (std::nothrow) Pin(phr, filter, name, track);
}

// In lookup order: the first row whose CodecID equals the track's is taken.
constexpr CodecTableRow kCodecTable[] = {
    {"V_MS/VFW/FOURCC", Make<CVFWOutputPin>},
    {"V_UNCOMPRESSED", Make<CUncompressedOutputPin>},
    {"V_MPEG4/ISO/SP", Make<CMPEG4OutputPin>},
    {"V_MPEG4/ISO/ASP", Make<CMPEG4OutputPin>},
    {"V_MPEG4/ISO/AP", Make<CMPEG4OutputPin>},
    {"V_MPEG4/MS/V3", Make<CMPEG4OutputPin>},
    {"V_MPEG1", Make<CMPEG1OutputPin>},
    {"V_MPEG2", Make<CMPEG2OutputPin>},
    {"V_REAL/RV10", Make<CVideoOutputPinT<0>>},
    {"V_REAL/RV20", Make<CVideoOutputPinT<0>>},
    {"V_REAL/RV30", Make<CVideoOutputPinT<0>>},
    {"V_REAL/RV40", Make<CVideoOutputPinT<0>>},
    {"V_THEORA", Make<CTheoraOutputPin>},
    {"V_MPEG4/ISO/AVC", Make<CAVCOutputPin>},
    {"V_VC1", Make<CVC1OutputPin>},
    {"V_MJPEG", Make<CVideoOutputPinT<FourCC("MJPG")>>},
    {"V_VP8", Make<CVP8OutputPin>},
    {"A_MPEG/L3", Make<CMP3OutputPin>},
    {"A_MPEG/L2", Make<CMPEGAudioOutputPin>},
    {"A_MPEG/L1", Make<CMPEGAudioOutputPin>},
    {"A_PCM/INT/LIT", Make<CPCMAudioOutputPin>},
    {"A_PCM/INT/BIG", Make<CPCMAudioOutputPin>},
    {"A_PCM/FLOAT/IEEE", Make<CAudioOutputPinImpl<3>>},
    {"A_MPC", Make<CAudioOutputPinImpl<0>>},
    {"A_AC3", Make<CAudioOutputPinImpl<0x2000>>},
    {"A_TRUEHD", Make<CTrueHd_AudioOutputPin>},
    {"A_DTS", Make<CAudioOutputPinImpl<0x2001>>},
    {"A_VORBIS", Make<CVorbisOutputPin>},
    {"A_FLAC", Make<CFLAC_AudioOutputPin>},
    {"A_REAL/14_4", Make<CAudioOutputPinImpl<0>>},
    {"A_REAL/28_8", Make<CAudioOutputPinImpl<0>>},
    {"A_REAL/COOK", Make<CAudioOutputPinImpl<0>>},
    {"A_REAL/SIPR", Make<CAudioOutputPinImpl<0>>},
    {"A_REAL/RALF", Make<CAudioOutputPinImpl<0>>},
    {"A_REAL/ATRC", Make<CAudioOutputPinImpl<0>>},
    {"A_MS/ACM", Make<CACMAudioOutputPin>},
    {"A_AAC/MPEG2/MAIN", Make<CAACAudioOutputPin>},
    {"A_AAC/MPEG2/LC", Make<CAACAudioOutputPin>},
    {"A_AAC/MPEG2/LC/SBR", Make<CAACAudioOutputPin>},
    {"A_AAC/MPEG2/SSR", Make<CAACAudioOutputPin>},
    {"A_AAC/MPEG4/MAIN", Make<CAACAudioOutputPin>},
    {"A_AAC/MPEG4/LC", Make<CAACAudioOutputPin>},
    {"A_AAC/MPEG4/LC/SBR", Make<CAACAudioOutputPin>},
    {"A_AAC/MPEG4/SSR", Make<CAACAudioOutputPin>},
    {"A_AAC/MPEG4/LTP", Make<CAACAudioOutputPin>},
    {"A_AAC", Make<CAACAudioOutputPin>},
    {"A_QUICKTIME/QDMC", Make<CAudioOutputPinImpl<0>>},
    {"A_QUICKTIME/QDM2", Make<CAudioOutputPinImpl<0>>},
    {"A_TTA1", Make<CTtaAudioOutputPin>},
    {"A_WAVPACK4", Make<CAudioOutputPinImpl<-0x5756>>},
    {"V_VP9", Make<CVideoInfo2OutputPin<FourCC("VP90")>>},
    {"V_AV1", Make<CVideoInfo2OutputPin<FourCC("AV01")>>},
    {"V_MPEGH/ISO/HEVC", Make<CHEVCOutputPin>},
    {"A_OPUS", Make<COpusOutputPin>},
    {"A_EAC3", Make<CEAC3OutputPin>},
    {"A_ALAC", Make<CALACOutputPin>},
};

// The CodecIDs are ASCII: each byte becomes one UTF-16 unit.
vexa::WString PinName(const char* codecId) {
  vexa::WString name;
  for (const char* p = codecId; *p != '\0'; ++p)
    name.push_back(static_cast<WCHAR>(static_cast<unsigned char>(*p)));
  return name;
}

}  // namespace

std::span<const CodecTableRow> CodecTable() { return kCodecTable; }

const CodecTableRow* FindCodec(const char* codecId) {
  for (const CodecTableRow& row : kCodecTable) {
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
    const CodecTableRow* row = CodingRefusal(track) == nullptr && !repeated[index]
                                   ? FindCodec(track.CodecID.value.c_str())
                                   : nullptr;
    if (row != nullptr) {
      const vexa::WString name = PinName(row->codecId);
      CSplitterOutputPin* pin = row->create(&hr, filter, name.c_str(), track);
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
