// Task memory, GUID text, UTF-8/UTF-16 conversion and ComPtr.
#include <gtest/gtest.h>

#include <string>

#include "platform/com.h"
#include "platform/dshow.h"

namespace {

TEST(PlatformCom, StringFromClsidGivesTheBracedUpperCaseForm) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(IID_IAsyncReader, &text), S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"{56A868AA-0AD4-11CE-B03A-0020AF0BA770}");
  // The string is task memory owned by the caller.
  CoTaskMemFree(text);

  EXPECT_EQ(vexa::GuidToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(StringFromCLSID(IID_IUnknown, nullptr), E_INVALIDARG);

  // The text has 38 characters, braces included, and needs one more place for the terminator. A
  // buffer of 38 is refused with 0; with 39 the return value counts the terminator.
  OLECHAR small[38];
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, small, 38), 0);
  OLECHAR exact[39];
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, exact, 39), 39);
  EXPECT_EQ(exact[38], 0);
}

TEST(PlatformCom, ClsidFromStringParsesEitherCaseAndRejectsOtherText) {
  CLSID parsed{};
  EXPECT_EQ(CLSIDFromString(u"{56a868aa-0ad4-11ce-b03a-0020af0ba770}", &parsed), S_OK);
  EXPECT_EQ(parsed, IID_IAsyncReader);
  GUID viaString{};
  EXPECT_TRUE(vexa::GuidFromString("{56A868AA-0AD4-11CE-B03A-0020AF0BA770}", &viaString));
  EXPECT_EQ(viaString, IID_IAsyncReader);

  // Each entry breaks one rule of the braced form, so a failure points at the check that is
  // missing.
  const char16_t* bad[] = {
      u"",
      u"56A868AA-0AD4-11CE-B03A-0020AF0BA770",     // no braces
      u"{56A868AA-0AD4-11CE-B03A-0020AF0BA77}",    // one digit short
      u"{56A868AA-0AD4-11CE-B03A-0020AF0BA7700}",  // one digit long
      u"{56A868AA-0AD4-11CE-B03A0-020AF0BA770}",   // dash misplaced
      u"{56A868AG-0AD4-11CE-B03A-0020AF0BA770}",   // not hex
      u"{56A868AA-0AD4-11CE-B03A-0020AF0BA770}x",  // trailing text
  };
  for (const char16_t* text : bad) {
    SCOPED_TRACE(vexa::Utf16ToUtf8(text));
    // Preset to a known GUID to show that a failed parse leaves the output alone.
    CLSID untouched = IID_IUnknown;
    EXPECT_EQ(CLSIDFromString(text, &untouched), CO_E_CLASSSTRING);
    EXPECT_EQ(untouched, IID_IUnknown);
    // Same text, different error code: the two functions share the accepted form but not the way
    // they report a bad one.
    EXPECT_EQ(IIDFromString(text, &untouched), E_INVALIDARG);
  }
  EXPECT_FALSE(vexa::GuidFromString("{56A868AA-0AD4-11CE-B03A-0020AF0BA77Z}", &viaString));
}

TEST(PlatformCom, Utf8ToUtf16ConvertsMultibyteAndReplacesInvalidInput) {
  struct Case {
    const char* name;
    // Held as a counted string, because the embedded-zero row would end after one character as a
    // plain C string.
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes, surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated three-byte sequence", "\xE2\x82z", u"\uFFFDz"},
      {"truncated at the end", "z\xF0\x9F\x98", u"z\uFFFD"},
      {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte",
       "\xFF"
       "a",
       u"\uFFFDa"},
  };
  // The replacement rows fix how many U+FFFD appear. A sequence that begins validly and is cut
  // short gives one: E2 82 before z. Where the second byte is already impossible, each byte gives
  // its own: E0 80 AF yields three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vexa::Utf8ToUtf16(c.utf8), c.utf16);
  }
  EXPECT_EQ(vexa::Utf8ToUtf16(""), u"");
}

