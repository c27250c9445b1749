// What the filter's and the output pins' read-only IPropertyBag have in common: handing a value
// out in the type the caller asks for, and refusing writes.
#pragma once

#include "platform/base_unknown.h"
#include "platform/com.h"
#include "platform/dshow.h"
#include "platform/trace.h"

namespace vexa {

// Hands a property's value to the caller of IPropertyBag::Read: copied into an empty VARIANT,
// else converted to the type the caller's VARIANT holds (E_FAIL when it cannot be). value is
// cleared either way.
inline HRESULT AnswerProperty(VARIANT* value, VARIANT* out) {
  const HRESULT hr =
      out->vt == VT_EMPTY ? VariantCopy(out, value) : VariantChangeType(out, value, 0, out->vt);
  VariantClear(value);
  return FAILED(hr) ? E_FAIL : S_OK;
}

// IPropertyBag::Read on a read-only bag: traced, the pointers checked, and the value that fill
// sets in an empty VARIANT (fill returns S_OK, or E_INVALIDARG for a name it does not know)
// handed out by AnswerProperty.
template <typename Fill>
HRESULT ReadProperty(const void* object, LPCOLESTR name, VARIANT* out, IErrorLog* errorLog, Fill&& fill) {
  VEXA_TRACE_CALL(object, "Read", "%s, %p, %p", name != nullptr ? Utf16ToUtf8(name).c_str() : "null",
                  static_cast<void*>(out), static_cast<void*>(errorLog));
  return Traced(object, "Read", [&]() -> HRESULT {
    CheckPointer(name, E_POINTER);
    CheckPointer(out, E_POINTER);
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = fill(&value);
    if (hr != S_OK) {
      VariantClear(&value);
      return hr;
    }
    return AnswerProperty(&value, out);
  });
}

// IPropertyBag::Write on a read-only bag: traced, and always E_FAIL.
inline HRESULT RefusePropertyWrite(const void* object, LPCOLESTR name, VARIANT* variant) {
  VEXA_TRACE_CALL(object, "Write", "%s, %p", name != nullptr ? Utf16ToUtf8(name).c_str() : "null",
                  static_cast<void*>(variant));
  return TraceResult(object, "Write", E_FAIL);
}

}  // namespace vexa
