// Table-driven loading of master elements. Each master record type lists its fields once, as
// data (kind and where the field lives in the record); one loop reads the children of any master
// element and puts each into the field whose ID matches, skipping everything else.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "ebml/ebml_input.h"
#include "ebml/element.h"

// Value records compare field by field, so that records built from them can default their
// comparisons. A template, so that a comparison the value records declare themselves wins.
template <class Element>
requires std::is_same_v<Element, UIntElement> || std::is_same_v<Element, SIntElement> ||
    std::is_same_v<Element, StringElement> || std::is_same_v<Element, BinaryElement> ||
    std::is_same_v<Element, VoidElement>
bool operator==(const Element& a, const Element& b) {
  if constexpr (std::is_same_v<Element, VoidElement>) {
    return a.header == b.header && a.id == b.id;
  } else {
    return a.header == b.header && a.id == b.id && a.value == b.value;
  }
}
template <class Element>
requires std::is_same_v<Element, FloatElement> || std::is_same_v<Element, UidElement>
bool operator==(const Element& a, const Element& b) {
  return a.header == b.header && a.id == b.id &&
         std::equal(std::begin(a.value), std::end(a.value), std::begin(b.value));
}

// Beginning of every master record: its header and its ID number, as for the value records.
struct MasterElement {
  ElementHeader header;
  uint32_t id;
  explicit MasterElement(uint32_t elementId) : header(ElementHeader::ForId(elementId)), id(elementId) {}
  bool operator==(const MasterElement&) const = default;
};

// How many master elements deep the loader follows a chain of nested masters. Real files stay
// below ten levels; a file nesting deeper (a SimpleTag inside a SimpleTag thousands of times) is
// hostile, and recursing into it would exhaust the stack. Masters below this level are skipped
// like elements the record does not hold.
inline constexpr uint32_t kMaxMasterDepth = 64;

// State carried through one load: how deep the loader is below the master it started with.
struct LoadContext {
  uint32_t depth = 0;
  // The first child whose value could not be read, when a load failed at one.
  ElementHeader failed;
  bool haveFailed = false;
};

enum class FieldKind : uint8_t {
  UInt,
  SInt,
  Float,
  String,
  Binary,
  Uid,
  Crc32Slot,  // header of the last CRC-32 child kept, data never read
  VoidSlot,   // header of the last Void child kept, data never read
  Master,     // one nested record; later occurrences complete earlier ones
  List,       // a fresh record per occurrence, appended in file order
  Map,        // a fresh record per occurrence, inserted by key; the first of a key stays
};

struct FieldDescriptor {
  FieldKind kind;
  // The child ID this field takes. Left 0 by the makers below and filled in by MasterLayout from
  // a default-constructed record, so each ID is written once, where the record declares it.
  uint32_t id = 0;
  // The ID of this field in a default-constructed record (see id).
  uint32_t (*idOf)(const void* record) = nullptr;
  // Value fields and slots: the element record inside the record.
  void* (*member)(void* record) = nullptr;
  // Master, List and Map fields: loads the child whose header was just read into the field.
  bool (*loadChild)(void* record, const ElementHeader& child, EbmlInput& input,
                    LoadContext& context) = nullptr;
};

// The fields of one master record type, in dispatch order: a child goes to the first field with
// its ID.
struct MasterLayout {
  std::vector<FieldDescriptor> fields;
  ElementHeader& (*header)(void* record) = nullptr;
  // Run on the record once its children are loaded, when the load succeeded (the Cues sort their
  // cue points here).
  void (*finish)(void* record) = nullptr;

  template <class Record>
  static MasterLayout For(std::initializer_list<FieldDescriptor> fields);
};

// Reads the children of a master element into its record. The record's header has just been
// read (the cursor stands at its data start). Ends successfully when a header cannot be read or
// when a child would end past the record's known size (the cursor is then put back at that
// child's start for the enclosing loader); fails, with the cursor where the failure happened, as
// soon as a value reader or a nested load fails.
bool LoadMaster(void* record, const MasterLayout& layout, EbmlInput& input, LoadContext& context);

// Puts one child, whose header has just been read, into the field of the record that takes its
// ID, or skips it. False when the field's reader or nested load failed.
bool LoadField(void* record, const MasterLayout& layout, const ElementHeader& child, EbmlInput& input,
               LoadContext& context);

// Every master record type R provides `static const MasterLayout& Layout()`.
template <class Record>
bool Load(Record& record, EbmlInput& input) {
  LoadContext context;
  return LoadMaster(&record, Record::Layout(), input, context);
}

// Loads one child of record as Load's loop would (used for the Segment, whose level-1 elements
// are found by the opening logic rather than by a plain loop).
// When it fails at a value that cannot be read, *failed (when given) receives that value's
// header; otherwise it is left alone.
template <class Record>
bool LoadChild(Record& record, const ElementHeader& child, EbmlInput& input, ElementHeader* failed = nullptr) {
  LoadContext context;
  const bool loaded = LoadField(&record, Record::Layout(), child, input, context);
  if (!loaded && failed != nullptr && context.haveFailed) *failed = context.failed;
  return loaded;
}

enum class NestedLoad { Loaded, Skipped, Failed };

