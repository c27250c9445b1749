// Names for the codes and identifiers the commands print: HRESULTs and the GUIDs of media types,
// subtypes and format types. The tables are built from the constants the rest of the program
// defines, so every value is written down once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

// The Win32 codes a COM host gives when a module will not load or lacks an export (the
// platform layer does not define them).
inline constexpr DWORD kErrorModNotFound = 126;
inline constexpr DWORD kErrorProcNotFound = 127;

// The HRESULT's symbolic name ("E_FAIL", "VFW_E_CANNOT_CONNECT",
// "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"), or "" when it has none here.
std::string HresultName(HRESULT hr);
// "0x80004005 E_FAIL"; just the hex when the code has no name here.
std::string DescribeHresult(HRESULT hr);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as StringFromCLSID gives it.
std::string GuidText(const GUID& guid);
// The GUID's name: a known constant ("MEDIATYPE_Video", "FORMAT_WaveFormatEx"), a FOURCC subtype
// described by its code ("FOURCC 'MJPG'", "WAVE_FORMAT 0x2000 (AC-3)"), or "" when unknown.
std::string GuidName(const GUID& guid);
// The codec a wave format tag stands for ("AC-3" for 0x2000), or "" when it is not known here.
std::string WaveTagName(uint16_t tag);

// "MEDIATYPE_Video {73646976-...}", or the braced text alone when the GUID has no name.
std::string DescribeGuid(const GUID& guid);
