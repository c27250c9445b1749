// OLE Automation strings and variants for Linux.
#include "platform/oleauto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The largest BSTR byte length we hand out; keeps the prefix, data and terminator within 32 bits.
constexpr UINT kMaxBstrBytes = 0x7FFFFFF0u;

// Allocates a BSTR of `bytes` bytes, copied from `data` or zero-filled, with a zero WCHAR after.
BSTR AllocBytes(const void* data, UINT bytes) {
  if (bytes > kMaxBstrBytes) return nullptr;
  // Two characters take 4 bytes of prefix, 4 of data and 2 of terminator, 10 in all. The caller
  // gets a pointer 4 bytes into the block, which is why SysFreeString steps back before freeing.
  auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const DWORD prefix = bytes;
  std::memcpy(block, &prefix, sizeof prefix);
  BYTE* text = block + sizeof(DWORD);
  if (data != nullptr) {
    std::memcpy(text, data, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  // The terminator is written as two bytes because an odd byte count leaves this address unaligned
  // for a WCHAR.
  text[bytes] = 0;
  text[bytes + 1] = 0;
  return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  size_t length = 0;
  while (psz[length] != 0) ++length;
  // Checked in characters before multiplying, so the byte count below cannot overflow a UINT.
  if (length > kMaxBstrBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(psz, static_cast<UINT>(length * sizeof(OLECHAR)));
}

// The count alone sets the length, so zero characters inside strIn are copied like any others.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxBstrBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(strIn, ui * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  DWORD prefix;
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD), sizeof prefix);
  return prefix;
}

// An odd byte length rounds down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

void SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr) std::free(reinterpret_cast<BYTE*>(bstrString) - sizeof(DWORD));
}

namespace {

// Base types a VARIANT may carry (with or without VT_BYREF).
bool IsVariantType(VARTYPE vt) {
  const VARTYPE base = vt & ~VT_BYREF;
  if ((base & (VT_VECTOR | VT_RESERVED)) != 0) return false;
  const VARTYPE type = base & VT_TYPEMASK;
  // The ranges leave out 15 and the codes from VT_VOID up, except VT_RECORD.
  return type <= VT_DECIMAL || (type >= VT_I1 && type <= VT_UINT) || type == VT_RECORD;
}

// Types whose values this layer can free and copy: everything except arrays and records held
// by value.
bool IsSupportedType(VARTYPE vt) {
  if (!IsVariantType(vt)) return false;
  // The variant only points at a by-reference value, so VariantClear frees nothing for it and
  // VariantCopy copies the bare pointer.
  if ((vt & VT_BYREF) != 0) return true;
  return (vt & VT_ARRAY) == 0 && vt != VT_RECORD && vt != VT_VARIANT;
}

// Sign and magnitude together hold the full range of both int64_t and uint64_t, which neither type
// could do alone. Zero is kept non-negative by FromSigned and ParseInteger.
struct Integer {
  bool negative;
  uint64_t magnitude;  // the absolute value
};

struct IntegerType {
  VARTYPE vt;
  int64_t min;
  uint64_t max;
};

// The table decides which types Convert treats as integers and which range Fits allows. A new row
// also needs a case in ReadInteger and in StoreInteger.
constexpr IntegerType kIntegerTypes[] = {
    {VT_I1, INT8_MIN, INT8_MAX},    {VT_I2, INT16_MIN, INT16_MAX}, {VT_I4, INT32_MIN, INT32_MAX},
    {VT_INT, INT32_MIN, INT32_MAX}, {VT_I8, INT64_MIN, INT64_MAX}, {VT_UI1, 0, UINT8_MAX},
    {VT_UI2, 0, UINT16_MAX},        {VT_UI4, 0, UINT32_MAX},       {VT_UINT, 0, UINT32_MAX},
    {VT_UI8, 0, UINT64_MAX},
};

const IntegerType* FindIntegerType(VARTYPE vt) {
  for (const IntegerType& type : kIntegerTypes) {
    if (type.vt == vt) return &type;
  }
  return nullptr;
}

// Negates in unsigned arithmetic because INT64_MIN has no positive int64_t counterpart; -5 gives
// {true, 5}.
Integer FromSigned(int64_t v) {
  return {v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)};
}

