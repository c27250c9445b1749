// The two pin templates every codec pin is, or derives from: CAudioOutputPinImpl<Tag> for audio
// tracks and CVideoOutputPinT<FourCC> for video tracks. CSplitterOutputPin does the streaming; a
// template adds the media type it offers and, for audio, its own buffer negotiation.
//
// Tag is a wave format tag whose sign selects the format block: zero or positive gives the bare
// WAVEFORMATEX, negative appends the track's CodecPrivate. FourCC is the subtype's FOURCC and
// the biCompression of the header synthesised for a track without CodecPrivate; write it with
// FourCC("MJPG") so that the letters keep file byte order.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/audio_formats.h"
#include "codecs/format_input.h"
#include "codecs/video_formats.h"
#include "filter/output_pin.h"
#include "filter/splitter.h"

// Audio pins ask for this many buffers of the type's lSampleSize.
inline constexpr LONG kAudioBuffers = 64;

template <int32_t Tag>
class CAudioOutputPinImpl : public CSplitterOutputPin {
 public:
  CAudioOutputPinImpl(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track)
      : CSplitterOutputPin(phr, filter, name, track) {}
  ~CAudioOutputPinImpl() override = default;

  HRESULT GetMediaType(CMediaType* mediaType) override { return TemplateMediaType(mediaType); }
  using CSplitterOutputPin::GetMediaType;

  // kAudioBuffers buffers of the size the pin's own media type gives (not the connection type's).
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    CheckPointer(allocator, E_POINTER);
    CheckPointer(request, E_POINTER);
    CMediaType mediaType;
    HRESULT hr = GetMediaType(&mediaType);
    if (FAILED(hr)) return hr;
    return RequestBuffers(allocator, *request, kAudioBuffers, static_cast<LONG>(mediaType.lSampleSize));
  }

 protected:
  // The template's type, for the derived classes to start from.
  HRESULT TemplateMediaType(CMediaType* mediaType) { return AudioTemplateMediaType(Input(), Tag, mediaType); }
};

template <DWORD FourCCCode>
class CVideoOutputPinT : public CSplitterOutputPin {
 public:
  CVideoOutputPinT(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track)
      : CSplitterOutputPin(phr, filter, name, track) {}
  ~CVideoOutputPinT() override = default;

  HRESULT GetMediaType(CMediaType* mediaType) override { return TemplateMediaType(mediaType); }
  using CSplitterOutputPin::GetMediaType;

 protected:
  // The template's type under the filter's state lock, for the derived classes to start from.
  HRESULT TemplateMediaType(CMediaType* mediaType) {
    if (mediaType == nullptr) return E_POINTER;
    CAutoLock lock(filter.pStateLock());
    return VideoTemplateMediaType(Input(), FourCCCode, mediaType);
  }
};
