// An IAsyncReader over bytes in memory, so that tests feed their fixtures straight from a
// buffer. It answers as a file source does (S_FALSE for a read that runs past the end) and can
// imitate a failing or truncated source.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dshow.h"
#include "platform/win32.h"

class CMemoryAsyncReader final : public IAsyncReader {
 public:
  // Starts with one reference, owned by the creator; the last Release deletes the object.
  explicit CMemoryAsyncReader(std::vector<BYTE> data);
  CMemoryAsyncReader(const CMemoryAsyncReader&) = delete;
  CMemoryAsyncReader& operator=(const CMemoryAsyncReader&) = delete;

  // Any SyncRead whose range covers position fails with hr and delivers nothing.
  void FailReadsAt(LONGLONG position, HRESULT hr = E_FAIL);
  // Reads and Length succeed again.
  void ClearFailures();
  // Length reports these instead of the data size (a file that claims more or less than it
  // holds); reads still see only the data.
  void ReportLength(LONGLONG total, LONGLONG available);
  void ReportLength(LONGLONG total) { ReportLength(total, total); }
  // Length fails with hr.
  void FailLength(HRESULT hr);

  ULONG RefCount() const { return refCount_.load(); }
  // Number of SyncRead calls so far, and the bytes they asked for.
  ULONG SyncReadCalls() const { return syncReadCalls_.load(); }
  ULONGLONG BytesRequested() const { return bytesRequested_.load(); }
  const std::vector<BYTE>& Data() const { return data_; }

  // IUnknown: IUnknown and IAsyncReader.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IAsyncReader. Only Length and SyncRead do real work; the sample-based calls give
  // E_NOTIMPL, the flush calls S_OK.
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  // S_OK when all lLength bytes were copied; S_FALSE when the data ends first (the bytes up to
  // the end are copied); E_POINTER, E_INVALIDARG for a null buffer or a negative position or
  // length; the injected failure where one applies.
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  ~CMemoryAsyncReader() = default;

  const std::vector<BYTE> data_;
  std::atomic<ULONG> refCount_{1};
  std::atomic<ULONG> syncReadCalls_{0};
  std::atomic<ULONGLONG> bytesRequested_{0};

  std::mutex optionsLock_;
  std::optional<LONGLONG> failPosition_;
  HRESULT failResult_ = E_FAIL;
  std::optional<LONGLONG> reportedTotal_;
  LONGLONG reportedAvailable_ = 0;
  HRESULT lengthResult_ = S_OK;
};