// Loads a child master element into nested, one level deeper than the context; beyond
// kMaxMasterDepth the child is skipped and nested left untouched.
template <class Nested>
NestedLoad LoadNested(Nested& nested, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  if (context.depth >= kMaxMasterDepth) {
    input.SkipData(child);
    return NestedLoad::Skipped;
  }
  nested.header = child;
  ++context.depth;
  const bool loaded = LoadMaster(&nested, Nested::Layout(), input, context);
  --context.depth;
  return loaded ? NestedLoad::Loaded : NestedLoad::Failed;
}

// Field makers for the tables: Field<&Record::Member>() picks the kind from the member's type.
namespace field_detail {

template <class T>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Owner = C;
  using Type = T;
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr FieldKind ValueKind() {
  if constexpr (std::is_same_v<T, UIntElement>)
    return FieldKind::UInt;
  else if constexpr (std::is_same_v<T, SIntElement>)
    return FieldKind::SInt;
  else if constexpr (std::is_same_v<T, FloatElement>)
    return FieldKind::Float;
  else if constexpr (std::is_same_v<T, StringElement>)
    return FieldKind::String;
  else if constexpr (std::is_same_v<T, BinaryElement>)
    return FieldKind::Binary;
  else if constexpr (std::is_same_v<T, UidElement>)
    return FieldKind::Uid;
  else
    static_assert(sizeof(T) == 0, "not a value element");
}

template <auto Member>
using Owner = typename MemberOf<decltype(Member)>::Owner;
template <auto Member>
using Type = typename MemberOf<decltype(Member)>::Type;

template <auto Member>
void* Address(void* record) {
  return &(static_cast<Owner<Member>*>(record)->*Member);
}

template <auto Member>
uint32_t MemberId(const void* record) {
  return (static_cast<const Owner<Member>*>(record)->*Member).id;
}

template <class Element>
uint32_t ElementId(const void*) {
  return Element::kId;
}

template <auto Member>
bool LoadNestedField(void* record, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  return LoadNested(static_cast<Owner<Member>*>(record)->*Member, child, input, context) !=
         NestedLoad::Failed;
}

template <auto Member>
bool LoadListField(void* record, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  using Element = typename Type<Member>::value_type;
  Element fresh;
  const NestedLoad result = LoadNested(fresh, child, input, context);
  if (result == NestedLoad::Loaded)
    (static_cast<Owner<Member>*>(record)->*Member).push_back(std::move(fresh));
  return result != NestedLoad::Failed;
}

template <auto Member, auto Key>
bool LoadMapField(void* record, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  using Element = typename Type<Member>::mapped_type;
  Element fresh;
  const NestedLoad result = LoadNested(fresh, child, input, context);
  if (result == NestedLoad::Loaded) {
    auto& map = static_cast<Owner<Member>*>(record)->*Member;
    const auto key = (fresh.*Key).value;
    map.try_emplace(key, std::move(fresh));
  }
  return result != NestedLoad::Failed;
}

template <class Record>
ElementHeader& HeaderOf(void* record) {
  return static_cast<Record*>(record)->header;
}

}  // namespace field_detail

// A value field, a nested master record, or a list of master records, by the member's type.
template <auto Member>
FieldDescriptor Field() {
  using T = field_detail::Type<Member>;
  if constexpr (std::is_base_of_v<MasterElement, T>) {
    return {FieldKind::Master, 0, &field_detail::MemberId<Member>, nullptr,
            &field_detail::LoadNestedField<Member>};
  } else if constexpr (field_detail::IsVector<T>::value) {
    using Element = typename T::value_type;
    static_assert(std::is_base_of_v<MasterElement, Element>, "lists hold master records");
    return {FieldKind::List, 0, &field_detail::ElementId<Element>, nullptr,
            &field_detail::LoadListField<Member>};
  } else {
    return {field_detail::ValueKind<T>(), 0, &field_detail::MemberId<Member>, &field_detail::Address<Member>,
            nullptr};
  }
}

// A map of master records keyed by the value of one of their UInt fields (the Cues' cue points
// by CueTime).
template <auto Member, auto Key>
FieldDescriptor MapField() {
  using Element = typename field_detail::Type<Member>::mapped_type;
  return {FieldKind::Map, 0, &field_detail::ElementId<Element>, nullptr,
          &field_detail::LoadMapField<Member, Key>};
}

template <auto Member>
FieldDescriptor Crc32Slot() {
  static_assert(std::is_same_v<field_detail::Type<Member>, VoidElement>);
  return {FieldKind::Crc32Slot, 0, &field_detail::MemberId<Member>, &field_detail::Address<Member>, nullptr};
}

template <auto Member>
FieldDescriptor VoidSlot() {
  static_assert(std::is_same_v<field_detail::Type<Member>, VoidElement>);
  return {FieldKind::VoidSlot, 0, &field_detail::MemberId<Member>, &field_detail::Address<Member>, nullptr};
}

// A field with its own loader, for children that land somewhere other than a member of the
// record (nested SimpleTags go to their Tag's flat list).
inline FieldDescriptor CustomField(uint32_t id,
                                   bool (*loadChild)(void*, const ElementHeader&, EbmlInput&, LoadContext&)) {
  return {FieldKind::List, id, nullptr, nullptr, loadChild};
}

template <class Record>
MasterLayout MasterLayout::For(std::initializer_list<FieldDescriptor> fields) {
  MasterLayout layout{fields, &field_detail::HeaderOf<Record>, nullptr};
  const Record prototype;
  for (FieldDescriptor& field : layout.fields) {
    if (field.id == 0 && field.idOf) field.id = field.idOf(&prototype);
  }
  return layout;
}
