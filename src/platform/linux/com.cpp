// COM runtime pieces for Linux: task memory, GUID text and the UTF-8/UTF-16 conversions.
#include "platform/com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Supplies task memory on top of malloc, GUID text in both directions, and the two Unicode
// conversions. A request for 0 bytes asks malloc for 1, because malloc(0) may return null and
// would look like a failure. The GUID functions share one formatter and one parser and differ in
// how they report errors. Each conversion runs its decoder over the input twice, first to validate
// and count, then to write, so nothing is written unless the whole result fits.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb != 0 ? cb : 1); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv == nullptr) return CoTaskMemAlloc(cb);
  // Handled here because realloc with size 0 behaves differently between C libraries.
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  // When this returns null the old block is still allocated and still belongs to the caller.
  return std::realloc(pv, cb);
}

namespace {

// 32 hex digits, 4 hyphens and 2 braces.
constexpr int kGuidChars = 38;  // without the terminator

void FormatGuid(REFGUID g, OLECHAR* out) {
  char text[kGuidChars + 1];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  // The bound includes index 38, so the terminator is copied too. The text is pure ASCII, so
  // widening each char gives valid UTF-16.
  for (int i = 0; i <= kGuidChars; ++i) out[i] = static_cast<OLECHAR>(text[i]);
}

int HexDigit(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on any other character.
bool ReadHex(LPCOLESTR text, int pos, int digits, uint32_t* value) {
  // Does no length check of its own: ParseGuid has already made sure that all 38 characters are
  // there. Eight digits are the most that fit the result.
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

bool ParseGuid(LPCOLESTR text, GUID* guid) {
  // Looks for an early terminator before any fixed position is read, so a short string is not read
  // past its end: "{12}" stops at index 4.
  for (int i = 0; i < kGuidChars; ++i) {
    if (text[i] == 0) return false;
  }
  if (text[kGuidChars] != 0 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
      text[19] != u'-' || text[24] != u'-') {
    return false;
  }
  uint32_t data1, data2, data3, byte;
  if (!ReadHex(text, 1, 8, &data1) || !ReadHex(text, 10, 4, &data2) || !ReadHex(text, 15, 4, &data3))
    return false;
  GUID g{data1, static_cast<uint16_t>(data2), static_cast<uint16_t>(data3), {}};
  // Where the two digits of each Data4 byte start: two bytes before the hyphen at 24, six after
  // it.
  static constexpr int kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePositions[i], 2, &byte)) return false;
    g.Data4[i] = static_cast<uint8_t>(byte);
  }
  *guid = g;
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < kGuidChars + 1) return 0;
  FormatGuid(rguid, lpsz);
  return kGuidChars + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (lplpsz == nullptr) return E_INVALIDARG;
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (*lplpsz == nullptr) return E_OUTOFMEMORY;
  FormatGuid(rclsid, *lplpsz);
  return S_OK;
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return StringFromCLSID(rclsid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
  return ParseGuid(lpsz, pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) {
  if (lpsz == nullptr || lpiid == nullptr) return E_INVALIDARG;
  return ParseGuid(lpsz, lpiid) ? S_OK : E_INVALIDARG;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[0..n). Returns the bytes consumed (at least 1) and sets *valid.
// An ill-formed sequence is consumed up to (not including) the first byte that cannot continue
// it, so each maximal ill-formed subsequence yields one U+FFFD, as the Unicode standard recommends.
size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t* cp, bool* valid) {
  // Needs n of at least 1; the callers loop only while input remains.
  const unsigned char b0 = s[0];
  *valid = false;
  *cp = kReplacement;
  if (b0 < 0x80) {
    *cp = b0;
    *valid = true;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t value;
  // The lead byte gives the number of continuation bytes and the top bits of the value. C0 and C1
  // could only start overlong forms of ASCII, so they fall to the last branch with stray
  // continuation bytes and F5 to FF, each consumed alone.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  for (size_t i = 1; i <= need; ++i) {
    // The input ends inside the sequence: E2 82 at the end is consumed as 2 bytes and gives one
    // replacement character.
    if (i >= n) return i;
    const unsigned char b = s[i];
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    // The offending byte is left for the next call, so E2 41 gives a replacement character and
    // then 'A'.
    if (b < min || b > max) return i;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = value << 6 | (b & 0x3F);
  }
  *cp = value;
  *valid = true;
  return need + 1;
}

// Decodes one code point from UTF-16; an unpaired surrogate is reported invalid.
size_t DecodeUtf16(const WCHAR* s, size_t n, char32_t* cp, bool* valid) {
  const char32_t u = s[0];
  // A high surrogate counts only with a low one right after it, so one at the end of the input is
  // unpaired. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
  if (u >= 0xD800 && u <= 0xDBFF && n > 1 && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
    *cp = 0x10000 + ((u - 0xD800) << 10) + (s[1] - 0xDC00);
    *valid = true;
    return 2;
  }
  *valid = !(u >= 0xD800 && u <= 0xDFFF);
  *cp = *valid ? u : kReplacement;
  return 1;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (CodePage != CP_UTF8 && CodePage != CP_ACP) return Fail(ERROR_INVALID_PARAMETER);
  if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (lpWideCharStr == nullptr && cchWideChar != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const auto* in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // With an explicit length, zero bytes inside the input are converted like any other character
  // and no terminator is added to the output.
  const size_t length =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);

  // First pass: count, and check validity when asked to.
  size_t needed = 0;
  for (size_t i = 0; i < length;) {
    char32_t cp;
    bool valid;
    i += DecodeUtf8(in + i, length - i, &cp, &valid);
    if (!valid && (dwFlags & MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    needed += cp >= 0x10000 ? 2 : 1;
  }
  // The count is returned as an int, so it must fit one.
  if (needed > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
  // A size query comes after the validity check, so with MB_ERR_INVALID_CHARS it fails on bad
  // input just as a real conversion does.
  if (cchWideChar == 0) return static_cast<int>(needed);
  if (needed > static_cast<size_t>(cchWideChar)) return Fail(ERROR_INSUFFICIENT_BUFFER);

  WCHAR* out = lpWideCharStr;
  // Writes without bounds checks: the same decoder on the same input yields exactly the units
  // counted above. U+1F600 is split into D83D and DE00.
  for (size_t i = 0; i < length;) {
    char32_t cp;
    bool valid;
    i += DecodeUtf8(in + i, length - i, &cp, &valid);
    if (cp >= 0x10000) {
      *out++ = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
      *out++ = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<WCHAR>(cp);
    }
  }
  return static_cast<int>(needed);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
  if (CodePage != CP_UTF8 && CodePage != CP_ACP) return Fail(ERROR_INVALID_PARAMETER);
  if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (lpMultiByteStr == nullptr && cbMultiByte != 0) || lpDefaultChar != nullptr ||
      lpUsedDefaultChar != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // For -1 this cast gives a huge value, which the branch below replaces with the counted length,
  // terminator included.
  size_t length = static_cast<size_t>(cchWideChar);
  if (cchWideChar == -1) {
    length = 0;
    while (lpWideCharStr[length] != 0) ++length;
    ++length;
  }

  size_t needed = 0;
  for (size_t i = 0; i < length;) {
    char32_t cp;
    bool valid;
    i += DecodeUtf16(lpWideCharStr + i, length - i, &cp, &valid);
    if (!valid && (dwFlags & WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    // Must agree with the branches of the writing loop. An unpaired surrogate is counted as
    // U+FFFD, so one input unit takes three bytes.
    needed += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  if (needed > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
  if (cbMultiByte == 0) return static_cast<int>(needed);
  if (needed > static_cast<size_t>(cbMultiByte)) return Fail(ERROR_INSUFFICIENT_BUFFER);

  auto* out = reinterpret_cast<unsigned char*>(lpMultiByteStr);
  for (size_t i = 0; i < length;) {
    char32_t cp;
    bool valid;
    i += DecodeUtf16(lpWideCharStr + i, length - i, &cp, &valid);
    // The lead byte carries the length mark and the top bits, each following byte six more: U+20AC
    // becomes E2 82 AC.
    if (cp < 0x80) {
      *out++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
      *out++ = static_cast<unsigned char>(0xC0 | cp >> 6);
      *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out++ = static_cast<unsigned char>(0xE0 | cp >> 12);
      *out++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
      *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      *out++ = static_cast<unsigned char>(0xF0 | cp >> 18);
      *out++ = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
      *out++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
      *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
  }
  return static_cast<int>(needed);
}
