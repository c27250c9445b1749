/*
 * Builds the pin object for a codec row and, through it, the track's media type and any rework its
 * frames need before delivery. The pins keep a reference to their row and call its builder
 * whenever a type is asked for, video pins under the filter's state lock. PCM bytes are reversed
 * in place by a hook, while start-code video replaces block delivery altogether. That replacement
 * depends on order: building the media type sets the flag that delivery later reads, so a type
 * must have been built before the first block arrives.
 */
#include "filter/codec_pins.h"

#include <cstring>
#include <new>

#include "codecs/byte_order.h"
#include "codecs/video_formats.h"
#include "filter/splitter.h"

// The row must outlive the pin, which stores it by reference. A constructor failure arrives
// through phr with a non-null pin, which the caller still has to delete.
CSplitterOutputPin* CreateCodecPin(const CodecRow& row, HRESULT* phr, splitter* filter, LPCWSTR name,
                                   const TrackEntry& track) {
  switch (row.pin) {
    case PinKind::kPcmAudio:
      return new (std::nothrow) CPCMAudioOutputPin(phr, filter, name, track, row);
    case PinKind::kVc1Video:
      return new (std::nothrow) CVC1OutputPin(phr, filter, name, track, row);
    case PinKind::kNalUnitVideo:
      return new (std::nothrow) CNalUnitOutputPin(phr, filter, name, track, row);
    case PinKind::kVideo:
    case PinKind::kAudio:
      break;
  }
  return new (std::nothrow) CCodecOutputPin(phr, filter, name, track, row);
}

// --- Every row ---------------------------------------------------------------------------------

CCodecOutputPin::CCodecOutputPin(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track,
                                 const CodecRow& codecRow)
    : CSplitterOutputPin(phr, filter, name, track), row(codecRow) {}

HRESULT CCodecOutputPin::GetMediaType(CMediaType* mediaType) {
  // Builders require a non-null flag; its answer is dropped here because the pin that needs it
  // overrides this method.
  bool startCode = false;
  if (IsAudio(row.pin)) return row.build(Input(), row, mediaType, &startCode);
  CAutoLock lock(filter.pStateLock());
  return row.build(Input(), row, mediaType, &startCode);
}

HRESULT CCodecOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!IsAudio(row.pin)) return CSplitterOutputPin::DecideBufferSize(allocator, request);
  CheckPointer(allocator, E_POINTER);
  CheckPointer(request, E_POINTER);
  CMediaType mediaType;
  HRESULT hr = GetMediaType(&mediaType);
  if (FAILED(hr)) return hr;
  return RequestBuffers(allocator, *request, kAudioBuffers, static_cast<LONG>(mediaType.lSampleSize));
}

// --- PCM ---------------------------------------------------------------------------------------

CPCMAudioOutputPin::CPCMAudioOutputPin(HRESULT* phr, splitter* filter, LPCWSTR name, const TrackEntry& track,
                                       const CodecRow& codecRow)
    : CCodecOutputPin(phr, filter, name, track, codecRow) {
  const uint64_t bits = track.audio.BitDepth.value;
  // Rounds up to whole bytes: 24 bits give 31 / 8 = 3, and 20 bits give 27 / 8 = 3. Eight-bit
  // samples have no byte order, so the width stays 0.
  if (std::strcmp(track.CodecID.value.c_str(), "A_PCM/INT/BIG") == 0 && bits > 8 && bits <= 32)
    swapWidth = static_cast<ULONG>((bits + 7) / 8);
}

void CPCMAudioOutputPin::PrepareSampleData(BYTE* data, ULONG length) {
  if (swapWidth != 0) ReverseSampleBytes(data, length, swapWidth);
}

// --- VC-1 --------------------------------------------------------------------------------------

HRESULT CVC1OutputPin::GetMediaType(int position, CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  return Vc1MediaType(Input(), position, mediaType);
}

HRESULT CVC1OutputPin::CheckMediaType(const CMediaType* mediaType) {
  CheckPointer(mediaType, E_POINTER);
  // Walks the pin's own list until it ends. The test is against S_OK, not FAILED, because a
  // success code such as VFW_S_NO_MORE_ITEMS must also end the loop.
  for (int position = 0;; ++position) {
    CMediaType offered;
    if (GetMediaType(position, &offered) != S_OK) return E_FAIL;
    if (offered == *mediaType) return S_OK;
  }
}

// --- AVC and HEVC ------------------------------------------------------------------------------

CNalUnitOutputPin::~CNalUnitOutputPin() = default;

HRESULT CNalUnitOutputPin::GetMediaType(CMediaType* mediaType) {
  CAutoLock lock(filter.pStateLock());
  bool startCode = false;
  const HRESULT hr = row.build(Input(), row, mediaType, &startCode);
  // Only ever set, so a later build that reports no start codes cannot switch delivery back.
  if (startCode) startCodeInput = 1;
  return hr;
}

HRESULT CNalUnitOutputPin::DeliverBlock() {
  if (startCodeInput == 0) return CCodecOutputPin::DeliverBlock();
  // Every frame of the block, a laced block's further frames included, is cut and delivered.
  for (const PendingFrame& frame : blocks.Block()) {
    const HRESULT hr = DeliverStartCodeFrame(frame);
    // S_FALSE from downstream also stops the block, and is passed on unchanged.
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
    // GetSize is signed, so a negative value must be caught before the cast makes it huge. The
    // frame check alone is not enough: a lone 100-byte unit behind a 3-byte start code is a
    // 103-byte frame but needs 104.
    const LONG capacity = sample->GetSize();
    // The sample must take the frame, and this unit with its length field.
    if (FAILED(hr) || capacity < 0 || static_cast<uint64_t>(capacity) < size ||
        static_cast<uint64_t>(capacity) < unit.length + 4) {
      sample->Release();
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // A 300-byte unit becomes 00 00 01 2C followed by its bytes, 304 in all.
    PutBE32(buffer, static_cast<uint32_t>(unit.length));
    std::memcpy(buffer + 4, frameBuffer.data() + unit.offset, unit.length);
    SetSampleTimes(sample, frame, static_cast<LONG>(unit.length + 4));
    sample->SetSyncPoint(frame.SyncPoint() ? TRUE : FALSE);
    hr = Deliver(sample);
    // Our reference goes before the result is checked, so stopping early leaks no sample.
    sample->Release();
    if (hr != S_OK) return hr;
  }
  return S_OK;
}
