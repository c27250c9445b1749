// The IDs of the EBML and Matroska elements, one constant per element, made from the element
// list (schema/element_list.inc), where each element's ID, name, kind, parent and default are
// written once. IDs keep their marker bits, as ElementHeader::IdNumber gives them. The schema
// records, the demux engine and the tools all name elements through these.
#pragma once

#include <array>
#include <cstdint>

namespace matroska_ids {

// The parents the list gives the elements that have no parent element of their own.
inline constexpr uint32_t kNoParent = 0;            // top-level: EBML and Segment
inline constexpr uint32_t kAnyParent = 0xFFFFFFFF;  // global: Void and CRC-32, in any master

#define VEXA_ELEMENT(constant, id, name, kind, parent, fallback) inline constexpr uint32_t constant = id;
#include "schema/element_list.inc"
#undef VEXA_ELEMENT

}  // namespace matroska_ids

// The four bytes every EBML file starts with: the EBML element's ID as stored.
inline constexpr std::array<uint8_t, 4> kEbmlSignature = {
    static_cast<uint8_t>(matroska_ids::kEbml >> 24), static_cast<uint8_t>(matroska_ids::kEbml >> 16),
    static_cast<uint8_t>(matroska_ids::kEbml >> 8), static_cast<uint8_t>(matroska_ids::kEbml)};
