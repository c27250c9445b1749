// BSTR layout and lengths, VARIANT layout, copy, clear and type conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/oleauto.h"

namespace {

// A BSTR points at its first character; its length in bytes sits in the 4 bytes before it. Copying
// them out avoids reading characters through a pointer of another type.
DWORD PrefixOf(BSTR s) {
  DWORD prefix;
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
  return prefix;
}

TEST(PlatformOleAuto, BstrCarriesItsByteLengthAndATerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(PrefixOf(s), 6u);
  // The terminator follows the text but is not part of the length: 3 characters give 6 bytes.
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // Length-counted: embedded zeros count, the source may be longer than asked for.
  s = SysAllocStringLen(u"a\0bcdef", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string(s, 3), std::u16string(u"a\0b", 3));
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // No source: zero-filled of the asked length.
  s = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 4u);
  // Runs to index 4 inclusive, which also checks the terminator after the four characters.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(s[i], 0);
  SysFreeString(s);

  s = SysAllocStringByteLen("xyz", 3);  // odd byte count
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // The character count is the byte count divided by 2, rounded down: 3 bytes give 1.
  EXPECT_EQ(SysStringLen(s), 1u);
  SysFreeString(s);

  s = SysAllocStringLen(u"", 0);
  // An empty string is a real allocation, unlike the null returned below for a null source, though
  // both report length 0.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 0u);
  SysFreeString(s);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  // Twice this count is 2^32 bytes, which would become 0 in a 32-bit length.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);  // refused, not wrapped to a small block
}

TEST(PlatformOleAuto, VariantLayout) {
  // An 8-byte header plus room for two 8-byte pointers gives 24, so this size belongs to a 64-bit
  // build.
  static_assert(sizeof(VARIANT) == 24);
  static_assert(offsetof(VARIANT, vt) == 0);
  static_assert(offsetof(VARIANT, llVal) == 8);
  static_assert(offsetof(VARIANT, bstrVal) == 8);
  static_assert(offsetof(VARIANT, pRecInfo) == 16);
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_UI4;
  v.ulVal = 0x12345678;
  // The macro must read the same union member that was written by name.
  EXPECT_EQ(V_UI4(&v), 0x12345678u);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

VARIANT MakeUi4(ULONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

VARIANT MakeI4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// The caller owns the string inside the result and must release it with VariantClear(). Returning
// the structure by value copies the pointer, not the text.
VARIANT MakeBstr(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// The converted value as text, whatever its type, to compare in one column.
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return "empty";
    case VT_I1:
      // The conversion promotes the character type to int, so the result is digits and not a
      // letter.
      return std::to_string(v.cVal);
    case VT_I2:
      return std::to_string(v.iVal);
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_INT:
      return std::to_string(v.intVal);
    case VT_I8:
      return std::to_string(v.llVal);
    case VT_UI1:
      return std::to_string(v.bVal);
    case VT_UI2:
      return std::to_string(v.uiVal);
    case VT_UI4:
      return std::to_string(v.ulVal);
    case VT_UINT:
      return std::to_string(v.uintVal);
    case VT_UI8:
      return std::to_string(v.ullVal);
    case VT_BSTR:
      // Takes the length from the BSTR, so embedded zeros would show. The quotes keep the string
      // "0" distinct from the number 0.
      return "\"" + vexa::Utf16ToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal))) + "\"";
    default:
      return "vt " + std::to_string(v.vt);
  }
}

