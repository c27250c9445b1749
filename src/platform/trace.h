// Tracing, as the SDK base classes' DbgLog: one line per event the filter wants a developer to
// see (entry points, state changes, connections with their media types, seeks, refusals with
// their reason). Off by default; VEXA_TRACE in the environment (any value but "" or "0") or,
// under the filter's registry key, a DWORD value "Trace" other than 0 turns it on. Lines go to
// standard error, or to OutputDebugString on Windows. When off a trace point costs one relaxed
// load and a branch; its arguments are not evaluated.
#pragma once

#include <atomic>
#include <limits>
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

// Text forms of common arguments: a wide string (a name, a pin id; "null" for none), a position
// of IMediaSeeking in 100-ns units ("null" for none), a time format GUID by its name, and
// allocator properties.
std::string TraceText(const WCHAR* text);
std::string TracePosition(const LONGLONG* position);
std::string TraceTimeFormat(const GUID* format);
std::string TraceAllocatorProperties(const ALLOCATOR_PROPERTIES* properties);

// For a method that a peer polls (GetState, every few milliseconds while paused): remembers
// the outcome last traced, so that only a change is traced again. An outcome is any value but
// LLONG_MIN, which stands for none yet.
class TraceChanges {
 public:
  // True when outcome differs from the one before (and remembers it).
  bool Changed(long long outcome) { return last.exchange(outcome, std::memory_order_relaxed) != outcome; }

 private:
  std::atomic<long long> last{std::numeric_limits<long long>::min()};
};

// Silences this thread's trace lines while it lives: for a poll of the code's own whose COM calls
// would otherwise fill a trace every few milliseconds.
class TraceQuiet {
 public:
  TraceQuiet();
  ~TraceQuiet();
  TraceQuiet(const TraceQuiet&) = delete;
  TraceQuiet& operator=(const TraceQuiet&) = delete;
};

// A COM method's result, traced as "object method -> 0xHRESULT" and handed back, so that a
// method ends with `return TraceResult(this, "Name", hr);`.
inline HRESULT TraceResult(const void* object, const char* method, HRESULT hr) {
  if (Tracing()) TraceLine("%p %s -> 0x%08X", object, method, static_cast<unsigned>(hr));
  return hr;
}
// Runs a COM method's body and traces its result: `return vexa::Traced(this, "Name", [&] {...});`.
template <class Body>
HRESULT Traced(const void* object, const char* method, Body&& body) {
  return TraceResult(object, method, body());
}
// An interface NonDelegatingQueryInterface does not know.
void TraceUnknownInterface(const void* object, const GUID& iid);

// Writes one finished line where the system shows a debug trace (platform/linux, /windows).
void WriteTraceLine(const char* line);

}  // namespace vexa

// A COM method's entry: the object, the method and its arguments in printf form.
#define VEXA_TRACE_CALL(object, method, format, ...) \
  VEXA_TRACE("%p " method "(" format ")", static_cast<const void*>(object) __VA_OPT__(, ) __VA_ARGS__)

#define VEXA_TRACE(...)                                    \
  do {                                                     \
    if (::vexa::Tracing()) ::vexa::TraceLine(__VA_ARGS__); \
  } while (0)
