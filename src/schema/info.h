// Info: the Segment's general values.
#pragma once

#include <cstdint>

#include "ebml/master_loader.h"
#include "schema/element_ids.h"
#include "schema/element_table.h"

// TimecodeScale reads 0 when absent; TimecodeScaleOrDefault gives the format's default then.
// Duration is in ticks of TimecodeScale, read through AsDouble.
struct Info : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kInfo;
  static constexpr uint64_t kDefaultTimecodeScale = UIntDefaultOf(matroska_ids::kTimecodeScale);  // ns per tick
  Info() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Info&) const = default;

  // Nanoseconds per tick: TimecodeScale, or the default when the file gives 0 or none.
  uint64_t TimecodeScaleOrDefault() const {
    return TimecodeScale.value == 0 ? kDefaultTimecodeScale : TimecodeScale.value;
  }

  VoidElement Crc32{matroska_ids::kCrc32};
  StringElement WritingApp{matroska_ids::kWritingApp};
  UidElement SegmentUID{matroska_ids::kSegmentUid};
  FloatElement Duration{matroska_ids::kDuration};
  StringElement MuxingApp{matroska_ids::kMuxingApp};
  StringElement Title{matroska_ids::kTitle};
  UIntElement TimecodeScale{matroska_ids::kTimecodeScale};
  VoidElement Void{matroska_ids::kVoid};
};
