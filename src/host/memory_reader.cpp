/*
 * Serves reads from a byte vector that never changes, with faults and delays that can be switched
 * on while it is in use. The setters only store options under optionsLock; SyncRead and Length
 * consult them on each call, so a change counts from the next call that looks.
 */
#include "host/memory_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/thread.h"

CMemoryAsyncReader::CMemoryAsyncReader(std::vector<BYTE> data) : data(std::move(data)) {}

void CMemoryAsyncReader::FailReadsAt(LONGLONG position, HRESULT hr) {
  std::lock_guard<std::mutex> lock(optionsLock);
  failPosition = position;
  failResult = hr;
}

// A length set by ReportLength and a hold set by HoldReadsFrom stay in force.
void CMemoryAsyncReader::ClearFailures() {
  std::lock_guard<std::mutex> lock(optionsLock);
  failPosition.reset();
  lengthResult = S_OK;
}

void CMemoryAsyncReader::ReportLength(LONGLONG total, LONGLONG available) {
  std::lock_guard<std::mutex> lock(optionsLock);
  reportedTotal = total;
  reportedAvailable = available;
}

void CMemoryAsyncReader::FailLength(HRESULT hr) {
  std::lock_guard<std::mutex> lock(optionsLock);
  lengthResult = hr;
}

void CMemoryAsyncReader::HoldReadsFrom(LONGLONG position, HANDLE release) {
  std::lock_guard<std::mutex> lock(optionsLock);
  holdPosition = position;
  holdRelease = release;
}

STDMETHODIMP CMemoryAsyncReader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  ++syncReadCalls;
  if (pBuffer == nullptr) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  bytesRequested += static_cast<ULONGLONG>(lLength);
  HANDLE hold = nullptr;
  {
    std::lock_guard<std::mutex> lock(optionsLock);
    // Subtracting avoids the overflow that llPosition + lLength could cause. With a failure at
    // 100, a read of 10 bytes at 95 fails (5 < 10), while one at 90 ends just before it and passes
    // (10 < 10 is false). A read of zero bytes never fails here.
    if (failPosition && *failPosition >= llPosition && *failPosition - llPosition < lLength)
      return failResult;
    if (holdPosition && llPosition >= *holdPosition) hold = holdRelease;
  }
  // Waits after optionsLock is released, so other threads can still read or change options
  // meanwhile.
  if (hold != nullptr) WaitForSingleObject(hold, INFINITE);
  const LONGLONG size = static_cast<LONGLONG>(data.size());
  const LONGLONG available = llPosition < size ? size - llPosition : 0;
  const LONGLONG copied = std::min<LONGLONG>(available, lLength);
  if (copied > 0) std::memcpy(pBuffer, data.data() + llPosition, static_cast<size_t>(copied));
  return copied == lLength ? S_OK : S_FALSE;
}

STDMETHODIMP CMemoryAsyncReader::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (pTotal == nullptr || pAvailable == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(optionsLock);
  if (FAILED(lengthResult)) return lengthResult;
  *pTotal = reportedTotal ? *reportedTotal : static_cast<LONGLONG>(data.size());
  *pAvailable = reportedTotal ? reportedAvailable : static_cast<LONGLONG>(data.size());
  return S_OK;
}

