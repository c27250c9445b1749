/*
 * Presets a header record with the format's defaults and fills it from the start of a file.
 * ReadEbmlHeader opens the input and checks the first element's ID before it loads anything.
 * Fields missing from the file keep their preset values.
 */
#include "schema/ebml_header.h"

namespace {

template <class Element>
Element WithDefaultSize(Element element, uint8_t size) {
  // The top bit marks a one-byte size, so 1 becomes 0x81 and 8 becomes 0x88.
  element.header.sizeBytes[0] = static_cast<uint8_t>(0x80 | size);  // one-byte size
  return element;
}

}  // namespace

EBML::EBML()
    : MasterElement(kId),
      EBMLVersion(WithDefaultSize(UIntElement(0x4286, 1), 1)),
      EBMLReadVersion(WithDefaultSize(UIntElement(0x42F7, 1), 1)),
      EBMLMaxIDLength(WithDefaultSize(UIntElement(0x42F2, 4), 1)),
      EBMLMaxSizeLength(WithDefaultSize(UIntElement(0x42F3, 8), 1)),
      DocTypeVersion(WithDefaultSize(UIntElement(0x4287, 2), 1)),
      DocTypeReadVersion(WithDefaultSize(UIntElement(0x4285, 2), 1)),
      DocType(WithDefaultSize(StringElement(0x4282, "matroska"), 8)) {}

const MasterLayout& EBML::Layout() {
  static const MasterLayout layout = MasterLayout::For<EBML>({
      Field<&EBML::EBMLVersion>(),
      Field<&EBML::EBMLReadVersion>(),
      Field<&EBML::EBMLMaxIDLength>(),
      Field<&EBML::EBMLMaxSizeLength>(),
      Field<&EBML::DocTypeVersion>(),
      Field<&EBML::DocTypeReadVersion>(),
      Field<&EBML::DocType>(),
  });
  return layout;
}

bool ReadEbmlHeader(iFile* source, const LockHooks* hooks, EbmlInput& input, EBML& header) {
  if (!input.OpenInput(source, hooks)) return false;
  ElementHeader first;
  if (!input.ReadHeader(first)) return false;
  if (first.IdNumber() != EBML::kId) return false;
  // ReadHeader has already consumed these bytes, so the record must receive them before Load reads
  // its content.
  header.header = first;
  return Load(header, input);
}
