/*
 * Tells the loader which child elements each tag record takes, and flattens nested simple tags
 * into the one list of their Tag. A SimpleTag directly inside a Tag gets a pointer to that Tag's
 * list and depth 0; one nested in it gets the same pointer and a depth one higher. Each enters the
 * list when its own load ends, so A holding B and C is stored as B (1), C (1), A (0).
 */
#include "schema/tags.h"

namespace {

// A simple tag is appended only once its own load has ended, so it follows its descendants.
bool LoadSimpleTagInto(std::vector<SimpleTag>& list, int32_t depth, const ElementHeader& child,
                       EbmlInput& input, LoadContext& context) {
  // A local, since loading its children may grow the list and move what is stored there.
  SimpleTag fresh(&list, depth);
  const NestedLoad result = LoadNested(fresh, child, input, context);
  // The move still copies tagList, whose copy constructor drops the link, so the stored record
  // points to no list.
  if (result == NestedLoad::Loaded) list.push_back(std::move(fresh));
  return result != NestedLoad::Failed;
}

bool LoadTagSimpleTag(void* record, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  auto& tag = *static_cast<Tag*>(record);
  return LoadSimpleTagInto(tag.simpleTags, 0, child, input, context);
}

bool LoadNestedSimpleTag(void* record, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  auto& parent = *static_cast<SimpleTag*>(record);
  std::vector<SimpleTag>* list = parent.tagList.Get();
  if (list == nullptr) {
    // A SimpleTag loaded on its own, outside a Tag, has no list for its children.
    input.SkipData(child);
    return true;
  }
  return LoadSimpleTagInto(*list, parent.depth + 1, child, input, context);
}

}  // namespace

const MasterLayout& SimpleTag::Layout() {
  static const MasterLayout layout = MasterLayout::For<SimpleTag>({
      Field<&SimpleTag::TagName>(),
      Field<&SimpleTag::TagLanguage>(),
      Field<&SimpleTag::TagDefault>(),
      Field<&SimpleTag::TagString>(),
      Field<&SimpleTag::TagBinary>(),
      CustomField(SimpleTag::kId, &LoadNestedSimpleTag),
  });
  return layout;
}

const MasterLayout& Targets::Layout() {
  static const MasterLayout layout = MasterLayout::For<Targets>({
      Field<&Targets::TargetTypeValue>(),
      Field<&Targets::TargetType>(),
      Field<&Targets::TagTrackUID>(),
      Field<&Targets::TagEditionUID>(),
      Field<&Targets::TagChapterUID>(),
      Field<&Targets::TagAttachmentUID>(),
  });
  return layout;
}

const MasterLayout& Tag::Layout() {
  static const MasterLayout layout = MasterLayout::For<Tag>({
      Field<&Tag::targets>(),
      CustomField(SimpleTag::kId, &LoadTagSimpleTag),
  });
  return layout;
}

const MasterLayout& Tags::Layout() {
  static const MasterLayout layout = MasterLayout::For<Tags>({
      Crc32Slot<&Tags::Crc32>(),
      Field<&Tags::tags>(),
  });
  return layout;
}
