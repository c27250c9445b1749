// NumberedSource: a source filter on CSource and CSourceStream for testing the base classes
// and the host graph. Each output pin delivers frames 0, 1, 2, ... of fixed duration and size;
// frame n starts at n * duration in stream time, its first four bytes hold n (little endian)
// and the rest is a pattern derived from n, so that a renderer's MD5 identifies the frame.
// Each pin seeks through its own CSourceSeeking: a seek while active flushes, restarts the
// delivery thread and announces a new segment; times are then relative to the new start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/baseclasses.h"

// {32E94218-B601-4E64-9428-264258EC8451}
DEFINE_GUID(CLSID_VexaNumberedSource, 0x32E94218, 0xB601, 0x4E64, 0x94, 0x28, 0x26, 0x4B, 0x25, 0x8E, 0xC8,
            0x51);
// The subtype of the pins' type, FOURCC 'NUMB'.
DEFINE_GUID(MEDIASUBTYPE_VexaNumbered, 0x424D554E, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);

struct NumberedSourceConfig {
  int pins = 1;
  // Frames per pin; -1 for no end.
  LONG frameCount = 20;
  REFERENCE_TIME frameDuration = 400000;  // 40 ms
  LONG frameSize = 256;
  // Every keyInterval-th frame (from 0) is a sync point.
  LONG keyInterval = 5;
  // Buffers asked of the allocator.
  LONG buffers = 4;
  // Wait for a free buffer with AM_GBF_NOWAIT and short sleeps, as a pin that must watch for
  // commands does; otherwise block in GetBuffer.
  bool noWait = false;
  // The major type offered; the subtype is MEDIASUBTYPE_VexaNumbered.
  GUID majorType = MEDIATYPE_Video;
};

class NumberedStream;

class NumberedSource : public CSource {
 public:
  static ComPtr<NumberedSource> Create(const NumberedSourceConfig& config = {});

  NumberedStream* Stream(int n);
  IPin* Pin(int n);
  const NumberedSourceConfig& Config() const { return config; }

  // The bytes of frame n, and their MD5 as a renderer records it.
  static std::vector<BYTE> FrameBytes(LONG n, LONG size);
  static std::string FrameMd5(LONG n, LONG size);
  // The frame number written at the start of a frame's bytes.
  static LONG FrameNumber(const BYTE* data);

 private:
  NumberedSource(const NumberedSourceConfig& config, HRESULT* phr);

  NumberedSourceConfig config;
};

class NumberedStream : public CSourceStream, public CSourceSeeking {
 public:
  NumberedStream(NumberedSource* source, int index, HRESULT* phr);

  // The pin's identity for every interface, the seeking part included.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return CBasePin::GetOwner()->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return CBasePin::GetOwner()->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return CBasePin::GetOwner()->Release(); }
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetMediaType(CMediaType* pMediaType) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // The no-wait mode's buffer wait: polls until a buffer is free or a command arrives.
  HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                            DWORD dwFlags) override;

  // What the pin has done so far.
  LONG FramesFilled() const { return filled.load(); }
  LONG Timeouts() const { return timeouts.load(); }  // VFW_E_TIMEOUT answers in no-wait mode
  LONG Seeks() const { return seeks.load(); }        // repositionings of a running thread
  LONG Segments() const { return segments.load(); }  // new segments announced
  // The properties the allocator granted at connection.
  ALLOCATOR_PROPERTIES Granted() const { return granted; }
  // The next frame the thread will fill.
  LONG NextFrame() const { return next.load(); }

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadStartPlay() override;

  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override;

 private:
  // Flushes, moves the thread to the stored start and restarts it, when the thread runs.
  HRESULT Reposition();

  NumberedSource* source;
  const NumberedSourceConfig config;
  CCritSec seekingLock;
  std::atomic<LONG> next{0};
  std::atomic<bool> discontinuity{false};
  REFERENCE_TIME segmentStart = 0;  // thread only
  std::atomic<LONG> filled{0};
  std::atomic<LONG> timeouts{0};
  std::atomic<LONG> seeks{0};
  std::atomic<LONG> segments{0};
  ALLOCATOR_PROPERTIES granted{};
};
