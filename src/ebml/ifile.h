// The byte source every parse reads through: a read-only seek-and-read file with 64-bit
// positions. CAsyncFile implements it over the upstream IAsyncReader; EbmlInput only ever
// sees this interface.
#pragma once

#include "platform/win32.h"

class iFile {
 public:
  // Reads up to count bytes at the current position; returns the count delivered, which is
  // short (possibly 0) at the end of the file or on a failing source.
  virtual ULONG Read(BYTE* buffer, ULONG count) = 0;
  virtual LONGLONG Length() = 0;
  // origin 0 from the start, 1 from the current position, 2 to the end. 0 on success; -1 (all
  // bits set) on failure.
  virtual LONGLONG Seek(LONGLONG offset, DWORD origin) = 0;
  virtual LONGLONG Tell() = 0;
  // Reads up to count bytes at an absolute position without moving the current position, so
  // that any thread may call it while others read: frame bytes come this way. Returns the count
  // delivered, short at the end of the file and 0 on a failing source.
  virtual ULONG ReadAt(BYTE* buffer, ULONG count, LONGLONG position) = 0;

 protected:
  // Not deleted through this interface: the owner holds the concrete object.
  ~iFile() = default;
};
