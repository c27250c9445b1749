// Tags: each Tag with its Targets and its tree of simple tags, held flattened. Every SimpleTag
// of a Tag, at any depth, sits in the Tag's one list in post-order (a simple tag after all of
// its descendants), with its depth telling the levels apart.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"

struct SimpleTag;

// The list a SimpleTag's nested simple tags are appended to while its Tag loads. Not owned and
// not part of the record's value: a copy starts unlinked, so no stored record points into
// another record, and comparisons ignore it.
class SimpleTagListRef {
 public:
  SimpleTagListRef(std::vector<SimpleTag>* list = nullptr) : list_(list) {}
  SimpleTagListRef(const SimpleTagListRef&) {}
  SimpleTagListRef& operator=(const SimpleTagListRef&) {
    list_ = nullptr;
    return *this;
  }
  std::vector<SimpleTag>* get() const { return list_; }
  bool operator==(const SimpleTagListRef&) const { return true; }

 private:
  std::vector<SimpleTag>* list_ = nullptr;
};

struct SimpleTag : MasterElement {
  static constexpr uint32_t kId = 0x67C8;
  explicit SimpleTag(std::vector<SimpleTag>* list = nullptr, int32_t level = 0)
      : MasterElement(kId), tagList(list), depth(level) {}
  static const MasterLayout& Layout();
  bool operator==(const SimpleTag&) const = default;

  StringElement TagName{0x45A3};
  StringElement TagLanguage{0x447A};
  UIntElement TagDefault{0x4484};
  StringElement TagString{0x4487};
  BinaryElement TagBinary{0x4485};
  SimpleTagListRef tagList;
  int32_t depth;  // 0 directly inside a Tag, one more per level of nesting
};

// TargetTypeValue reads 0 when absent. Each UID is held once: the last one read.
struct Targets : MasterElement {
  static constexpr uint32_t kId = 0x63C0;
  Targets() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Targets&) const = default;

  UIntElement TargetTypeValue{0x68CA};
  StringElement TargetType{0x63CA};
  UIntElement TagTrackUID{0x63C5};
  UIntElement TagEditionUID{0x63C9};
  UIntElement TagChapterUID{0x63C4};
  UIntElement TagAttachmentUID{0x63C6};
};

struct Tag : MasterElement {
  static constexpr uint32_t kId = 0x7373;
  Tag() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Tag&) const = default;

  Targets targets;
  std::vector<SimpleTag> simpleTags;  // flattened, post-order
};

struct Tags : MasterElement {
  static constexpr uint32_t kId = 0x1254C367;
  Tags() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Tags&) const = default;

  VoidElement Crc32{0xBF};
  std::vector<Tag> tags;
};
