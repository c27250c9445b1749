// COM runtime pieces: task memory, GUID text, UTF-8/UTF-16 conversion, and a small counted
// reference. On Windows the API calls are the system's; elsewhere ours (platform/linux).
// ComPtr and the std::string helpers are ours on both.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sync.h"
#include "platform/win32.h"

#ifdef _WIN32
#include <objbase.h>
#include <windows.h>
#else
#include "platform/linux/com.h"
#endif

// A counted COM reference: AddRef when a raw pointer is stored, Release when it is dropped.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(T* p) noexcept : ptr(p) {  // NOLINT(google-explicit-constructor): shares p
    if (ptr != nullptr) ptr->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.ptr) {}
  ComPtr(ComPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* Get() const noexcept { return ptr; }
  T* operator->() const noexcept { return ptr; }
  T& operator*() const noexcept { return *ptr; }
  operator T*() const noexcept { return ptr; }  // NOLINT(google-explicit-constructor)

  // Takes over a reference the caller owns (no AddRef).
  void Attach(T* p) noexcept {
    Reset();
    ptr = p;
  }
  // Hands the reference to the caller (no Release).
  T* Detach() noexcept { return std::exchange(ptr, nullptr); }
  void Reset() noexcept {
    if (T* p = std::exchange(ptr, nullptr)) p->Release();
  }
  void Swap(ComPtr& other) noexcept { std::swap(ptr, other.ptr); }

  // For out-parameters: drops the current reference and gives the slot to fill.
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &ptr;
  }
  T** operator&() noexcept { return ReleaseAndGetAddressOf(); }

  // QueryInterface for iid into an out-slot (&other gives one) or another ComPtr.
  template <typename U>
  HRESULT As(REFIID iid, U** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    if (ptr == nullptr) {
      *out = nullptr;
      return E_POINTER;
    }
    return ptr->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  template <typename U>
  HRESULT As(REFIID iid, ComPtr<U>& out) const noexcept {
    return As(iid, out.ReleaseAndGetAddressOf());
  }

 private:
  T* ptr = nullptr;
};

namespace vexa {

// UTF-16 text in the system's WCHAR (wchar_t on Windows, char16_t elsewhere).
using WString = std::basic_string<WCHAR>;
using WStringView = std::basic_string_view<WCHAR>;

// Text forms for tests and tools: UTF-8 std::string, UTF-16 WString. Invalid UTF-8 and
// unpaired surrogates become U+FFFD. Inputs over 2 GiB raise std::length_error.
inline WString Utf8ToUtf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  if (utf8.size() > 0x7FFFFFFF) throw std::length_error("Utf8ToUtf16");
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  WString out(static_cast<size_t>(needed), WCHAR(0));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

inline std::string Utf16ToUtf8(WStringView utf16) {
  if (utf16.empty()) return {};
  if (utf16.size() > 0x7FFFFFFF) throw std::length_error("Utf16ToUtf8");
  const int length = static_cast<int>(utf16.size());
  const LPCWCH wide = utf16.data();
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), needed, nullptr, nullptr);
  return out;
}

// The braced upper-case form that StringFromCLSID gives.
inline std::string GuidToString(REFGUID guid) {
  OLECHAR text[39];
  const int n = StringFromGUID2(guid, text, 39);
  return std::string(text, text + (n > 0 ? n - 1 : 0));
}

// Parses the braced form (either case); false for anything else.
inline bool GuidFromString(std::string_view text, GUID* guid) {
  if (text.size() != 38) return false;
  OLECHAR wide[39];
  for (size_t i = 0; i < text.size(); ++i)
    wide[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text[i]));
  wide[38] = 0;
  return CLSIDFromString(wide, guid) == S_OK;
}

}  // namespace vexa
