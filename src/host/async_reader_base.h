// What the host's two IAsyncReaders (a file on disk, bytes in memory) share: COM identity and
// the calls a pull-mode consumer never makes of a file source. A reader adds SyncRead and Length.
#pragma once

#include <atomic>

#include "platform/dshow.h"
#include "platform/win32.h"

class CAsyncReaderBase : public IAsyncReader {
 public:
  CAsyncReaderBase(const CAsyncReaderBase&) = delete;
  CAsyncReaderBase& operator=(const CAsyncReaderBase&) = delete;

  ULONG RefCount() const { return refCount.load(); }

  // IUnknown: IUnknown and IAsyncReader. The last Release deletes the reader.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IAsyncReader's sample-based calls give E_NOTIMPL; the flush calls have nothing to cancel
  // and give S_OK.
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 protected:
  // Starts with one reference, owned by the creator.
  CAsyncReaderBase() = default;
  virtual ~CAsyncReaderBase() = default;

 private:
  std::atomic<ULONG> refCount{1};
};
