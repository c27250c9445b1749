// SeekHead: the Segment's index of its level-1 elements.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"

struct Seek : MasterElement {
  static constexpr uint32_t kId = 0x4DBB;
  Seek() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Seek&) const = default;

  // The ID bytes of the element pointed at, read as a big-endian number: an ID number.
  UIntElement SeekID{0x53AB};
  // Offset from the Segment's data start, as stored.
  UIntElement SeekPosition{0x53AC};
};

// Takes only Seek children; CRC-32 and Void are skipped like anything else.
struct SeekHead : MasterElement {
  static constexpr uint32_t kId = 0x114D9B74;
  SeekHead() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const SeekHead&) const = default;

  std::vector<Seek> seeks;
};
