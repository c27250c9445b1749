// Names, value kinds and levels of the EBML and Matroska elements, for the tools that print
// element trees. The parser itself reads only the elements its schema records name; this table
// knows every element of the format so that a dump can label and decode all of them.
#pragma once

#include <cstdint>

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

struct ElementInfo {
  uint32_t id;  // marker bits kept, as ElementHeader::IdNumber gives it
  const char* name;
  ElementKind kind;
  // Depth at which the element lives: 0 for EBML and Segment, 1 for Segment's children (and
  // the EBML header's), and so on. -1 for the global elements (Void, CRC-32) that may appear
  // inside any master. An element of unknown size ends where an element of its own level or
  // above begins.
  int8_t level;
};

// The element with this ID, or null for one the format does not define.
const ElementInfo* FindElement(uint32_t id);
