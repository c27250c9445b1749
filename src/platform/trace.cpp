/*
 * Decides whether tracing is on and turns events into single text lines. The module-wide switch
 * g_tracing starts from the environment, and the registry or SetTracing can change it later.
 * TraceLine does not look at that switch, so callers test Tracing() first; it checks only the
 * calling thread's count of open TraceQuiet scopes. The remaining functions build the strings
 * callers pass as arguments, with a fixed text for a null pointer.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com.h"
#include "platform/registry.h"

namespace vexa {

namespace {

bool SwitchedOnByEnvironment() {
  const char* value = std::getenv("VEXA_TRACE");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// Open TraceQuiet scopes of this thread.
thread_local int t_quiet = 0;

}  // namespace

// The environment is read once, when the module's statics are initialised; changing the variable
// afterwards has no effect.
std::atomic<bool> g_tracing{SwitchedOnByEnvironment()};

void SetTracing(bool on) { g_tracing.store(on, std::memory_order_relaxed); }

// Can only turn tracing on: a missing key, a value of another type or a 0 leaves the switch as it
// was.
void ReadTraceSwitch(LPCWSTR key) {
  if (Tracing()) return;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(handle, TEXT("Trace"), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(handle);
  if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0) SetTracing(true);
}

// A count rather than a flag, so that the end of an inner scope does not end the silence of an
// outer one.
TraceQuiet::TraceQuiet() { ++t_quiet; }

TraceQuiet::~TraceQuiet() { --t_quiet; }

void TraceLine(const char* format, ...) {
  if (t_quiet > 0) return;
  char line[1024];
  const int prefix = std::snprintf(line, sizeof line, "vexa: ");
  va_list args;
  va_start(args, format);
  // The size leaves room for the newline: after the 6-character prefix the limit is 1017 bytes
  // with the terminator, so longer text is cut at 1016 characters and "\n" plus its terminator
  // fill the 1024.
  std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
  va_end(args);
  std::strcat(line, "\n");
  WriteTraceLine(line);
}

std::string TraceGuid(const GUID& guid) {
  WCHAR wide[40] = {};
  if (StringFromGUID2(guid, wide, 40) == 0) return "{?}";
  return Utf16ToUtf8(wide);
}

std::string TraceMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return "no media type";
  return "major " + TraceGuid(type->majortype) + " sub " + TraceGuid(type->subtype) + " format " +
         TraceGuid(type->formattype) + " (" + std::to_string(type->cbFormat) + " bytes)";
}

std::string TraceText(const WCHAR* text) { return text != nullptr ? Utf16ToUtf8(text) : "null"; }

std::string TracePosition(const LONGLONG* position) {
  return position != nullptr ? std::to_string(*position) : "null";
}

std::string TraceTimeFormat(const GUID* format) {
  if (format == nullptr) return "null";
  struct Named {
    const GUID* guid;
    const char* name;
  };
  static const Named kFormats[] = {
      {&TIME_FORMAT_MEDIA_TIME, "TIME_FORMAT_MEDIA_TIME"}, {&TIME_FORMAT_FRAME, "TIME_FORMAT_FRAME"},
      {&TIME_FORMAT_BYTE, "TIME_FORMAT_BYTE"},             {&TIME_FORMAT_SAMPLE, "TIME_FORMAT_SAMPLE"},
      {&TIME_FORMAT_FIELD, "TIME_FORMAT_FIELD"},           {&TIME_FORMAT_NONE, "TIME_FORMAT_NONE"},
  };
  for (const Named& named : kFormats) {
    if (IsEqualGUID(*format, *named.guid)) return named.name;
  }
  return TraceGuid(*format);
}

std::string TraceAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) {
  if (properties == nullptr) return "null";
  return std::to_string(properties->cBuffers) + " buffers of " + std::to_string(properties->cbBuffer) +
         " bytes, align " + std::to_string(properties->cbAlign) + ", prefix " +
         std::to_string(properties->cbPrefix);
}

void TraceUnknownInterface(const void* object, const GUID& iid) {
  // Tested here because this is a plain function, not a macro: with tracing off, the GUID text is
  // never built.
  if (Tracing()) TraceLine("%p QueryInterface: no interface %s", object, TraceGuid(iid).c_str());
}

}  // namespace vexa
