/*
 * Manages media type structures that own two things: a format block from the COM task allocator
 * and a counted reference in pUnk. The free functions copy and release these, and CMediaType
 * builds its constructors, assignment and destructor on them, so each copy has its own block and
 * its own reference. Format blocks are replaced by allocating first and freeing the old one
 * afterwards, which keeps the current format when memory runs out. A GUID_NULL in a type means
 * "not specified" and acts as a wildcard when types are matched.
 */
#include "platform/media_type.h"

#include <cstring>

#include "platform/com.h"

namespace {

// Releases nothing, so it is only for a structure that owns no block or reference yet.
void ZeroType(AM_MEDIA_TYPE* mt) { std::memset(static_cast<void*>(mt), 0, sizeof(AM_MEDIA_TYPE)); }

}  // namespace

// Frees what the structure owns, not the structure itself. The members are cleared, so a second
// call does nothing.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat != nullptr) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

// The structure itself must come from the task allocator, as those of CreateMediaType do; a
// CMediaType object must not be passed.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// Overwrites the target without releasing what it held, so a target in use has to be freed first.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  CheckPointer(pmtTarget, E_POINTER);
  CheckPointer(pmtSource, E_POINTER);
  if (pmtTarget == pmtSource) return S_OK;
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == nullptr) {
      // The plain assignment copied pUnk without counting it. Clearing it here keeps a later
      // FreeMediaType from releasing a reference that was never taken.
      pmtTarget->cbFormat = 0;
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    // A length without a block (or a block without a length) describes no format.
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (pSrc == nullptr) return nullptr;
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    // The failed copy left no block or reference behind, so only the structure has to go.
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) : AM_MEDIA_TYPE() {
  InitMediaType();
  if (type != nullptr) majortype = *type;
}

// phr is written on failure only; the caller sets it to a success code beforehand.
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  const HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt) : AM_MEDIA_TYPE() { CopyMediaType(this, &rt); }

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

// Sample size, the two flags and pUnk do not take part. Lengths are compared before the bytes, so
// memcmp stays within both blocks.
bool CMediaType::operator==(const CMediaType& rt) const {
  return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
         IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

// The cast picks the other overload; without it this would call itself.
HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  if (&rt == this) return S_OK;
  // Copy before freeing, so that a shared pUnk is never released to zero in between.
  AM_MEDIA_TYPE copy;
  const HRESULT hr = CopyMediaType(&copy, &rt);
  FreeMediaType(*this);
  // AM_MEDIA_TYPE frees nothing by itself, so this hands the copy's block and reference over to
  // this object. After a failed copy the object has the new GUIDs but no format.
  static_cast<AM_MEDIA_TYPE&>(*this) = copy;
  return hr;
}

BOOL CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

void CMediaType::SetType(const GUID* ptype) { majortype = *ptype; }

void CMediaType::SetSubtype(const GUID* ptype) { subtype = *ptype; }

void CMediaType::SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

// lSampleSize keeps its old value; GetSampleSize hides it by returning 0 while the flag is off.
void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

BOOL CMediaType::SetFormat(BYTE* pformat, ULONG length) {
  if (length != 0 && pformat == nullptr) return FALSE;
  if (length == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  // Copy first: pformat may point into the current block.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return FALSE;
  std::memcpy(block, pformat, length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// A block that already has this length is returned with its contents; a new one is zeroed and the
// old format is lost. Length 0 returns nullptr and leaves the current block alone.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  if (cbFormat == length && pbFormat != nullptr) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) return nullptr;
  if (cbFormat == length && pbFormat != nullptr) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, length);
  // Keeps the shorter of the two lengths: growing from 40 to 88 bytes copies 40 and leaves 48
  // zero, shrinking to 24 copies the first 24.
  if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

// A new type starts with fixed-size samples of one byte.
void CMediaType::InitMediaType() {
  ZeroType(this);
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

// A missing subtype alone does not make a type partial here, though MatchesPartial accepts it as a
// wildcard.
BOOL CMediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

// Only the GUIDs of ppartial act as wildcards, so swapping the two types can change the answer.
// The format blocks are compared only when ppartial names a format type.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype))
    return FALSE;
  if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) return FALSE;
  if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}
