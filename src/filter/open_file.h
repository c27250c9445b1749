// The file the splitter has open, for a program of the same build that shows what the file
// holds (the vexa tool): it reads the splitter's records instead of opening and parsing the file
// a second time. The records are only read, and only while the filter does not stream.
#pragma once

#include "demux/matroska_file.h"
#include "platform/dshow.h"

class splitter;

// {C53AC7FD-5771-4959-A5C1-35EEE54DBD06}
DEFINE_GUID(IID_IVexaOpenFile, 0xC53AC7FD, 0x5771, 0x4959, 0xA5, 0xC1, 0x35, 0xEE, 0xE5, 0x4D, 0xBD, 0x06);

struct IVexaOpenFile : public IUnknown {
  // The open file, or none while the input is not connected.
  virtual const MatroskaFile* STDMETHODCALLTYPE OpenFile() = 0;
  // The byte source's length.
  virtual ULONGLONG STDMETHODCALLTYPE FileLength() = 0;

 protected:
  ~IVexaOpenFile() = default;
};

// The filter's IVexaOpenFile, one identity with it.
class COpenFileView final : public IVexaOpenFile {
 public:
  explicit COpenFileView(splitter& owner) : filter(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  const MatroskaFile* STDMETHODCALLTYPE OpenFile() override;
  ULONGLONG STDMETHODCALLTYPE FileLength() override;

 private:
  splitter& filter;
};
