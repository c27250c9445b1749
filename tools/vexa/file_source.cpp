/*
 * Builds the chain from the bottom up, reader, byte source, then EBML input, and stops at the
 * first step that fails; teardown runs the other way, because the input was opened on the source.
 */
#include "file_source.h"

#include <cstdio>
#include <cstring>

FileSource::~FileSource() {
  input.CloseInput();
  file.CloseSource();
}

std::optional<GraphFailure> FileSource::Open(const std::string& path) {
  constexpr const char* kWhat = "cannot open the file";
  int errorNumber = 0;
  CFileAsyncReader* reader = nullptr;
  HRESULT hr = CFileAsyncReader::Open(path.c_str(), &reader, &errorNumber);
  // The reader may fail without setting an errno, so strerror is asked only for a non-zero one.
  if (FAILED(hr)) return GraphFailure{kWhat, hr, errorNumber != 0 ? std::strerror(errorNumber) : "cannot open"};
  fileReader.Attach(reader);
  hr = file.OpenSource(fileReader.Get());
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "cannot read its length (0x%08X)", static_cast<unsigned>(hr));
    return GraphFailure{kWhat, hr, text};
  }
  if (!input.OpenInput(&file)) return GraphFailure{kWhat, E_OUTOFMEMORY, "out of memory"};
  return std::nullopt;
}
