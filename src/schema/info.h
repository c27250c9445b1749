// Info: the Segment's general values.
#pragma once

#include <cstdint>

#include "ebml/master_loader.h"

// TimecodeScale reads 0 when absent; its consumers use 1000000 then. Duration is in ticks of
// TimecodeScale, read through AsDouble.
struct Info : MasterElement {
  static constexpr uint32_t kId = 0x1549A966;
  Info() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Info&) const = default;

  VoidElement Crc32{0xBF};
  StringElement WritingApp{0x5741};
  UidElement SegmentUID{0x73A4};
  FloatElement Duration{0x4489};
  StringElement MuxingApp{0x4D80};
  StringElement Title{0x7BA9};
  UIntElement TimecodeScale{0x2AD7B1};
  VoidElement Void{0xEC};
};
