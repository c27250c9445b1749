// The FilterData codec of filter registrations, ours on both systems. On Windows the system's
// filter mapper writes registrations; on Linux CFilterMapper (platform/linux/filter_mapper.h).
#pragma once

#include <vector>

#include "platform/base_unknown.h"
#include "platform/dshow.h"

namespace vexa {

// FilterData, the binary value of a registration under
// HKCR\CLSID\{category}\Instance\{instance}, little-endian 32-bit words:
//   header    version (2), merit, pin count, 0
//   each pin  tag '0'+i "pi3", REG_PINFLAG_B_* flags, instances, type count, medium count,
//             offset of the pin category GUID (0: none)
//             then per type: tag '0'+j "ty3", 0, offset of the major type GUID, offset of the
//             subtype GUID (0: none); then per medium: offset of its REGPINMEDIUM
//   pool      the GUIDs (16 bytes each, shared where equal) and mediums (24 bytes each)
// Offsets count from the start of the value. Version 1 pins are stored in the version 2 form:
// their four flags become REG_PINFLAG_B_*; names and connection hints are not kept.
struct RegisteredPinType {
  GUID majorType;  // GUID_NULL when none was given
  GUID subType;
};

struct RegisteredPin {
  DWORD flags = 0;
  UINT instances = 0;
  std::vector<RegisteredPinType> types;
  std::vector<REGPINMEDIUM> mediums;
  GUID category = GUID_NULL;
};

struct FilterData {
  DWORD version = 2;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// E_INVALIDARG for a version other than 1 or 2, E_POINTER for a missing pin or type array.
HRESULT EncodeFilterData(const REGFILTER2& rf2, std::vector<BYTE>* out);
// False for anything malformed: short data, an offset outside the value, a wrong tag.
bool DecodeFilterData(const BYTE* data, size_t size, FilterData* out);

}  // namespace vexa
