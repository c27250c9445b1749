// CSource, a filter whose pins are output streams, and CSourceStream, an output pin with its
// own delivery thread. Ours on both systems.
#pragma once

#include "platform/base_filter.h"
#include "platform/base_pin.h"
#include "platform/thread.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  // Destroys the output pins still in the array.
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // Called by CSourceStream's constructor and destructor. Adding takes amortised constant time
  // (the array doubles when full); removing the last pin takes constant time, any other pin
  // shifts the ones after it.
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);

  // Reads Id as a decimal number n (text that is not a number counts as 0) and gives
  // GetPin(n - 1), or VFW_E_NOT_FOUND.
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
  // 1-based position of the pin in the array, or -1.
  int FindPinNumber(IPin* iPin);

  CCritSec* pStateLock() { return &m_cStateLock; }

 protected:
  int m_iPins = 0;
  int m_iCapacity = 0;  // slots of m_paStreams
  CSourceStream** m_paStreams = nullptr;
  CCritSec m_cStateLock;  // the filter's state lock
};

// An output pin whose thread fills and delivers samples. The thread waits for commands
// (CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT); pause and run enter
// DoBufferProcessingLoop, which returns on the stop command.
class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  // The pin leaves its filter's array. It must be inactive (no thread) by then.
  ~CSourceStream() override;

  enum Command { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };

  // The thread's command loop.
  DWORD ThreadProc() override;

 protected:
  // Fills one sample: S_OK to deliver it, S_FALSE at the end of the stream, an error to abort.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // Gets, fills and delivers samples until a stop command, the end of the stream or an error.
  virtual HRESULT DoBufferProcessingLoop();

 public:
  // The pin's one media type; the defaults of the two functions below offer and accept only it.
  virtual HRESULT GetMediaType(CMediaType* pMediaType);
  // Position 0 is the one-argument GetMediaType's type; past it VFW_S_NO_MORE_ITEMS.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // S_OK only for the one-argument GetMediaType's type.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;

  // Starts the thread and sends it CMD_INIT and CMD_PAUSE (connected pins only).
  HRESULT Active() override;
  // Decommits the allocator (ending any buffer wait), then stops and ends the thread.
  HRESULT Inactive() override;

  // The pin's position among its filter's output pins, from 1, in decimal.
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;

  // The commands, sent from the application's thread; each returns the thread's reply.
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  using CBasePin::Run;

 protected:
  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom) {
    DWORD param = 0;
    const BOOL pending = CAMThread::CheckRequest(&param);
    if (pending && pCom != nullptr) *pCom = static_cast<Command>(param);
    return pending;
  }

  CSource* m_pFilter;
  CCritSec m_cSharedState;  // free for the subclass's state shared with its thread
};
