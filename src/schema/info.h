// Info: the Segment's general values.
#pragma once

#include <cstdint>

#include "ebml/master_loader.h"
#include "schema/element_ids.h"

// TimecodeScale reads 0 when absent; its consumers use 1000000 then. Duration is in ticks of
// TimecodeScale, read through AsDouble.
struct Info : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kInfo;
  Info() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Info&) const = default;

  VoidElement Crc32{matroska_ids::kCrc32};
  StringElement WritingApp{matroska_ids::kWritingApp};
  UidElement SegmentUID{matroska_ids::kSegmentUid};
  FloatElement Duration{matroska_ids::kDuration};
  StringElement MuxingApp{matroska_ids::kMuxingApp};
  StringElement Title{matroska_ids::kTitle};
  UIntElement TimecodeScale{matroska_ids::kTimecodeScale};
  VoidElement Void{matroska_ids::kVoid};
};
