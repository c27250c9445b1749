/*
 * Stacks an EBML input on a file on a memory reader; the reader's length and faults are set before
 * the opens, which therefore meet them too.
 */
#include "support/ebml_source.h"

#include <utility>

namespace vexa::test {

EbmlSource::EbmlSource(std::vector<uint8_t> bytes, const EbmlSourceOptions& options) {
  reader_.Attach(new CMemoryAsyncReader(std::move(bytes)));
  if (options.reportedLength) reader_->ReportLength(*options.reportedLength);
  if (options.failReadsAt) reader_->FailReadsAt(*options.failReadsAt, options.failWith);
  opened_ = SUCCEEDED(file_.OpenSource(reader_.Get())) && input_.OpenInput(&file_, options.hooks);
}

EbmlSource::~EbmlSource() {
  input_.CloseInput();
  file_.CloseSource();
}

}  // namespace vexa::test
