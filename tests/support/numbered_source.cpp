/*
 * Generates numbered frames on a delivery thread per pin and restarts that thread when a seek
 * moves the start. CSourceStream's loop calls OnThreadStartPlay first, which turns the seek
 * position into a frame number, then FillBuffer for each sample until it returns S_FALSE. Seeks
 * arrive on other threads through CSourceSeeking, whose start, stop and rate are guarded by
 * seekingLock; the counters that tests read are atomics. Frame content depends only on number and
 * size, so a test can compute the expected bytes or MD5 without running the graph.
 */
#include "numbered_source.h"

#include <algorithm>

#include "host/md5.h"

// ---- NumberedSource ----

ComPtr<NumberedSource> NumberedSource::Create(const NumberedSourceConfig& config) {
  HRESULT hr = S_OK;
  // The constructor hands the same hr to each stream, so a pin that fails to build is seen here
  // too.
  ComPtr<NumberedSource> source(new NumberedSource(config, &hr));
  if (FAILED(hr)) return nullptr;
  return source;
}

NumberedSource::NumberedSource(const NumberedSourceConfig& config, HRESULT* phr)
    : CSource(u"Numbered Source", nullptr, CLSID_VexaNumberedSource, phr), config(config) {
  // Each stream adds itself to the pin array and is deleted by CSource.
  for (int i = 0; i < config.pins; ++i) new NumberedStream(this, i, phr);
}

NumberedStream* NumberedSource::Stream(int n) { return static_cast<NumberedStream*>(GetPin(n)); }

IPin* NumberedSource::Pin(int n) { return Stream(n); }

std::vector<BYTE> NumberedSource::FrameBytes(LONG n, LONG size) {
  std::vector<BYTE> bytes(static_cast<size_t>(size));
  const auto number = static_cast<uint32_t>(n);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Frame 258 starts 02 01 00 00; byte 4 is 258 * 7 + 4 * 13 = 1858, cut to its low eight bits,
    // 66. FrameNumber reverses the first four bytes and so needs a size of at least 4.
    bytes[i] = i < 4 ? static_cast<BYTE>(number >> (8 * i)) : static_cast<BYTE>(number * 7 + i * 13);
  }
  return bytes;
}

std::string NumberedSource::FrameMd5(LONG n, LONG size) {
  const std::vector<BYTE> bytes = FrameBytes(n, size);
  return vexa::Md5::HexOf(bytes.data(), bytes.size());
}

LONG NumberedSource::FrameNumber(const BYTE* data) {
  return static_cast<LONG>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
}

// ---- NumberedStream ----

namespace {

std::u16string PinName(int index) { return vexa::Utf8ToUtf16("Out" + std::to_string(index + 1)); }

}  // namespace

NumberedStream::NumberedStream(NumberedSource* source, int index, HRESULT* phr)
    : CSourceStream(u"Numbered Stream", phr, source, PinName(index).c_str()),
      CSourceSeeking(u"Numbered Stream Seeking", CBasePin::GetOwner(), phr, &seekingLock),
      source(source),
      config(source->Config()) {
  if (config.frameCount >= 0) {
    // 20 frames of 400000 units give 8000000, or 0.8 s. An endless stream keeps the base class's
    // duration and stop.
    m_rtDuration = config.frameCount * config.frameDuration;
    m_rtStop = m_rtDuration;
  }
}

HRESULT STDMETHODCALLTYPE NumberedStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // IMediaSeeking comes from the CSourceSeeking base, which CSourceStream's own query does not
  // know of.
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT NumberedStream::GetMediaType(CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  pMediaType->InitMediaType();
  pMediaType->SetType(&config.majorType);
  pMediaType->SetSubtype(&MEDIASUBTYPE_VexaNumbered);
  pMediaType->SetFormatType(&FORMAT_None);
  pMediaType->SetSampleSize(static_cast<ULONG>(config.frameSize));
  pMediaType->SetTemporalCompression(config.keyInterval != 1);
  return S_OK;
}

HRESULT NumberedStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  // Alignment and prefix stay as the downstream pin asked.
  pRequest->cBuffers = config.buffers;
  pRequest->cbBuffer = config.frameSize;
  if (pRequest->cbAlign == 0) pRequest->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, so the result is checked before
  // it is recorded.
  if (actual.cBuffers < config.buffers || actual.cbBuffer < config.frameSize) return E_FAIL;
  granted = actual;
  return S_OK;
}

