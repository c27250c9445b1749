// The element table: every element of the element list (schema/element_list.inc) with its name,
// the kind of its value, its parent, its level and the format's default. The tools that print
// element trees label and decode elements from it; the record printer names fields by it; the
// records that need a format default (the EBML header's, Channels, Language) take it from here.
#pragma once

#include <cstdint>
#include <span>

#include "ebml/element.h"
#include "schema/element_ids.h"

enum class ElementKind : uint8_t {
  kMaster,
  kUInt,
  kSInt,
  kFloat,
  kString,  // printable ASCII
  kUtf8,
  kDate,  // signed nanoseconds since 2001-01-01 00:00:00 UTC
  kBinary,
  kBlock,  // SimpleBlock and Block: track number, timecode and flags, then frames
};

// The default the format gives an element that is absent.
struct ElementDefault {
  enum class Type : uint8_t { kNone, kUInt, kFloat, kString };
  Type type = Type::kNone;
  uint64_t uintValue = 0;
  double floatValue = 0;
  const char* stringValue = "";
};
constexpr ElementDefault NoDefault() { return {}; }
constexpr ElementDefault UIntDefault(uint64_t value) { return {ElementDefault::Type::kUInt, value, 0, ""}; }
constexpr ElementDefault FloatDefault(double value) { return {ElementDefault::Type::kFloat, 0, value, ""}; }
constexpr ElementDefault StringDefault(const char* value) { return {ElementDefault::Type::kString, 0, 0, value}; }

struct ElementInfo {
  uint32_t id;  // marker bits kept, as ElementHeader::IdNumber gives it
  const char* name;
  ElementKind kind;
  uint32_t parent;  // the parent's ID, or matroska_ids::kNoParent or kAnyParent
  ElementDefault fallback;
  // Depth at which the element lives: 0 for EBML and Segment, 1 for Segment's children (and
  // the EBML header's), and so on. -1 for the global elements (Void, CRC-32) that may appear
  // inside any master. An element of unknown size ends where an element of its own level or
  // above begins. An element that nests in itself (ChapterAtom, SimpleTag) has the level of
  // the outermost one.
  int8_t level = 0;
};

namespace element_table_detail {

// The list as written; ElementTable and FindElement give the rows with their levels.
inline constexpr ElementInfo kRows[] = {
#define VEXA_ELEMENT(constant, id, name, kind, parent, fallback) \
  {matroska_ids::constant, name, ElementKind::kind, matroska_ids::parent, fallback},
#include "schema/element_list.inc"
#undef VEXA_ELEMENT
};

constexpr const ElementDefault& DefaultOf(uint32_t id, ElementDefault::Type type) {
  for (const ElementInfo& row : kRows) {
    if (row.id == id && row.fallback.type == type) return row.fallback;
  }
  throw "the element has no default of this type";  // not a constant expression: a build error
}

}  // namespace element_table_detail

// Every element, in list order, with its level.
std::span<const ElementInfo> ElementTable();
// The element with this ID, or null for one the format does not define.
const ElementInfo* FindElement(uint32_t id);
// The element's name, or "Unknown" for an ID the table does not hold.
const char* ElementName(uint32_t id);

// A UInt element's value, or the format's default when the file leaves the element out (0 for
// an element without one).
uint64_t UIntOrDefault(const UIntElement& element);

// The format's default of a UInt, Float or String element. Used where a constant is needed, a
// lookup of an element without a default of that type does not compile.
consteval uint64_t UIntDefaultOf(uint32_t id) {
  return element_table_detail::DefaultOf(id, ElementDefault::Type::kUInt).uintValue;
}
consteval double FloatDefaultOf(uint32_t id) {
  return element_table_detail::DefaultOf(id, ElementDefault::Type::kFloat).floatValue;
}
consteval const char* StringDefaultOf(uint32_t id) {
  return element_table_detail::DefaultOf(id, ElementDefault::Type::kString).stringValue;
}