TEST(PlatformCom, MultiByteToWideCharSizesAndErrors) {
  const char* text = "h\xC3\xA9llo";                                    // 6 bytes, 5 characters
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 6);  // with the terminator
  // An explicit length converts just those bytes and adds no terminator, so the count is 5 and not
  // 6.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 6, nullptr, 0), 5);

  WCHAR buffer[6];
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 6), 6);
  EXPECT_EQ(std::u16string(buffer), u"h\u00E9llo");

  // One place short, since the terminator counts: the call returns 0 and gives the reason through
  // GetLastError(), which must be read before another call can change it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 5), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A source length of 0 is an error, not an empty conversion.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 0, buffer, 6), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The flag turns invalid input into a failure. Without it, the same bytes convert to a, U+FFFD
  // and the terminator, which makes 3.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", -1, buffer, 6), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\x80", -1, buffer, 6), 3);
  EXPECT_EQ(buffer[1], 0xFFFD);
}

TEST(PlatformCom, Utf16ToUtf8RoundTripsAndReplacesUnpairedSurrogates) {
  const std::u16string text = u"a\u00E9\u20AC\U0001F600";
  EXPECT_EQ(vexa::Utf16ToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(vexa::Utf8ToUtf16(vexa::Utf16ToUtf8(text)), text);
  // Built from single code units, because a string literal cannot spell an unpaired surrogate.
  EXPECT_EQ(vexa::Utf16ToUtf8(std::u16string{u'x', char16_t(0xD800), u'y'}), "x\xEF\xBF\xBDy");
  EXPECT_EQ(vexa::Utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");

  char buffer[4];
  // The euro sign takes 3 bytes in UTF-8 and the terminator 1.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, buffer, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  BOOL usedDefault = FALSE;
  // UTF-8 can encode every character, so asking whether a default character was used is rejected
  // as a bad parameter.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, buffer, 4, nullptr, &usedDefault), 0);
}

TEST(PlatformCom, TaskMemory) {
  void* block = CoTaskMemAlloc(0);
  // A request for zero bytes still gives a real block, so a null result can be read as failure.
  EXPECT_NE(block, nullptr);
  block = CoTaskMemRealloc(block, 64);
  ASSERT_NE(block, nullptr);
  static_cast<char*>(block)[63] = 1;
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // frees
  CoTaskMemFree(nullptr);
  // Resizing null acts as a plain allocation.
  block = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);
}

// Counts references and the interface queries it answers.
class Counted final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Deletes nothing at zero, since the object lives on the stack and the test reads the count
  // afterwards.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at 0, so the count equals the number of pointers holding the object.
  ULONG refs = 0;
};

TEST(PlatformCom, ComPtrCountsReferences) {
  Counted object;
  {
    ComPtr<IUnknown> a(&object);
    EXPECT_EQ(object.refs, 1u);
    ComPtr<IUnknown> b = a;  // copy
    EXPECT_EQ(object.refs, 2u);
    ComPtr<IUnknown> c = std::move(b);  // move: no change
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(b.Get(), nullptr);
    c = c;  // self-assignment keeps the reference
    EXPECT_EQ(object.refs, 2u);
    c.Reset();
    EXPECT_EQ(object.refs, 1u);

    // Detach hands over the reference without releasing it: the count stays at 1 although the
    // pointer is now empty.
    IUnknown* raw = a.Detach();
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(a.Get(), nullptr);
    a.Attach(raw);  // takes that reference back
    EXPECT_EQ(object.refs, 1u);

    ComPtr<IUnknown> out(&object);
    EXPECT_EQ(object.refs, 2u);
    ASSERT_EQ(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&out)), S_OK);  // & releases first
    // Taking the address dropped the old reference, 2 to 1, and the query added one, back to 2.
    // Without that release the count would be 3.
    EXPECT_EQ(object.refs, 2u);
    ComPtr<IUnknown> queried;
    EXPECT_EQ(a.As(IID_IUnknown, queried), S_OK);
    EXPECT_EQ(object.refs, 3u);
    EXPECT_EQ(a.As(IID_IAsyncReader, &queried), E_NOINTERFACE);  // through the out-slot
    EXPECT_EQ(queried.Get(), nullptr);
    // The earlier reference in `queried` was released before the query failed, so the count falls
    // from 3 to 2.
    EXPECT_EQ(object.refs, 2u);
    IUnknown* plain = a;  // converts for calls taking a raw pointer
    EXPECT_EQ(plain, &object);
  }
  // Two pointers, `a` and `out`, still held the object at the end of the scope; their destructors
  // bring the count to 0.
  EXPECT_EQ(object.refs, 0u);
}

}  // namespace
