// Chapters: editions, their chapter atoms and the atoms' display strings. Only the atoms held
// directly by an edition are kept; nested atoms are skipped with their content.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"
#include "schema/element_ids.h"
#include "schema/element_table.h"

struct ChapterDisplay : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kChapterDisplay;
  ChapterDisplay() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ChapterDisplay&) const = default;
  // The language of a display whose ChapLanguage is absent or empty: "eng".
  static constexpr const char* kDefaultLanguage = StringDefaultOf(matroska_ids::kChapLanguage);

  StringElement ChapString{matroska_ids::kChapString};      // UTF-8 as stored
  StringElement ChapLanguage{matroska_ids::kChapLanguage};  // ISO 639-2; empty when absent (meaning kDefaultLanguage)
  StringElement ChapLanguageIETF{matroska_ids::kChapLanguageBcp47};  // BCP 47; the language when present
  StringElement ChapCountry{matroska_ids::kChapCountry};
};

struct ChapterAtom : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kChapterAtom;
  ChapterAtom() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const ChapterAtom&) const = default;

  UIntElement ChapterUID{matroska_ids::kChapterUid};
  UIntElement ChapterTimeStart{matroska_ids::kChapterTimeStart};  // nanoseconds
  UIntElement ChapterTimeEnd{matroska_ids::kChapterTimeEnd};    // nanoseconds; 0 when absent
  UIntElement ChapterFlagHidden{matroska_ids::kChapterFlagHidden};
  UIntElement ChapterFlagEnabled{matroska_ids::kChapterFlagEnabled};  // 0 when absent
  BinaryElement ChapterSegmentUID{matroska_ids::kChapterSegmentUid};
  BinaryElement ChapterSegmentEditionUID{matroska_ids::kChapterSegmentEditionUid};
  std::vector<ChapterDisplay> displays;
};

struct EditionEntry : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kEditionEntry;
  EditionEntry() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const EditionEntry&) const = default;

  UIntElement EditionUID{matroska_ids::kEditionUid};
  UIntElement EditionFlagHidden{matroska_ids::kEditionFlagHidden};
  UIntElement EditionFlagDefault{matroska_ids::kEditionFlagDefault};
  UIntElement EditionFlagOrdered{matroska_ids::kEditionFlagOrdered};
  std::vector<ChapterAtom> atoms;
};

struct Chapters : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kChapters;
  Chapters() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Chapters&) const = default;

  std::vector<EditionEntry> editions;
};
