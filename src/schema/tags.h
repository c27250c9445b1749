// Tags: each Tag with its Targets and its tree of simple tags, held flattened. Every SimpleTag
// of a Tag, at any depth, sits in the Tag's one list in post-order (a simple tag after all of
// its descendants), with its depth telling the levels apart.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"
#include "schema/element_ids.h"

struct SimpleTag;

// The list a SimpleTag's nested simple tags are appended to while its Tag loads. Not owned and
// not part of the record's value: a copy starts unlinked, so no stored record points into
// another record, and comparisons ignore it.
class SimpleTagListRef {
 public:
  SimpleTagListRef(std::vector<SimpleTag>* list = nullptr) : list(list) {}
  SimpleTagListRef(const SimpleTagListRef&) {}
  SimpleTagListRef& operator=(const SimpleTagListRef&) {
    list = nullptr;
    return *this;
  }
  std::vector<SimpleTag>* Get() const { return list; }
  bool operator==(const SimpleTagListRef&) const { return true; }

 private:
  std::vector<SimpleTag>* list = nullptr;
};

struct SimpleTag : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kSimpleTag;
  explicit SimpleTag(std::vector<SimpleTag>* list = nullptr, int32_t level = 0)
      : MasterElement(kId), tagList(list), depth(level) {}
  static const MasterLayout& Layout();
  bool operator==(const SimpleTag&) const = default;

  StringElement TagName{matroska_ids::kTagName};
  StringElement TagLanguage{matroska_ids::kTagLanguage};
  UIntElement TagDefault{matroska_ids::kTagDefault};
  StringElement TagString{matroska_ids::kTagString};
  BinaryElement TagBinary{matroska_ids::kTagBinary};
  SimpleTagListRef tagList;
  int32_t depth;  // 0 directly inside a Tag, one more per level of nesting
};

// TargetTypeValue reads 0 when absent. Each UID is held once: the last one read.
struct Targets : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kTargets;
  Targets() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Targets&) const = default;

  UIntElement TargetTypeValue{matroska_ids::kTargetTypeValue};
  StringElement TargetType{matroska_ids::kTargetType};
  UIntElement TagTrackUID{matroska_ids::kTagTrackUid};
  UIntElement TagEditionUID{matroska_ids::kTagEditionUid};
  UIntElement TagChapterUID{matroska_ids::kTagChapterUid};
  UIntElement TagAttachmentUID{matroska_ids::kTagAttachmentUid};
};

struct Tag : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kTag;
  Tag() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Tag&) const = default;

  Targets targets;
  std::vector<SimpleTag> simpleTags;  // flattened, post-order
};

struct Tags : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kTags;
  Tags() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Tags&) const = default;

  VoidElement Crc32{matroska_ids::kCrc32};
  std::vector<Tag> tags;
};