HRESULT NumberedStream::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!config.noWait) return CBaseOutputPin::GetDeliveryBuffer(ppSample, pStartTime, pEndTime, dwFlags);
  for (;;) {
    const HRESULT hr =
        CBaseOutputPin::GetDeliveryBuffer(ppSample, pStartTime, pEndTime, dwFlags | AM_GBF_NOWAIT);
    if (hr != VFW_E_TIMEOUT) return hr;
    // Only a timeout means that no buffer is free; success and other errors have already gone back
    // to the caller.
    ++timeouts;
    // A command (stop, a seek's restart) ends the wait; the loop then takes the command.
    if (CheckRequest(nullptr)) return hr;
    Sleep(1);
  }
}

HRESULT NumberedStream::OnThreadStartPlay() {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  double rate;
  {
    CAutoLock lock(&seekingLock);
    start = m_rtStart;
    stop = m_rtStop;
    rate = m_dRateSeeking;
  }
  // The requested start, not that of the first frame, is the zero point for sample times.
  segmentStart = start;
  // The first frame that starts at or after the new start.
  LONG first = 0;
  // Rounds up: a start of 500000 with frames of 400000 gives frame 2, which starts at 800000 and
  // is stamped 300000 relative to the segment. A start of exactly 400000 gives frame 1.
  if (start > 0) first = static_cast<LONG>((start + config.frameDuration - 1) / config.frameDuration);
  next = first;
  discontinuity = true;
  ++segments;
  DeliverNewSegment(start, stop, rate);
  return S_OK;
}

HRESULT NumberedStream::FillBuffer(IMediaSample* pSample) {
  const LONG n = next;
  // S_FALSE makes the CSourceStream loop deliver end of stream; it is not an error.
  if (config.frameCount >= 0 && n >= config.frameCount) return S_FALSE;
  const REFERENCE_TIME start = n * config.frameDuration;
  {
    CAutoLock lock(&seekingLock);
    // The stop is exclusive: with a stop of 800000 and frames of 400000, frames 0 and 1 go out and
    // frame 2 ends the stream.
    if (start >= m_rtStop) return S_FALSE;
  }
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  if (pSample->GetSize() < config.frameSize) return E_FAIL;
  const std::vector<BYTE> bytes = NumberedSource::FrameBytes(n, config.frameSize);
  std::copy(bytes.begin(), bytes.end(), data);
  pSample->SetActualDataLength(config.frameSize);

  REFERENCE_TIME relativeStart = start - segmentStart;
  REFERENCE_TIME relativeStop = relativeStart + config.frameDuration;
  pSample->SetTime(&relativeStart, &relativeStop);
  // The first test guards the modulo against a zero interval, which yields no sync points at all.
  pSample->SetSyncPoint(config.keyInterval > 0 && n % config.keyInterval == 0);
  // exchange clears the flag as it reads it, so only the first sample after a start is marked.
  pSample->SetDiscontinuity(discontinuity.exchange(false));
  pSample->SetPreroll(FALSE);
  next = n + 1;
  ++filled;
  return S_OK;
}

HRESULT NumberedStream::Reposition() {
  // Without a thread the new positions take effect at the next pause.
  if (!CAMThread::ThreadExists()) return S_OK;
  ++seeks;
  // The flush frees whatever downstream holds, so that a thread waiting for a buffer gets one,
  // sees its sample refused and takes the stop command.
  DeliverBeginFlush();
  // Stopping ends the processing loop but keeps the thread, so the Run or Pause below makes it
  // enter OnThreadStartPlay again and pick up the new start. The flush must end only after the
  // stop, or frames from the old position could still get through.
  CSourceStream::Stop();
  DeliverEndFlush();
  FILTER_STATE state = State_Stopped;
  source->GetState(0, &state);
  return state == State_Running ? CSourceStream::Run() : CSourceStream::Pause();
}

HRESULT NumberedStream::ChangeStart() { return Reposition(); }

// FillBuffer reads the stop position for every frame, so a new stop needs no restart.
HRESULT NumberedStream::ChangeStop() { return S_OK; }

HRESULT NumberedStream::ChangeRate() {
  {
    // The lock is released before Reposition, which waits for the thread to answer the stop; a
    // thread blocked on this lock in FillBuffer could never do so.
    CAutoLock lock(&seekingLock);
    if (m_dRateSeeking <= 0.0) return E_INVALIDARG;
  }
  return Reposition();
}