// Convert calls this only for types found in kIntegerTypes, so the default case is just a
// fallback.
Integer ReadInteger(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1:
      return FromSigned(v.cVal);
    case VT_I2:
      return FromSigned(v.iVal);
    case VT_I4:
      return FromSigned(v.lVal);
    case VT_INT:
      return FromSigned(v.intVal);
    case VT_I8:
      return FromSigned(v.llVal);
    case VT_UI1:
      return {false, v.bVal};
    case VT_UI2:
      return {false, v.uiVal};
    case VT_UI4:
      return {false, v.ulVal};
    case VT_UINT:
      return {false, v.uintVal};
    case VT_UI8:
      return {false, v.ullVal};
    default:
      return {false, 0};
  }
}

bool Fits(const Integer& value, const IntegerType& type) {
  // For VT_I1 the minimum -128 gives a limit of 128, so -128 fits and -129 does not. Unsigned
  // types have minimum 0 and refuse a negative value here.
  if (value.negative) return type.min < 0 && value.magnitude <= 0 - static_cast<uint64_t>(type.min);
  return value.magnitude <= type.max;
}

// Expects a value that Fits has accepted, so the narrowing casts below lose nothing; -1 becomes
// all one bits and is then cut to the width of the member.
void StoreInteger(const Integer& value, VARTYPE vt, VARIANT* out) {
  const uint64_t bits = value.negative ? 0 - value.magnitude : value.magnitude;  // two's complement
  out->vt = vt;
  out->wReserved1 = out->wReserved2 = out->wReserved3 = 0;
  // Clears the whole 8-byte value first, so a narrow member leaves no stale bytes beside it.
  out->ullVal = 0;
  switch (vt) {
    case VT_I1:
      out->cVal = static_cast<CHAR>(static_cast<int8_t>(bits));
      break;
    case VT_I2:
      out->iVal = static_cast<SHORT>(bits);
      break;
    case VT_I4:
      out->lVal = static_cast<LONG>(bits);
      break;
    case VT_INT:
      out->intVal = static_cast<INT>(bits);
      break;
    case VT_I8:
      out->llVal = static_cast<LONGLONG>(bits);
      break;
    case VT_UI1:
      out->bVal = static_cast<BYTE>(bits);
      break;
    case VT_UI2:
      out->uiVal = static_cast<USHORT>(bits);
      break;
    case VT_UI4:
      out->ulVal = static_cast<ULONG>(bits);
      break;
    case VT_UINT:
      out->uintVal = static_cast<UINT>(bits);
      break;
    case VT_UI8:
      out->ullVal = bits;
      break;
    default:
      break;
  }
}

// Decimal text with optional surrounding spaces and sign. DISP_E_TYPEMISMATCH when it is not
// such text, DISP_E_OVERFLOW when its magnitude needs more than 64 bits.
HRESULT ParseInteger(BSTR text, Integer* value) {
  // A null BSTR has length 0, finds no digits and ends as DISP_E_TYPEMISMATCH, as an empty string
  // does.
  const UINT length = SysStringLen(text);
  UINT i = 0;
  auto isSpace = [](OLECHAR c) { return c == u' ' || c == u'\t'; };
  while (i < length && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  const UINT digitsStart = i;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - u'0');
    // The test comes before the multiplication, which would wrap. It only sets a flag, because the
    // rest of the text must still be scanned: a number that is too long and followed by a letter
    // is a type mismatch, not an overflow.
    if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
    magnitude = magnitude * 10 + digit;
  }
  if (i == digitsStart) return DISP_E_TYPEMISMATCH;
  while (i < length && isSpace(text[i])) ++i;
  if (i != length) return DISP_E_TYPEMISMATCH;
  if (overflow) return DISP_E_OVERFLOW;
  *value = {negative && magnitude != 0, magnitude};
  return S_OK;
}

BSTR FormatInteger(const Integer& value) {
  std::string text = std::to_string(value.magnitude);
  if (value.negative) text.insert(text.begin(), '-');
  // A null source gives a zero-filled string of the right length, which is then widened character
  // by character; the text holds only ASCII digits and a minus sign.
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (out != nullptr) {
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<OLECHAR>(text[i]);
  }
  return out;
}

