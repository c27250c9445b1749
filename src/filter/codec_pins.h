// The output pins the codec table creates: one class that serves a track as its row says (the
// row's builder gives the media type, audio rows their own buffer negotiation), and the three
// subclasses whose delivery or type check differs: big-endian PCM turned round, VC-1's one
// accepted type, and AVC and HEVC frames in start-code form cut into length-prefixed NAL units.
#pragma once

#include <atomic>
#include <vector>

#include "codecs/avc.h"
#include "filter/codec_table.h"
#include "filter/output_pin.h"

// Audio pins ask for this many buffers of the type's lSampleSize.
inline constexpr LONG kAudioBuffers = 64;

// Creates the pin class of the row's kind with (hr, filter, name, track); null when memory runs
// out.
CSplitterOutputPin* CreateCodecPin(const CodecRow& row, HRESULT* phr, splitter* filter, LPCWSTR name,
                                   const TrackEntry& track);

class CCodecOutputPin : public CSplitterOutputPin {
 public:
  CCodecOutputPin(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track, const CodecRow& row);

  // The row's type; video rows read the track under the filter's state lock.
  HRESULT GetMediaType(CMediaType* mediaType) override;
  using CSplitterOutputPin::GetMediaType;
  // Audio rows: kAudioBuffers buffers of the size the pin's own media type gives (not the
  // connection type's). Video rows: the base negotiation.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  const CodecRow& Row() const { return row; }

 protected:
  const CodecRow& row;
};

// "A_PCM/INT/LIT", "A_PCM/INT/BIG": both offer little-endian MEDIASUBTYPE_PCM, so big-endian
// samples are turned round on their way downstream.
class CPCMAudioOutputPin : public CCodecOutputPin {
 public:
  CPCMAudioOutputPin(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track,
                     const CodecRow& row);

 protected:
  void PrepareSampleData(BYTE* data, ULONG length) override;

 private:
  // Bytes per sample to reverse: the sample width for big-endian samples of 16 bits and more,
  // else 0 (nothing to do).
  ULONG swapWidth = 0;
};

// "V_VC1": keeps the row's one-argument type, but offers and accepts only the WVC1 type.
class CVC1OutputPin : public CCodecOutputPin {
 public:
  using CCodecOutputPin::CCodecOutputPin;
  using CCodecOutputPin::GetMediaType;
  HRESULT GetMediaType(int position, CMediaType* mediaType) override;
  HRESULT CheckMediaType(const CMediaType* mediaType) override;
};

// "V_MPEG4/ISO/AVC", "V_MPEGH/ISO/HEVC": once the media type has been taken from a start-code
// first frame, every frame is cut at its start codes and each NAL unit delivered as one sample
// behind a 4-byte length.
class CNalUnitOutputPin : public CCodecOutputPin {
 public:
  using CCodecOutputPin::CCodecOutputPin;
  ~CNalUnitOutputPin() override;
  HRESULT GetMediaType(CMediaType* mediaType) override;
  using CCodecOutputPin::GetMediaType;
  bool StartCodeInput() const { return startCodeInput != 0; }

 protected:
  HRESULT DeliverBlock() override;

 private:
  HRESULT DeliverStartCodeFrame(const PendingFrame& frame);

  // Set by the first GetMediaType that takes the parameter sets from a start-code frame; read
  // by the delivery thread once connected.
  std::atomic<LONG> startCodeInput{0};
  // The frame being cut, reused from frame to frame (delivery thread only).
  std::vector<BYTE> frameBuffer;
  std::vector<NalUnit> nalUnits;
};
