// SeekHead: the Segment's index of its level-1 elements.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"
#include "schema/element_ids.h"

struct Seek : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kSeek;
  Seek() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Seek&) const = default;

  // The ID bytes of the element pointed at, read as a big-endian number: an ID number.
  UIntElement SeekID{matroska_ids::kSeekId};
  // Offset from the Segment's data start, as stored.
  UIntElement SeekPosition{matroska_ids::kSeekPosition};
};

// Takes only Seek children; CRC-32 and Void are skipped like anything else.
struct SeekHead : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kSeekHead;
  SeekHead() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const SeekHead&) const = default;

  std::vector<Seek> seeks;
};
