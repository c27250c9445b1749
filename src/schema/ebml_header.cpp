/*
 * Sets up the EBML header record with the format's defaults and loads a file's header over them.
 * The constructor gives each field a value and matching size bytes but no position, so a field the
 * file leaves out keeps its default. ReadEbmlHeader opens the input, checks the first element's ID
 * and then loads its children through the layout.
 */
#include "schema/ebml_header.h"

#include <cstring>

#include "schema/element_table.h"

namespace {

namespace ids = matroska_ids;

// The field at the element's default, its size bytes giving the default's size (one byte for
// each integer, which all fit one).
UIntElement UIntAtDefault(uint32_t id, uint64_t value) {
  UIntElement element(id, value);
  element.header.sizeBytes[0] = 0x80 | 1;
  return element;
}

StringElement StringAtDefault(uint32_t id, const char* value) {
  StringElement element(id, value);
  // The length sits in the low seven bits under the marker bit: the 8 characters of "matroska"
  // give 0x88. This one-byte form holds for at most 126 characters, since 0xFF means unknown size.
  element.header.sizeBytes[0] = static_cast<uint8_t>(0x80 | std::strlen(value));
  return element;
}

}  // namespace

EBML::EBML()
    : MasterElement(kId),
      EBMLVersion(UIntAtDefault(ids::kEbmlVersion, UIntDefaultOf(ids::kEbmlVersion))),
      EBMLReadVersion(UIntAtDefault(ids::kEbmlReadVersion, UIntDefaultOf(ids::kEbmlReadVersion))),
      EBMLMaxIDLength(UIntAtDefault(ids::kEbmlMaxIdLength, UIntDefaultOf(ids::kEbmlMaxIdLength))),
      EBMLMaxSizeLength(UIntAtDefault(ids::kEbmlMaxSizeLength, UIntDefaultOf(ids::kEbmlMaxSizeLength))),
      DocTypeVersion(UIntAtDefault(ids::kDocTypeVersion, UIntDefaultOf(ids::kDocTypeVersion))),
      DocTypeReadVersion(UIntAtDefault(ids::kDocTypeReadVersion, UIntDefaultOf(ids::kDocTypeReadVersion))),
      DocType(StringAtDefault(ids::kDocType, StringDefaultOf(ids::kDocType))) {}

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
  // Load gets no separate element header, so the one already read must be in the record before the
  // call.
  header.header = first;
  return Load(header, input);
}
