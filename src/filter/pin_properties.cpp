/*
 * Matches the name against a chain of known ones, puts the track's number or a damage figure in a
 * local VARIANT of fitting type, and lets AnswerProperty copy or convert that for the caller.
 */
#include "filter/pin_properties.h"

#include <algorithm>

#include "filter/property_bag.h"

namespace {

// Folds only A to Z, whatever the locale. The final comparison holds only when both strings end
// together, so "stream" does not match "stream_id".
bool EqualsIgnoringCase(const WCHAR* a, const WCHAR* b) {
  auto lower = [](WCHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c; };
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// Saturates instead of wrapping: a count of 0x100000000 gives 0xFFFFFFFF, not 0.
ULONG Count(uint64_t n) { return static_cast<ULONG>(std::min<uint64_t>(n, 0xFFFFFFFF)); }

}  // namespace

HRESULT ReadPinProperty(LPCOLESTR name, uint64_t trackNumber, const ClusterDamage& damage, VARIANT* out) {
  VARIANT value;
  VariantInit(&value);
  if (EqualsIgnoringCase(name, OLESTR("stream_id"))) {
    value.vt = VT_UI4;
    value.ulVal = static_cast<ULONG>(trackNumber);
  } else if (EqualsIgnoringCase(name, OLESTR("skipped_blocks"))) {
    value.vt = VT_UI4;
    value.ulVal = Count(damage.skippedBlocks);
  } else if (EqualsIgnoringCase(name, OLESTR("resynced_gaps"))) {
    value.vt = VT_UI4;
    value.ulVal = Count(damage.resyncedGaps);
  } else if (EqualsIgnoringCase(name, OLESTR("skipped_bytes"))) {
    value.vt = VT_UI8;
    value.ullVal = damage.skippedBytes;
  } else if (EqualsIgnoringCase(name, OLESTR("damage_end"))) {
    value.vt = VT_UI4;
    value.ulVal = damage.giveUp;
  } else if (EqualsIgnoringCase(name, OLESTR("damage_end_at"))) {
    value.vt = VT_UI8;
    value.ullVal = damage.giveUpPosition;
  } else {
    return E_INVALIDARG;
  }
  return vexa::AnswerProperty(&value, out);
}
