/*
 * Serves IAsyncReader reads by copying from a byte vector fixed at construction. Injected failures
 * and reported lengths are set under optionsLock_, which SyncRead and Length also take, so a test
 * can change them while another thread reads. The bytes themselves never change and are copied
 * without a lock.
 */
#include "host/memory_reader.h"

#include <algorithm>
#include <cstring>

CMemoryAsyncReader::CMemoryAsyncReader(std::vector<BYTE> data) : data_(std::move(data)) {}

void CMemoryAsyncReader::FailReadsAt(LONGLONG position, HRESULT hr) {
  std::lock_guard<std::mutex> lock(optionsLock_);
  failPosition_ = position;
  failResult_ = hr;
}

// A total given to ReportLength stays in force; just the failures are dropped.
void CMemoryAsyncReader::ClearFailures() {
  std::lock_guard<std::mutex> lock(optionsLock_);
  failPosition_.reset();
  lengthResult_ = S_OK;
}

void CMemoryAsyncReader::ReportLength(LONGLONG total, LONGLONG available) {
  std::lock_guard<std::mutex> lock(optionsLock_);
  reportedTotal_ = total;
  reportedAvailable_ = available;
}

void CMemoryAsyncReader::FailLength(HRESULT hr) {
  std::lock_guard<std::mutex> lock(optionsLock_);
  lengthResult_ = hr;
}

STDMETHODIMP CMemoryAsyncReader::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
    *ppv = static_cast<IAsyncReader*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMemoryAsyncReader::AddRef() { return ++refCount_; }

STDMETHODIMP_(ULONG) CMemoryAsyncReader::Release() {
  // The count is kept in a local because no member may be touched after delete this.
  const ULONG count = --refCount_;
  if (count == 0) delete this;
  return count;
}

STDMETHODIMP CMemoryAsyncReader::RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*,
                                                  IMemAllocator** ppActual) {
  if (ppActual != nullptr) *ppActual = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMemoryAsyncReader::Request(IMediaSample*, DWORD_PTR) { return E_NOTIMPL; }

STDMETHODIMP CMemoryAsyncReader::WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (ppSample != nullptr) *ppSample = nullptr;
  if (pdwUser != nullptr) *pdwUser = 0;
  return E_NOTIMPL;
}

STDMETHODIMP CMemoryAsyncReader::SyncReadAligned(IMediaSample*) { return E_NOTIMPL; }

STDMETHODIMP CMemoryAsyncReader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  // Every call counts, even one with bad arguments. The byte count takes the length asked for once
  // the arguments pass, including reads that then fail by injection or run short.
  ++syncReadCalls_;
  if (pBuffer == nullptr) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  bytesRequested_ += static_cast<ULONGLONG>(lLength);
  {
    std::lock_guard<std::mutex> lock(optionsLock_);
    // Subtracting avoids overflow in llPosition + lLength. With a failure at 100, a read of 4
    // bytes at 96 passes (100 - 96 is not below 4), while 5 bytes fail. An empty read covers
    // nothing.
    if (failPosition_ && *failPosition_ >= llPosition && *failPosition_ - llPosition < lLength)
      return failResult_;
  }
  const LONGLONG size = static_cast<LONGLONG>(data_.size());
  const LONGLONG available = llPosition < size ? size - llPosition : 0;
  const LONGLONG copied = std::min<LONGLONG>(available, lLength);
  if (copied > 0) std::memcpy(pBuffer, data_.data() + llPosition, static_cast<size_t>(copied));
  // With 10 bytes of data, a read of 4 at 8 copies 2 and gives S_FALSE. An empty read gives S_OK
  // even past the end.
  return copied == lLength ? S_OK : S_FALSE;
}

STDMETHODIMP CMemoryAsyncReader::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (pTotal == nullptr || pAvailable == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(optionsLock_);
  if (FAILED(lengthResult_)) return lengthResult_;
  *pTotal = reportedTotal_ ? *reportedTotal_ : static_cast<LONGLONG>(data_.size());
  *pAvailable = reportedTotal_ ? reportedAvailable_ : static_cast<LONGLONG>(data_.size());
  return S_OK;
}

STDMETHODIMP CMemoryAsyncReader::BeginFlush() { return S_OK; }

STDMETHODIMP CMemoryAsyncReader::EndFlush() { return S_OK; }
