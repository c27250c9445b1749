// Task memory, GUID text and UTF-8/UTF-16 conversion for Linux (bodies in com.cpp).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sync.h"
#include "platform/win32.h"

// Task memory: what COM hands between caller and callee. Alloc of 0 bytes gives a valid block;
// Free of NULL does nothing; Realloc of NULL allocates, Realloc to 0 bytes frees and gives NULL.
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, in task memory the caller frees.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Writes the same text into buffer (39 characters with the terminator); 0 when it does not fit.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Parses the braced form (hex digits of either case); CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// As CLSIDFromString, with E_INVALIDARG for a malformed string.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);

// UTF-8 to UTF-16 (CP_UTF8 only, also accepted as CP_ACP). cbMultiByte -1 means zero-terminated
// input, the terminator being converted and counted too; cchWideChar 0 asks for the size needed.
// Invalid UTF-8 becomes U+FFFD, one per maximal ill-formed subsequence, unless
// MB_ERR_INVALID_CHARS is given, which fails with ERROR_NO_UNICODE_TRANSLATION. Returns the
// number of WCHARs written (or needed); 0 on failure with GetLastError set
// (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER, ERROR_NO_UNICODE_TRANSLATION).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// UTF-16 to UTF-8 with the same conventions; unpaired surrogates become U+FFFD (or fail with
// WC_ERR_INVALID_CHARS). lpDefaultChar and lpUsedDefaultChar must be NULL for CP_UTF8.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar);
