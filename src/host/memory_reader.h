// An IAsyncReader over bytes in memory, so that tests feed their fixtures straight from a
// buffer. It answers as a file source does (S_FALSE for a read that runs past the end) and can
// imitate a failing or truncated source.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "host/async_reader_base.h"

class CMemoryAsyncReader final : public CAsyncReaderBase {
 public:
  // Starts with one reference, owned by the creator; the last Release deletes the object.
  explicit CMemoryAsyncReader(std::vector<BYTE> data);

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
  // A slow source: every SyncRead that starts at or past position waits until release is
  // signalled (the reader does not own the event).
  void HoldReadsFrom(LONGLONG position, HANDLE release);

  // Number of SyncRead calls so far, and the bytes they asked for.
  ULONG SyncReadCalls() const { return syncReadCalls.load(); }
  ULONGLONG BytesRequested() const { return bytesRequested.load(); }
  const std::vector<BYTE>& Data() const { return data; }

  // IAsyncReader.
  // S_OK when all lLength bytes were copied; S_FALSE when the data ends first (the bytes up to
  // the end are copied); E_POINTER, E_INVALIDARG for a null buffer or a negative position or
  // length; the injected failure where one applies.
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

 private:
  ~CMemoryAsyncReader() override = default;

  const std::vector<BYTE> data;
  std::atomic<ULONG> syncReadCalls{0};
  std::atomic<ULONGLONG> bytesRequested{0};

  std::mutex optionsLock;
  std::optional<LONGLONG> failPosition;
  HRESULT failResult = E_FAIL;
  std::optional<LONGLONG> reportedTotal;
  LONGLONG reportedAvailable = 0;
  HRESULT lengthResult = S_OK;
  std::optional<LONGLONG> holdPosition;
  HANDLE holdRelease = nullptr;
};
