// The EBML header record at the start of every file, and the read that opens a file with it.
#pragma once

#include <cstdint>

#include "ebml/ebml_input.h"
#include "ebml/master_loader.h"
#include "schema/element_ids.h"

// Unlike every other record, the EBML header's fields start at the format's own defaults; each
// defaulted field's size bytes give the size of its default (1 byte, or 8 for "matroska"), so a
// field that was not in the file reads as if it had been written with its default.
struct EBML : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kEbml;
  EBML();
  static const MasterLayout& Layout();
  bool operator==(const EBML&) const = default;

  UIntElement EBMLVersion;
  UIntElement EBMLReadVersion;
  UIntElement EBMLMaxIDLength;    // stored only: IDs are limited to 4 bytes whatever it says
  UIntElement EBMLMaxSizeLength;  // stored only: sizes are limited to 8 bytes whatever it says
  UIntElement DocTypeVersion;
  UIntElement DocTypeReadVersion;
  StringElement DocType;
};

// Opens input on source and loads the EBML header that must be the file's first element. The
// cursor is left at the element after it.
bool ReadEbmlHeader(iFile* source, const LockHooks* hooks, EbmlInput& input, EBML& header);
