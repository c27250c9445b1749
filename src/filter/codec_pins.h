// The codec pin classes: each rewrites its template's media type as its codec needs (the
// builders of codecs/audio_formats.h, codecs/video_formats.h, codecs/avc.h and codecs/hevc.h);
// only the AVC and HEVC pins also change how frames go downstream, cutting start-code frames
// into length-prefixed NAL units.
#pragma once

#include <memory>
#include <vector>

#include "codecs/avc.h"
#include "codecs/hevc.h"
#include "filter/pin_templates.h"

// --- Video ------------------------------------------------------------------------------------

// "V_MS/VFW/FOURCC".
class CVFWOutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "V_MPEG4/ISO/SP", "V_MPEG4/ISO/ASP", "V_MPEG4/ISO/AP", "V_MPEG4/MS/V3".
class CMPEG4OutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "V_VC1": keeps the template's one-argument type, but offers and accepts only the WVC1 type.
class CVC1OutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  HRESULT CheckMediaType(const CMediaType* mediaType) override;
};

// "V_UNCOMPRESSED".
class CUncompressedOutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "V_THEORA".
class CTheoraOutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "V_VP8".
class CVP8OutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "V_MPEG1".
class CMPEG1OutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "V_MPEG2".
class CMPEG2OutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// Video pins whose tracks may come in start-code form (AVC and HEVC): once the media type has
// been taken from a start-code first frame, every frame is cut at its start codes and each NAL
// unit delivered as one sample behind a 4-byte length.
class CNalUnitOutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  ~CNalUnitOutputPin() override;
  bool StartCodeInput() const { return startCodeInput != 0; }

 protected:
  HRESULT DeliverBlock() override;
  // Set by the first GetMediaType that takes the parameter sets from a start-code frame; read
  // by the delivery thread once connected.
  std::atomic<LONG> startCodeInput{0};

 private:
  HRESULT DeliverStartCodeFrame(const PendingFrame& frame);

  // The frame being cut, reused from frame to frame (delivery thread only).
  std::vector<BYTE> frameBuffer;
  std::vector<NalUnit> nalUnits;
};

// "V_MPEG4/ISO/AVC".
class CAVCOutputPin : public CNalUnitOutputPin {
 public:
  using CNalUnitOutputPin::CNalUnitOutputPin;
  using CNalUnitOutputPin::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "V_MPEGH/ISO/HEVC".
class CHEVCOutputPin : public CNalUnitOutputPin {
 public:
  using CNalUnitOutputPin::CNalUnitOutputPin;
  using CNalUnitOutputPin::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "V_VP9" ('VP90') and "V_AV1" ('AV01'): a VIDEOINFOHEADER2 followed by the CodecPrivate.
template <DWORD FourCCCode>
class CVideoInfo2OutputPin : public CVideoOutputPinT<0> {
 public:
  using CVideoOutputPinT<0>::CVideoOutputPinT;
  using CVideoOutputPinT<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override {
    CAutoLock lock(filter.pStateLock());
    return VideoInfo2MediaType(Input(), FourCCCode, mediaType);
  }
};

// --- Audio ------------------------------------------------------------------------------------

// "A_MPEG/L3": the template with the CodecPrivate appended.
class CMP3OutputPin : public CAudioOutputPinImpl<-0x55> {
 public:
  using CAudioOutputPinImpl<-0x55>::CAudioOutputPinImpl;
};

// "A_MPEG/L1", "A_MPEG/L2".
class CMPEGAudioOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "A_PCM/INT/LIT", "A_PCM/INT/BIG": both offer little-endian MEDIASUBTYPE_PCM, so big-endian
// samples are turned round on their way downstream.
class CPCMAudioOutputPin : public CAudioOutputPinImpl<0> {
 public:
  CPCMAudioOutputPin(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track);
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;

 protected:
  void PrepareSampleData(BYTE* data, ULONG length) override;

 private:
  // Bytes per sample to reverse: the sample width for big-endian samples of 16 bits and more,
  // else 0 (nothing to do).
  ULONG swapWidth = 0;
};

// "A_TRUEHD".
class CTrueHd_AudioOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "A_TTA1".
class CTtaAudioOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "A_MS/ACM".
class CACMAudioOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// Every AAC CodecID: A_AAC and its MPEG-2 and MPEG-4 profile forms.
class CAACAudioOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "A_VORBIS".
class CVorbisOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "A_FLAC".
class CFLAC_AudioOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "A_OPUS".
class COpusOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "A_EAC3".
class CEAC3OutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};

// "A_ALAC".
class CALACOutputPin : public CAudioOutputPinImpl<0> {
 public:
  using CAudioOutputPinImpl<0>::CAudioOutputPinImpl;
  using CAudioOutputPinImpl<0>::GetMediaType;
  HRESULT GetMediaType(CMediaType* mediaType) override;
};
