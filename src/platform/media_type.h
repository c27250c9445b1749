// CMediaType, an AM_MEDIA_TYPE that owns its format block, and the free functions that copy and
// free media types handed across interfaces. Ours on both systems.
#pragma once

#include "platform/base_unknown.h"
#include "platform/dshow.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  // An unset type: all GUIDs null, fixed-size samples of 1 byte, no format.
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  // A deep copy; phr receives E_OUTOFMEMORY when the format cannot be copied.
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);  // NOLINT(google-explicit-constructor)
  CMediaType(const CMediaType& rt);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);

  // Same types, same format type and identical format bytes.
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  // Deep copies; E_OUTOFMEMORY leaves this type without a format.
  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype);
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype);
  void SetFormatType(const GUID* pformattype);

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  // A non-zero size makes the samples fixed-size; 0 makes them variable.
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed);

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format with a copy of length bytes; FALSE when memory runs out.
  BOOL SetFormat(BYTE* pFormat, ULONG length);
  // Drops the format (formattype is kept).
  void ResetFormatBuffer();
  // A zero-filled format block of length bytes (the current one when it has that size already),
  // or NULL when memory runs out.
  BYTE* AllocFormatBuffer(ULONG length);
  // Resizes the format block keeping its leading bytes; new bytes are zero.
  BYTE* ReallocFormatBuffer(ULONG length);

  void InitMediaType();
  // Major type or format type still null: the type only narrows a search.
  BOOL IsPartiallySpecified() const;
  // Every field that ppartial sets (GUIDs not null, a format type not null) is the same here.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
};

// Frees the format block and the pUnk reference of a media type; the structure itself stays.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then frees the structure (task memory, as from CreateMediaType).
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A deep copy in task memory, or NULL when memory runs out.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// A deep copy into pmtTarget, whose old contents are overwritten, not freed. E_OUTOFMEMORY
// leaves the target without a format.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
