/*
 * Stacks an EBML input on a file over an in-memory reader, applying the length and failure options
 * before opening so that the opens already meet them, and closes in reverse order.
 */
#include "support/ebml_source.h"

#include <utility>

namespace vexa::test {

EbmlSource::EbmlSource(std::vector<uint8_t> bytes, const EbmlSourceOptions& options) {
  reader.Attach(new CMemoryAsyncReader(std::move(bytes)));
  if (options.reportedLength) reader->ReportLength(*options.reportedLength);
  if (options.failReadsAt) reader->FailReadsAt(*options.failReadsAt, options.failWith);
  opened = SUCCEEDED(file.OpenSource(reader.Get())) && input.OpenInput(&file, options.hooks);
}

EbmlSource::~EbmlSource() {
  input.CloseInput();
  file.CloseSource();
}

}  // namespace vexa::test