TEST(PlatformOleAuto, VariantChangeTypeTable) {
  VARIANT empty;
  VariantInit(&empty);
  VARIANT r8;
  VariantInit(&r8);
  r8.vt = VT_R8;
  r8.dblVal = 1.5;
  // Most numeric rows come in pairs on either side of a limit: 255 fits an unsigned byte and 256
  // overflows. Strings are parsed first and then meet the same range check, so "300" to a byte is
  // an overflow while "12a" is a type mismatch.
  struct Case {
    VARIANT source;
    VARTYPE target;
    HRESULT hr;
    std::string value;  // of the result when hr is S_OK
  } cases[] = {
      {MakeUi4(255), VT_UI1, S_OK, "255"},
      {MakeUi4(256), VT_UI1, DISP_E_OVERFLOW, ""},
      {MakeUi4(127), VT_I1, S_OK, "127"},
      {MakeUi4(128), VT_I1, DISP_E_OVERFLOW, ""},
      {MakeUi4(32767), VT_I2, S_OK, "32767"},
      {MakeUi4(32768), VT_I2, DISP_E_OVERFLOW, ""},
      {MakeUi4(65535), VT_UI2, S_OK, "65535"},
      {MakeUi4(65536), VT_UI2, DISP_E_OVERFLOW, ""},
      {MakeUi4(0x7FFFFFFF), VT_I4, S_OK, "2147483647"},
      {MakeUi4(0x80000000), VT_I4, DISP_E_OVERFLOW, ""},
      {MakeUi4(0x80000000), VT_INT, DISP_E_OVERFLOW, ""},
      {MakeUi4(0xFFFFFFFF), VT_UINT, S_OK, "4294967295"},
      {MakeUi4(0xFFFFFFFF), VT_I8, S_OK, "4294967295"},
      {MakeUi4(0xFFFFFFFF), VT_UI8, S_OK, "4294967295"},
      {MakeUi4(0xFFFFFFFF), VT_BSTR, S_OK, "\"4294967295\""},
      {MakeUi4(0), VT_BSTR, S_OK, "\"0\""},
      {MakeUi4(7), VT_EMPTY, S_OK, "empty"},
      {MakeUi4(1), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
      {MakeUi4(1), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {MakeUi4(1), 0x7F, DISP_E_BADVARTYPE, ""},
      {MakeI4(-1), VT_UI4, DISP_E_OVERFLOW, ""},
      {MakeI4(-128), VT_I1, S_OK, "-128"},
      {MakeI4(-129), VT_I1, DISP_E_OVERFLOW, ""},
      {MakeI4(-5), VT_BSTR, S_OK, "\"-5\""},
      {MakeBstr(u"123"), VT_UI1, S_OK, "123"},
      {MakeBstr(u" -42 "), VT_I4, S_OK, "-42"},
      {MakeBstr(u"300"), VT_UI1, DISP_E_OVERFLOW, ""},
      {MakeBstr(u"-1"), VT_UI8, DISP_E_OVERFLOW, ""},
      {MakeBstr(u"18446744073709551615"), VT_UI8, S_OK, "18446744073709551615"},
      {MakeBstr(u"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, ""},
      {MakeBstr(u"12a"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {MakeBstr(u""), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {MakeBstr(u"text"), VT_BSTR, S_OK, "\"text\""},
      {empty, VT_I4, S_OK, "0"},
      {empty, VT_BSTR, S_OK, "\"\""},
      {r8, VT_UI4, DISP_E_TYPEMISMATCH, ""},
  };
  // Not const, because each row owns its source and clears it at the end of its turn.
  for (Case& c : cases) {
    SCOPED_TRACE(Describe(c.source) + " to vt " + std::to_string(c.target));
    // A recognisable old value: a failed conversion must leave it in place, and a successful one
    // must replace both type and value.
    VARIANT out = MakeI4(-77);
    EXPECT_EQ(VariantChangeType(&out, &c.source, 0, c.target), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt, c.target);
      EXPECT_EQ(Describe(out), c.value);
    } else {
      EXPECT_EQ(Describe(out), "-77");  // untouched on failure
    }
    VariantClear(&out);
    VariantClear(&c.source);
  }
}

TEST(PlatformOleAuto, VariantChangeTypeInPlaceFreesTheOldString) {
  VARIANT v = MakeBstr(u"65000");
  // Source and destination are the same variant, so the text has to be read completely before the
  // old string is freed. 65000 fits the unsigned 16-bit type but would overflow the signed one.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_UI2), S_OK);  // the BSTR is freed (the leak checker sees it)
  EXPECT_EQ(v.vt, VT_UI2);
  EXPECT_EQ(v.uiVal, 65000);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(v), "\"65000\"");
  EXPECT_EQ(VariantClear(&v), S_OK);
}

class Counted final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at 1: that is the reference the variant `unknown` holds in the test below.
  ULONG refs = 1;
};

TEST(PlatformOleAuto, VariantCopyDuplicatesStringsAndReferences) {
  VARIANT source = MakeBstr(u"chapter");
  // The destination begins with a string of its own, which the copy must release before
  // overwriting it.
  VARIANT copy = MakeBstr(u"old contents, freed by the copy");
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  // A copy needs its own allocation; sharing the pointer would free the same string twice when
  // both variants are cleared.
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(Describe(copy), "\"chapter\"");
  EXPECT_EQ(VariantClear(&source), S_OK);
  EXPECT_EQ(Describe(copy), "\"chapter\"");  // independent of the source
  EXPECT_EQ(VariantClear(&copy), S_OK);

  Counted object;
  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  // Stored without AddRef(), so the variant takes over the object's initial reference.
  unknown.punkVal = &object;
  VARIANT second;
  VariantInit(&second);
  ASSERT_EQ(VariantCopy(&second, &unknown), S_OK);
  EXPECT_EQ(object.refs, 2u);
  EXPECT_EQ(VariantClear(&second), S_OK);
  EXPECT_EQ(VariantClear(&unknown), S_OK);
  // The count goes 1, 2 after the copy, 1 after the first clear and 0 after the second: clearing
  // releases exactly one reference.
  EXPECT_EQ(object.refs, 0u);

  VARIANT array;
  VariantInit(&array);
  // Arrays are outside what these functions handle. Copying and clearing both report a bad type,
  // and no array pointer is set here.
  array.vt = VT_ARRAY | VT_UI1;
  EXPECT_EQ(VariantCopy(&second, &array), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(&array), DISP_E_BADVARTYPE);
}

}  // namespace