// Converts src into *out (an uninitialised variant) as type vt.
HRESULT Convert(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  // Null for any target outside the integer table, including VT_BSTR and VT_EMPTY, which are
  // handled further down.
  const IntegerType* target = FindIntegerType(vt);
  Integer value{false, 0};
  if (src.vt == VT_EMPTY) {
    // An empty variant reads as 0 or as the empty string.
  } else if (FindIntegerType(src.vt) != nullptr) {
    value = ReadInteger(src);
  } else if (src.vt == VT_BSTR) {
    if (target == nullptr) return DISP_E_TYPEMISMATCH;
    const HRESULT hr = ParseInteger(src.bstrVal, &value);
    if (FAILED(hr)) return hr;
  } else {
    return DISP_E_TYPEMISMATCH;
  }

  if (target != nullptr) {
    // For example, 300 does not fit VT_UI1, and "-1" does not fit any unsigned target.
    if (!Fits(value, *target)) return DISP_E_OVERFLOW;
    StoreInteger(value, vt, out);
    return S_OK;
  }
  if (vt == VT_BSTR) {
    BSTR text = src.vt == VT_EMPTY ? SysAllocStringLen(nullptr, 0) : FormatInteger(value);
    if (text == nullptr) return E_OUTOFMEMORY;
    // Done after the allocation, so running out of memory leaves *out alone. From here on the
    // variant owns the text.
    VariantInit(out);
    out->vt = VT_BSTR;
    out->bstrVal = text;
    return S_OK;
  }
  // An integer source also gets here, and its value is dropped.
  if (vt == VT_EMPTY) {
    VariantInit(out);
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  if (!IsSupportedType(pvarg->vt)) return DISP_E_BADVARTYPE;
  // Compares the whole type word, so VT_BSTR with VT_BYREF does not match and the caller's string
  // is left alone.
  if (pvarg->vt == VT_BSTR) {
    SysFreeString(pvarg->bstrVal);
  } else if ((pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) && pvarg->punkVal != nullptr) {
    pvarg->punkVal->Release();  // IDispatch derives from IUnknown alone: same pointer
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  // The source is checked before the destination is cleared, so a type that cannot be copied
  // leaves the destination as it was.
  if (!IsSupportedType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  const HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                      SysStringByteLen(pvargSrc->bstrVal));
    // The destination has already been cleared and stays VT_EMPTY on this failure.
    if (copy == nullptr) return E_OUTOFMEMORY;
    *pvargDest = *pvargSrc;
    pvargDest->bstrVal = copy;
    return S_OK;
  }
  *pvargDest = *pvargSrc;
  if ((pvargSrc->vt == VT_UNKNOWN || pvargSrc->vt == VT_DISPATCH) && pvargSrc->punkVal != nullptr) {
    // The structure copy duplicated the pointer, and each variant releases its own reference when
    // cleared.
    pvargSrc->punkVal->AddRef();
  }
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  // This check is wider than the one in VariantCopy: an array type passes here, then fails in
  // Convert with DISP_E_TYPEMISMATCH, or in VariantCopy when both types are equal.
  if (!IsVariantType(pvarSrc->vt) || !IsVariantType(vt)) return DISP_E_BADVARTYPE;
  if (pvarSrc->vt == vt) {
    if (pvargDest == pvarSrc) return S_OK;
    return VariantCopy(pvargDest, pvarSrc);
  }
  VARIANT result;
  // Convert may set only the header and one member, yet the whole structure is copied to the
  // destination, so the rest must hold defined bytes.
  std::memset(&result, 0, sizeof result);
  const HRESULT hr = Convert(*pvarSrc, vt, &result);
  if (FAILED(hr)) return hr;
  // Source and destination may be one variant: clear only once the source has been read.
  const HRESULT cleared = VariantClear(pvargDest);
  if (FAILED(cleared)) {
    // The result may own a new BSTR that nobody else would free.
    VariantClear(&result);
    return cleared;
  }
  *pvargDest = result;
  return S_OK;
}
