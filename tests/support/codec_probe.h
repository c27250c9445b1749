// Real files for the codec tests: files made by ffmpeg once per run, what ffprobe reports of
// their streams (sizes, rates, channels, set-up bytes) and packets (sizes, keys, MD5s), the
// CodecIDs mkvinfo reads, and the splitter connected straight to a file's bytes without a
// graph, so that each output pin's media type can be checked on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter/output_pin.h"
#include "filter/splitter.h"
#include "platform/com.h"
#include "support/ffprobe.h"

namespace vexa::test {

// A file made as MakeFfmpegFile (support/process.h) makes one, but through mkvmerge: ffmpeg
// writes an elementary stream named elementary (its extension tells mkvmerge the format), which
// mkvmerge then puts into name.
std::string MakeRemuxedFile(const std::string& name, const std::string& arguments,
                            const std::string& elementary);



// A file of one video track without CodecPrivate (as a start-code stream is muxed) whose
// frames are the packets' bytes with their key flags, 40 ms apart.
std::vector<uint8_t> MakeStartCodeFile(const std::string& codecId, uint64_t width, uint64_t height,
                                       const std::vector<ProbePacket>& packets);

// The Codec ID of every track, in track order, as mkvinfo reads it.
std::vector<std::string> MkvinfoCodecIds(const std::string& path);

// The splitter created in process, its input fed from a file or from bytes by ConnectSource,
// as the input pin's connection does.
class SplitterOnFile {
 public:
  SplitterOnFile();
  ~SplitterOnFile();
  SplitterOnFile(const SplitterOnFile&) = delete;
  SplitterOnFile& operator=(const SplitterOnFile&) = delete;

  HRESULT Connect(const std::string& path);
  HRESULT Connect(const std::vector<uint8_t>& bytes);

  splitter& Filter() { return *filter; }
  IBaseFilter* BaseFilter() { return filter; }
  int PinCount() { return filter->OutputCount(); }
  CSplitterOutputPin& Pin(int i) { return *filter->OutputAt(i); }
  // The pin's name as UTF-8.
  std::string PinName(int i);
  // The type the pin offers first (its GetMediaType at position 0).
  HRESULT OfferedType(int i, CMediaType* mediaType);

 private:
  ComPtr<IBaseFilter> ref;
  splitter* filter = nullptr;
};

// Whether needle occurs as a contiguous run in haystack.
bool ContainsRun(const uint8_t* haystack, size_t size, const std::vector<uint8_t>& needle);

}  // namespace vexa::test
