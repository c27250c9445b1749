/*
 * Serves byte reads from an upstream IAsyncReader, either at a tracked position (Read, Seek, Tell)
 * or at an explicit one (ReadAt). Read goes through ReadAt and then moves the position, holding
 * fileLock throughout, while ReadAt takes no lock and reaches the source through an atomic raw
 * pointer. The reference in upstream keeps that pointer valid, so the two are set and cleared
 * together.
 */
#include "demux/async_file.h"

#include <limits>

CAsyncFile::~CAsyncFile() { CloseSource(); }

HRESULT CAsyncFile::OpenSource(IAsyncReader* reader) {
  CAutoLock lock(&fileLock);
  filePosition = 0;
  fileLength = 0;
  // The raw pointer goes first, before the reference behind it is released.
  this->reader = nullptr;
  upstream = nullptr;
  if (reader == nullptr) return E_POINTER;
  LONGLONG total = 0;
  LONGLONG available = 0;
  const HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  // A negative length is no file at all.
  fileLength = total > 0 ? total : 0;
  upstream = reader;
  this->reader = reader;
  return S_OK;
}

bool CAsyncFile::RefreshLength() {
  CAutoLock lock(&fileLock);
  if (upstream == nullptr) return false;
  LONGLONG total = 0;
  LONGLONG available = 0;
  // A failed query or a shorter length changes nothing, so the position stays within fileLength.
  if (FAILED(upstream->Length(&total, &available)) || total <= fileLength) return false;
  fileLength = total;
  return true;
}

void CAsyncFile::CloseSource() {
  CAutoLock lock(&fileLock);
  filePosition = 0;
  fileLength = 0;
  reader = nullptr;
  upstream = nullptr;
}

ULONG CAsyncFile::Read(BYTE* buffer, ULONG count) {
  CAutoLock lock(&fileLock);
  const LONGLONG position = filePosition;
  const LONGLONG length = fileLength;
  const ULONG read = ReadAt(buffer, count, position);
  if (read == count) {
    // Clamped because a file that has grown can deliver bytes past the length last stored.
    filePosition = position + count < length ? position + count : length;
  } else {
    filePosition = length;
  }
  return read;
}

ULONG CAsyncFile::ReadAt(BYTE* buffer, ULONG count, LONGLONG position) {
  IAsyncReader* source = reader;
  const LONGLONG length = fileLength;
  // SyncRead takes a signed LONG, so a larger count would turn negative in the cast.
  if (source == nullptr || position < 0 || count > static_cast<ULONG>(std::numeric_limits<LONG>::max()))
    return 0;
  const HRESULT hr = source->SyncRead(position, static_cast<LONG>(count), buffer);
  if (hr == S_OK) return count;
  // With length 100, a read of 20 at 90 that gives S_FALSE returns 10; a short read that does not
  // reach the end returns 0.
  const LONGLONG rest = length - position;
  if (hr == S_FALSE && rest >= 0 && rest <= static_cast<LONGLONG>(count)) return static_cast<ULONG>(rest);
  return 0;
}

LONGLONG CAsyncFile::Length() { return fileLength; }

LONGLONG CAsyncFile::Seek(LONGLONG offset, DWORD origin) {
  CAutoLock lock(&fileLock);
  LONGLONG target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      // The position is never negative, so only a forward move can overflow.
      if (offset > 0 && filePosition > std::numeric_limits<LONGLONG>::max() - offset) return -1;
      target = filePosition + offset;
      break;
    case 2:
      filePosition = fileLength.load();
      return 0;
    default:
      return -1;
  }
  if (target < 0) return -1;
  // With length 100 and position 40, a move of 80 forward lands on 100 and still returns 0, the
  // success code rather than the new position.
  filePosition = target < fileLength ? target : fileLength.load();
  return 0;
}

LONGLONG CAsyncFile::Tell() { return filePosition; }
