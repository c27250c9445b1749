// An IAsyncReader over a file on disk: the upstream byte supplier that the tests and the `vexa`
// tool connect to the splitter, as a file source filter's output pin would on Windows.
#pragma once

#include "host/async_reader_base.h"

// Maps an errno value to the HRESULT a Win32 file call would give for the same failure:
// HRESULT_FROM_WIN32 of the matching Win32 code where there is one, E_OUTOFMEMORY and
// E_INVALIDARG for their cases, E_FAIL for everything else.
HRESULT HResultFromErrno(int error);

// Reads with pread, so any number of threads may call SyncRead at once. Only what a pull-mode
// consumer asks of a file source is served: Length and SyncRead. The sample-based calls
// (RequestAllocator, Request, WaitForNext, SyncReadAligned) give E_NOTIMPL; BeginFlush and
// EndFlush have nothing to cancel and give S_OK.
class CFileAsyncReader final : public CAsyncReaderBase {
 public:
  // Opens path read-only. On success *opened holds the one reference the caller owns; on
  // failure it is null, the result is HResultFromErrno of the cause and, when errorNumber is given,
  // the errno value is stored there (EISDIR for a directory, ESPIPE for anything that cannot be
  // read at an offset, such as a pipe).
  static HRESULT Open(const char* path, CFileAsyncReader** opened, int* errorNumber = nullptr);

  // IAsyncReader.
  // S_OK when all lLength bytes were read; S_FALSE when the file ends first (the bytes up to
  // the end are in the buffer; a read that starts at or past the end delivers none);
  // E_POINTER, E_INVALIDARG for a null buffer or a negative position or length; the mapped
  // errno for a failing read.
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  // The file's current size, as both the total and the available length: all of a file on
  // disk is available.
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

 private:
  CFileAsyncReader(int fd, bool regularFile, LONGLONG deviceSize);
  ~CFileAsyncReader() override;

  int fd;
  bool regularFile;     // size asked again at every Length, as the file may grow
  LONGLONG deviceSize;  // a block device's size, measured once at open
};
