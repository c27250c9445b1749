// The reading chain the commands share: a file on disk behind CFileAsyncReader, the byte source
// over it and the EBML input over that, as the splitter reads a file its source hands over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "demux/async_file.h"
#include "graph_failure.h"
#include "ebml/ebml_input.h"
#include "host/file_reader.h"
#include "platform/com.h"

class FileSource {
 public:
  FileSource() = default;
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // The failure, when there is one: "cannot open the file", the HRESULT of the step that failed
  // and the reason in a few words ("No such file or directory").
  std::optional<GraphFailure> Open(const std::string& path);

  EbmlInput& Input() { return input; }
  iFile* File() { return &file; }
  uint64_t Length() { return input.Length(); }

 private:
  ComPtr<CFileAsyncReader> fileReader;
  CAsyncFile file;
  EbmlInput input;
};
