// The byte source over the upstream pin's IAsyncReader: every byte the parser reads comes
// through SyncRead here.
#pragma once

#include <atomic>

#include "ebml/ifile.h"
#include "platform/com.h"
#include "platform/dshow.h"
#include "platform/sync.h"

class CAsyncFile : public iFile {
 public:
  CAsyncFile() = default;
  ~CAsyncFile();
  CAsyncFile(const CAsyncFile&) = delete;
  CAsyncFile& operator=(const CAsyncFile&) = delete;

  // Attaches the upstream reader, taking a reference, with the length it reports as the file
  // length and the position at 0. A previous upstream is released first. E_POINTER without an
  // upstream; a failure of IAsyncReader::Length is returned as is. Either way no upstream is
  // left attached on failure.
  HRESULT OpenSource(IAsyncReader* reader);
  // Releases the upstream; position and length back to 0.
  void CloseSource();
  // Asks the upstream for its length again: a file still being written grows while it plays.
  // True when it is now longer than before (the new length is then the file length).
  bool RefreshLength();

  // A full read advances the position by count. A short or failed read moves the position to
  // the end; it reports the bytes up to the end when the upstream delivered them (S_FALSE) and
  // 0 when the upstream failed.
  ULONG Read(BYTE* buffer, ULONG count) override;
  // Not locked: the parser asks for it while holding its own source lock.
  LONGLONG Length() override;
  // Positions at or past the end become the end. A position before the start is refused (-1,
  // position unchanged), as is an unknown origin.
  LONGLONG Seek(LONGLONG offset, DWORD origin) override;
  LONGLONG Tell() override;
  // SyncRead at position without fileLock: the upstream reader serves concurrent reads, and it
  // stays attached while anything reads (the source is closed only once streaming has ended).
  // The bytes up to the end for a read that runs past it; 0 for a failure.
  ULONG ReadAt(BYTE* buffer, ULONG count, LONGLONG position) override;

 protected:
  CCritSec fileLock;
  // Written under fileLock; atomic so that Length and Tell may read them without it.
  std::atomic<LONGLONG> filePosition{0};
  std::atomic<LONGLONG> fileLength{0};
  ComPtr<IAsyncReader> upstream;
  // The upstream for ReadAt, set and cleared with it under fileLock.
  std::atomic<IAsyncReader*> reader{nullptr};
};
