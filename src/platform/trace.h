// Tracing, as the SDK base classes' DbgLog: one line per event the filter wants a developer to
// see (entry points, state changes, connections with their media types, seeks, refusals with
// their reason). Off by default; VEXA_TRACE in the environment (any value but "" or "0") or,
// under the filter's registry key, a DWORD value "Trace" other than 0 turns it on. Lines go to
// standard error, or to OutputDebugString on Windows. When off a trace point costs one relaxed
// load and a branch; its arguments are not evaluated.
#pragma once

#include <atomic>
#include <string>

#include "platform/dshow.h"

namespace vexa {

extern std::atomic<bool> g_tracing;

inline bool Tracing() { return g_tracing.load(std::memory_order_relaxed); }
// Turns tracing on or off for this module.
void SetTracing(bool on);
// Turns tracing on when the value "Trace" under HKEY_CLASSES_ROOT\key is a DWORD other than 0.
void ReadTraceSwitch(LPCWSTR key);

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void TraceLine(const char* format, ...);

// Text forms for trace lines: a GUID in braces, and a media type's major type, subtype, format
// type and format size.
std::string TraceGuid(const GUID& guid);
std::string TraceMediaType(const AM_MEDIA_TYPE* type);

// Writes one finished line where the system shows a debug trace (platform/linux, /windows).
void WriteTraceLine(const char* line);

}  // namespace vexa

#define VEXA_TRACE(...)                                    \
  do {                                                     \
    if (::vexa::Tracing()) ::vexa::TraceLine(__VA_ARGS__); \
  } while (0)
