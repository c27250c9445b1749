// What the test programs that drive the system's DirectShow share: a COM reference holder, UTF-8
// and UTF-16 conversion, GUIDs and JSON strings as text, and finding a filter's pin.
#pragma once

#include <dshow.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace dshow_test {

// Holds one COM reference and releases it.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  T** Out() {
    Reset();
    return &p;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* Get() const { return p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
  void Reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }

 private:
  T* p = nullptr;
};

inline std::string Narrow(const WCHAR* text) {
  if (text == nullptr) return {};
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 1) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  out.resize(static_cast<size_t>(needed - 1));
  return out;
}

inline std::wstring Widen(const char* text) {
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(needed > 0 ? needed : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), needed);
  out.resize(out.size() - 1);
  return out;
}

inline std::string GuidText(REFGUID guid) {
  WCHAR text[40];
  StringFromGUID2(guid, text, 40);
  return Narrow(text);
}

// A JSON string: quotes, backslashes and control characters escaped.
inline std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The pin in the given direction at position index among those of that direction.
inline HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, int index, IPin** out) {
  Ref<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.Out());
  if (FAILED(hr)) return hr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == direction && index-- == 0) {
      *out = pin;
      return S_OK;
    }
    pin->Release();
  }
  return VFW_E_NOT_FOUND;
}

// Frees what an AM_MEDIA_TYPE holds, not the structure itself.
inline void FreeMediaTypeContents(AM_MEDIA_TYPE& type) {
  if (type.cbFormat != 0) CoTaskMemFree(type.pbFormat);
  type.cbFormat = 0;
  type.pbFormat = nullptr;
  if (type.pUnk != nullptr) type.pUnk->Release();
  type.pUnk = nullptr;
}

}  // namespace dshow_test
