// Chapters: editions, their chapter atoms and the atoms' display strings. Only the atoms held
// directly by an edition are kept; nested atoms are skipped with their content.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"

struct ChapterDisplay : MasterElement {
  static constexpr uint32_t kId = 0x80;
  ChapterDisplay() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ChapterDisplay&) const = default;

  StringElement ChapString{0x85};      // UTF-8 as stored
  StringElement ChapLanguage{0x437C};  // empty when absent
  StringElement ChapCountry{0x437E};
};

struct ChapterAtom : MasterElement {
  static constexpr uint32_t kId = 0xB6;
  ChapterAtom() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ChapterAtom&) const = default;

  UIntElement ChapterUID{0x73C4};
  UIntElement ChapterTimeStart{0x91};  // nanoseconds
  UIntElement ChapterTimeEnd{0x92};    // nanoseconds; 0 when absent
  UIntElement ChapterFlagHidden{0x98};
  UIntElement ChapterFlagEnabled{0x4598};  // 0 when absent
  BinaryElement ChapterSegmentUID{0x6E67};
  BinaryElement ChapterSegmentEditionUID{0x6EBC};
  std::vector<ChapterDisplay> displays;
};

struct EditionEntry : MasterElement {
  static constexpr uint32_t kId = 0x45B9;
  EditionEntry() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const EditionEntry&) const = default;

  UIntElement EditionUID{0x45BC};
  UIntElement EditionFlagHidden{0x45BD};
  UIntElement EditionFlagDefault{0x45DB};
  UIntElement EditionFlagOrdered{0x45DD};
  std::vector<ChapterAtom> atoms;
};

struct Chapters : MasterElement {
  static constexpr uint32_t kId = 0x1043A770;
  Chapters() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Chapters&) const = default;

  std::vector<EditionEntry> editions;
};
