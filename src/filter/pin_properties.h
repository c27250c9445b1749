// The read-only properties each output pin's IPropertyBag answers: "stream_id", the track's
// TrackNumber, and what delivery left out of damaged data for the whole file (malformed blocks
// dropped, unreadable stretches passed over and their bytes, and why the rest was given up, 0
// when it was not, else the reader's ClusterDamage::GiveUp, with the byte where that happened).
#pragma once

#include <cstdint>

#include "demux/cluster.h"
#include "platform/oleauto.h"

// The property named name (compared without regard to case) into value: as it is when value is
// empty (VT_EMPTY), else converted to value's type. E_INVALIDARG for an unknown name, E_FAIL
// when the copy or conversion fails.
HRESULT ReadPinProperty(LPCOLESTR name, uint64_t trackNumber, const ClusterDamage& damage, VARIANT* value);
