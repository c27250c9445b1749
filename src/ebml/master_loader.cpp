/*
 * Fills a record from the children of a master element. LoadChildren reads one header after
 * another and hands each to LoadField, which picks the field by ID and reads a value, skips the
 * data or calls the field's loadChild; nested masters come back through LoadMaster. All levels
 * share the input's cursor and the LoadContext, and a failure ends each enclosing loop in turn.
 */
#include "ebml/master_loader.h"

namespace {

// Element must match field.kind, because member returns an untyped pointer. The header is stored
// before the value is read, so it stays set even when that read fails.
template <class Element>
Element& ElementAt(void* record, const FieldDescriptor& field, const ElementHeader& child) {
  auto& element = *static_cast<Element*>(field.member(record));
  element.header = child;
  return element;
}

}  // namespace

namespace {

bool ReadValue(void* record, const FieldDescriptor& field, const ElementHeader& child, EbmlInput& input) {
  switch (field.kind) {
    case FieldKind::UInt:
      return input.ReadUInt(ElementAt<UIntElement>(record, field, child));
    case FieldKind::SInt:
      return input.ReadSInt(ElementAt<SIntElement>(record, field, child));
    case FieldKind::Float:
      return input.ReadFloat(ElementAt<FloatElement>(record, field, child));
    case FieldKind::String:
      return input.ReadString(ElementAt<StringElement>(record, field, child));
    case FieldKind::Binary:
      return input.ReadBinary(ElementAt<BinaryElement>(record, field, child));
    case FieldKind::Uid:
      return input.ReadUid(ElementAt<UidElement>(record, field, child));
    default:
      return false;
  }
}

}  // namespace

bool LoadField(void* record, const MasterLayout& layout, const ElementHeader& child, EbmlInput& input,
               LoadContext& context) {
  const uint32_t childId = child.IdNumber();
  for (const FieldDescriptor& field : layout.fields) {
    if (field.id != childId) continue;
    switch (field.kind) {
      case FieldKind::UInt:
      case FieldKind::SInt:
      case FieldKind::Float:
      case FieldKind::String:
      case FieldKind::Binary:
      case FieldKind::Uid:
        if (ReadValue(record, field, child, input)) return true;
        // Nested levels share the context, so the caller gets the header of the value that failed,
        // not of a master around it.
        if (!context.haveFailed) {
          context.failed = child;
          context.haveFailed = true;
        }
        return false;
      case FieldKind::Crc32Slot:
      case FieldKind::VoidSlot:
        ElementAt<VoidElement>(record, field, child);
        input.SkipData(child);
        return true;
      case FieldKind::Master:
      case FieldKind::List:
      case FieldKind::Map:
        return field.loadChild(record, child, input, context);
    }
  }
  input.SkipData(child);
  return true;
}

namespace {

bool LoadChildren(void* record, const MasterLayout& layout, EbmlInput& input, LoadContext& context) {
  const ElementHeader& parent = layout.header(record);
  const bool sizeKnown = !parent.IsUnknownSize();
  const uint64_t parentSize = parent.DataSize();
  uint64_t consumed = 0;
  for (;;) {
    ElementHeader child;
    if (!input.ReadHeader(child)) return true;
    // A data size is below 2^56, so the sum cannot wrap before it passes a known parent size.
    consumed += child.TotalSize();
    // With a parent size of 10, children totalling 6 and 4 reach 10 and are both loaded. The next
    // header, say of a 3-byte element, makes 13, so the cursor returns to its start.
    if (sizeKnown && consumed > parentSize) {
      // Not ours: leave it for the enclosing loader.
      input.SetCursor(child.position);
      return true;
    }
    if (!LoadField(record, layout, child, input, context)) return false;
  }
}

}  // namespace

bool LoadMaster(void* record, const MasterLayout& layout, EbmlInput& input, LoadContext& context) {
  if (!LoadChildren(record, layout, input, context)) return false;
  // A master that occurs twice runs this again on the same record.
  if (layout.finish != nullptr) layout.finish(record);
  return true;
}
