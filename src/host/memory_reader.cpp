#include "host/memory_reader.h"

#include <algorithm>
#include <cstring>

CMemoryAsyncReader::CMemoryAsyncReader(std::vector<BYTE> data) : data_(std::move(data)) {}

void CMemoryAsyncReader::FailReadsAt(LONGLONG position, HRESULT hr) {
  std::lock_guard<std::mutex> lock(optionsLock_);
  failPosition_ = position;
  failResult_ = hr;
}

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

STDMETHODIMP CMemoryAsyncReader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  ++syncReadCalls_;
  if (pBuffer == nullptr) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  bytesRequested_ += static_cast<ULONGLONG>(lLength);
  {
    std::lock_guard<std::mutex> lock(optionsLock_);
    if (failPosition_ && *failPosition_ >= llPosition && *failPosition_ - llPosition < lLength)
      return failResult_;
  }
  const LONGLONG size = static_cast<LONGLONG>(data_.size());
  const LONGLONG available = llPosition < size ? size - llPosition : 0;
  const LONGLONG copied = std::min<LONGLONG>(available, lLength);
  if (copied > 0) std::memcpy(pBuffer, data_.data() + llPosition, static_cast<size_t>(copied));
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

