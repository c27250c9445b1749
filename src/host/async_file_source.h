// AsyncFileSource: the file source of a graph. Its one output pin, "Output", offers the bytes
// of a file (or of a buffer) through IAsyncReader with a MEDIATYPE_Stream type, and connects
// the way a pull-mode source does: the downstream input pin asks the pin for IAsyncReader and
// reads at its own pace, so no allocator is agreed on this connection.
#pragma once

#include "platform/base_filter.h"
#include "platform/base_pin.h"
#include "platform/com.h"
#include "platform/dshow.h"

// {9252F6E8-54A6-4F51-8A02-FE926826F5E7}
DEFINE_GUID(CLSID_VexaAsyncFileSource, 0x9252F6E8, 0x54A6, 0x4F51, 0x8A, 0x02, 0xFE, 0x92, 0x68, 0x26, 0xF5,
            0xE7);

class AsyncFileSource : public CBaseFilter {
 public:
  // A source over the file at path (CFileAsyncReader). *created receives a reference the
  // caller owns; on failure it is NULL and the reader's error is returned.
  static HRESULT CreateFromFile(const char* path, AsyncFileSource** created);
  // A source over any reader (a CMemoryAsyncReader, for instance); it holds a reference.
  static ComPtr<AsyncFileSource> Create(IAsyncReader* reader);

  // The subtype of the offered type: MEDIASUBTYPE_NULL unless set (before connecting), as a
  // file source does when no check bytes matched.
  void SetSubtype(REFGUID subtype);

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  IPin* OutputPin();
  IAsyncReader* Reader() { return reader; }

 private:
  class OutputPinImpl;

  AsyncFileSource(IAsyncReader* reader, HRESULT* phr);
  ~AsyncFileSource() override;

  CCritSec stateLock;
  ComPtr<IAsyncReader> reader;
  GUID offeredSubtype = MEDIASUBTYPE_NULL;
  OutputPinImpl* pin = nullptr;
};
