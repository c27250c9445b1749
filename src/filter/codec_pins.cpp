#include "filter/codec_pins.h"

#include <cstring>
#include <new>

#include "codecs/byte_order.h"

// --- Video ------------------------------------------------------------------------------------
// The video types read the track under the filter's state lock, as the template does.

HRESULT CVFWOutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return VfwMediaType(Input(), mediaType);
}

HRESULT CMPEG4OutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return Mpeg4MediaType(Input(), mediaType);
}

HRESULT CVC1OutputPin::GetMediaType(int position, CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return Vc1MediaType(Input(), position, mediaType);
}

HRESULT CVC1OutputPin::CheckMediaType(const CMediaType* mediaType) {
  CheckPointer(mediaType, E_POINTER);
  for (int position = 0;; ++position) {
    CMediaType offered;
    if (GetMediaType(position, &offered) != S_OK) return E_FAIL;
    if (offered == *mediaType) return S_OK;
  }
}

HRESULT CUncompressedOutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return UncompressedMediaType(Input(), mediaType);
}

HRESULT CTheoraOutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return TheoraMediaType(Input(), mediaType);
}

HRESULT CVP8OutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return Vp8MediaType(Input(), mediaType);
}

HRESULT CMPEG1OutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return Mpeg1MediaType(Input(), mediaType);
}

HRESULT CMPEG2OutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return Mpeg2MediaType(Input(), mediaType);
}

// --- AVC and HEVC ---------------------------------------------------------------------------

CNalUnitOutputPin::~CNalUnitOutputPin() = default;

HRESULT CAVCOutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  bool startCode = false;
  const HRESULT hr = AvcMediaType(Input(), mediaType, &startCode);
  if (startCode) startCodeInput = 1;
  return hr;
}

HRESULT CHEVCOutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  bool startCode = false;
  const HRESULT hr = HevcMediaType(Input(), mediaType, &startCode);
  if (startCode) startCodeInput = 1;
  return hr;
}

HRESULT CNalUnitOutputPin::DeliverBlock() {
  if (startCodeInput == 0) return CVideoOutputPinT<0>::DeliverBlock();
  // Every frame of the block, a laced block's further frames included, is cut and delivered.
  for (const PendingFrame& frame : pendingFrames) {
    const HRESULT hr = DeliverStartCodeFrame(frame);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT CNalUnitOutputPin::DeliverStartCodeFrame(const PendingFrame& frame) {
  // The whole frame must fit one sample: an encoded frame is decoded no further than that.
  HRESULT hr = ReadWholeFrame(frame, frameBuffer, SampleCapacity());
  if (FAILED(hr)) return hr;
  const size_t size = frameBuffer.size();
  if (size == 0 || !SplitStartCodeFrame(frameBuffer.data(), size, &nalUnits)) return E_FAIL;

  for (const NalUnit& unit : nalUnits) {
    IMediaSample* sample = nullptr;
    hr = ObtainSample(&sample);
    if (FAILED(hr) || sample == nullptr) {
      if (sample != nullptr) sample->Release();
      return FAILED(hr) ? hr : E_FAIL;
    }
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    const LONG capacity = sample->GetSize();
    // The sample must take the frame, and this unit with its length field.
    if (FAILED(hr) || capacity < 0 || static_cast<uint64_t>(capacity) < size ||
        static_cast<uint64_t>(capacity) < unit.length + 4) {
      sample->Release();
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    PutBE32(buffer, static_cast<uint32_t>(unit.length));
    std::memcpy(buffer + 4, frameBuffer.data() + unit.offset, unit.length);
    REFERENCE_TIME start = frame.start;
    REFERENCE_TIME stop = frame.stop;
    sample->SetTime(&start, stop == PendingFrame::kUnsetStop ? nullptr : &stop);
    sample->SetActualDataLength(static_cast<LONG>(unit.length + 4));
    sample->SetPreroll(IsPreroll(frame.start) ? TRUE : FALSE);
    sample->SetSyncPoint(frame.syncPoint() ? TRUE : FALSE);
    sample->SetMediaTime(nullptr, nullptr);
    hr = Deliver(sample);
    sample->Release();
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

// --- Audio ------------------------------------------------------------------------------------

HRESULT CMPEGAudioOutputPin::GetMediaType(CMediaType* mediaType) {
  return MpegAudioMediaType(Input(), mediaType);
}

CPCMAudioOutputPin::CPCMAudioOutputPin(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track)
    : CAudioOutputPinImpl<0>(phr, filter, name, track) {
  const uint64_t bits = track.audio.BitDepth.value;
  if (std::strcmp(track.CodecID.value.c_str(), "A_PCM/INT/BIG") == 0 && bits > 8 && bits <= 32)
    swapWidth = static_cast<ULONG>((bits + 7) / 8);
}

HRESULT CPCMAudioOutputPin::GetMediaType(CMediaType* mediaType) { return PcmMediaType(Input(), mediaType); }

void CPCMAudioOutputPin::PrepareSampleData(BYTE* data, ULONG length) {
  if (swapWidth != 0) ReverseSampleBytes(data, length, swapWidth);
}

HRESULT CTrueHd_AudioOutputPin::GetMediaType(CMediaType* mediaType) {
  return TrueHdMediaType(Input(), mediaType);
}

HRESULT CTtaAudioOutputPin::GetMediaType(CMediaType* mediaType) { return TtaMediaType(Input(), mediaType); }

HRESULT CACMAudioOutputPin::GetMediaType(CMediaType* mediaType) { return AcmMediaType(Input(), mediaType); }

HRESULT CAACAudioOutputPin::GetMediaType(CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  CAutoLock lock(filter.pStateLock());
  return AacMediaType(Input(), mediaType);
}

HRESULT CVorbisOutputPin::GetMediaType(CMediaType* mediaType) { return VorbisMediaType(Input(), mediaType); }

HRESULT CFLAC_AudioOutputPin::GetMediaType(CMediaType* mediaType) {
  return FlacMediaType(Input(), mediaType);
}

HRESULT COpusOutputPin::GetMediaType(CMediaType* mediaType) { return OpusMediaType(Input(), mediaType); }

HRESULT CEAC3OutputPin::GetMediaType(CMediaType* mediaType) { return Eac3MediaType(Input(), mediaType); }

HRESULT CALACOutputPin::GetMediaType(CMediaType* mediaType) { return AlacMediaType(Input(), mediaType); }
