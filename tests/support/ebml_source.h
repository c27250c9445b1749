// Bytes ready to read: a CMemoryAsyncReader over them, a CAsyncFile over that, an EbmlInput
// over that, all opened.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "demux/async_file.h"
#include "ebml/ebml_input.h"
#include "host/memory_reader.h"

namespace vexa::test {

struct EbmlSourceOptions {
  std::optional<LONGLONG> reportedLength;  // what Length reports instead of the size
  std::optional<LONGLONG> failReadsAt;     // reads covering this position fail
  HRESULT failWith = E_FAIL;
  const LockHooks* hooks = nullptr;
};

class EbmlSource {
 public:
  explicit EbmlSource(std::vector<uint8_t> bytes, const EbmlSourceOptions& options = {});
  ~EbmlSource();
  EbmlSource(const EbmlSource&) = delete;
  EbmlSource& operator=(const EbmlSource&) = delete;

  EbmlInput& Input() { return input; }
  CAsyncFile& File() { return file; }
  CMemoryAsyncReader& Reader() { return *reader; }
  // Both opens succeeded (they do unless the options make them fail).
  bool Opened() const { return opened; }

 private:
  ComPtr<CMemoryAsyncReader> reader;
  CAsyncFile file;
  EbmlInput input;
  bool opened = false;
};

}  // namespace vexa::test
