#include "file_source.h"

#include <cstdio>
#include <cstring>

FileSource::~FileSource() {
  input_.CloseInput();
  file_.CloseSource();
}

bool FileSource::Open(const std::string& path, std::string& error, HRESULT* result) {
  int errorNumber = 0;
  CFileAsyncReader* reader = nullptr;
  HRESULT hr = CFileAsyncReader::Open(path.c_str(), &reader, &errorNumber);
  if (result != nullptr) *result = hr;
  if (FAILED(hr)) {
    error = errorNumber != 0 ? std::strerror(errorNumber) : "cannot open";
    return false;
  }
  reader_.Attach(reader);
  hr = file_.OpenSource(reader_.Get());
  if (result != nullptr) *result = hr;
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "cannot read its length (0x%08X)", static_cast<unsigned>(hr));
    error = text;
    return false;
  }
  if (!input_.OpenInput(&file_)) {
    if (result != nullptr) *result = E_OUTOFMEMORY;
    error = "out of memory";
    return false;
  }
  return true;
}
