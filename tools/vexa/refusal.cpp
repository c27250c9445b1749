/*
 * Reads a failed connection's result and reason text from the filter's property bag, and gives
 * nothing unless the result is a failure code.
 */
#include "refusal.h"

#include "platform/com.h"
#include "platform/oleauto.h"

std::optional<FilterRefusal> ReadFilterRefusal(IBaseFilter* filter) {
  ComPtr<IPropertyBag> bag;
  if (filter == nullptr || FAILED(filter->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag))) ||
      bag == nullptr)
    return std::nullopt;
  FilterRefusal refusal;
  VARIANT value;
  VariantInit(&value);
  if (FAILED(bag->Read(OLESTR("refusal_result"), &value, nullptr)) || value.vt != VT_I4) {
    VariantClear(&value);
    return std::nullopt;
  }
  refusal.result = value.lVal;
  // The same VARIANT takes the next read, so it is cleared first; a reason that cannot be read
  // stays empty.
  VariantClear(&value);
  if (SUCCEEDED(refusal.result)) return std::nullopt;
  if (SUCCEEDED(bag->Read(OLESTR("refusal"), &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr)
    refusal.reason = vexa::Utf16ToUtf8(value.bstrVal);
  VariantClear(&value);
  return refusal;
}
