// Registration: DllRegisterServer and DllUnregisterServer write and remove the COM class and the
// filter with its setup pins; DllInstall the file-type detection keys. Checked against the
// emulated registry, key by key and value by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/registration.h"
#include "filter/splitter.h"
#include "filter_test_util.h"
#include "platform/filter_mapper.h"
#include "platform/registry.h"
#include "platform/trace.h"

namespace vexa::test {
namespace {

// The registry:: queries name a key by its full path with this prefix, while CreateKey and SetText
// take paths below HKEY_CLASSES_ROOT without it. The constants that follow are built from one
// another and initialised in order of definition, so this one must stay first.
const std::string kRoot = "HKEY_CLASSES_ROOT\\";
const std::string kStreamKey = kRoot + "Media Type\\" + GuidToString(MEDIATYPE_Stream);
const std::string kCheckKey = kStreamKey + "\\" + GuidToString(MEDIASUBTYPE_VexaMatroska);
const std::string kClassKey = kRoot + "CLSID\\" + GuidToString(CLSID_VexaMatroskaSplitter);
// A filter is listed under its category's class: CLSID, the category, Instance, then the filter's
// own CLSID. This key is separate from kClassKey, so unregistering has to remove both.
const std::string kFilterKey = kRoot + "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) +
                               "\\Instance\\" + GuidToString(CLSID_VexaMatroskaSplitter);

// The defaulted comparison covers all three fields, so whole vectors can be compared with
// EXPECT_EQ; such a comparison also depends on the order of the entries.
struct Text {
  std::string key;
  std::string name;
  std::string data;
  bool operator==(const Text&) const = default;
};

// Every value of the registry as text (REG_SZ values only; others by their type).
std::vector<Text> AllValues() {
  std::vector<Text> values;
  for (const registry::Value& value : registry::ListValues()) {
    values.push_back(
        {value.key, value.name, value.type == REG_SZ ? value.Text() : "type " + std::to_string(value.type)});
  }
  return values;
}

// Takes a path below HKEY_CLASSES_ROOT. RegCreateKeyExW also creates missing parents and opens a
// key that already exists. A failed ASSERT here leaves only this helper; the calling test goes on.
void CreateKey(const std::string& path) {
  HKEY key = nullptr;
  const std::u16string wide = Utf8ToUtf16(path);
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

// The key must exist already, since it is opened and not created. An existing value of that name
// is replaced.
void SetText(const std::string& path, const std::string& name, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, Utf8ToUtf16(path).c_str(), 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const std::u16string text = Utf8ToUtf16(data);
  // The size of a REG_SZ value is in bytes and includes the terminator: "changed" has 7
  // characters, so (7 + 1) * 2 = 16 bytes.
  RegSetValueExW(key, Utf8ToUtf16(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

// What DllInstall(TRUE) must leave behind: three values for each of the two extensions and two
// under the check key, 8 in all. They stand in the order AllValues returns them, because the tests
// compare the two vectors element by element.
std::vector<Text> InstalledValues() {
  const std::string asyncReader = GuidToString(CLSID_AsyncReader);
  std::vector<Text> values;
  for (const char* extension : {".mkv", ".webm"}) {
    const std::string key = kRoot + "Media Type\\Extensions\\" + extension;
    values.push_back({key, "Source Filter", asyncReader});
    // The GUID is spelled out here instead of going through GuidToString, so a change in that
    // function's text form, such as its braces or upper case, shows up as a mismatch.
    values.push_back({key, "Media Type", "{E436EB83-524F-11CE-9F53-0020AF0BA770}"});
    values.push_back({key, "Subtype", GuidToString(MEDIASUBTYPE_VexaMatroska)});
  }
  // DirectShow reads this as offset, length, mask and value: at offset 0, 4 bytes, an empty mask
  // so that every bit counts, compared with 1A45DFA3, the magic number that opens an EBML file.
  values.push_back({kCheckKey, "0", "0,4,,1A45DFA3"});
  values.push_back({kCheckKey, "Source Filter", "{E436EBB5-524F-11CE-9F53-0020AF0BA770}"});
  return values;
}

// The emulated registry outlives a single test, so it is emptied on both sides of each one; tests
// that compare the full list of keys or values depend on that.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override { registry::Clear(); }
  void TearDown() override { registry::Clear(); }
  // Makes "Media Type" and "Extensions" but not the stream type's key. Installing needs the first
  // two and creates the third itself; uninstalling needs all three.
  void CreateParents() { CreateKey("Media Type\\Extensions"); }
};

TEST_F(Registration, InstallWithoutTheExtensionsKeyFailsAndWritesNothing) {
  EXPECT_EQ(DllInstall(TRUE, nullptr), E_FAIL);
  // An empty list shows that the missing parent is noticed before the first key is created, the
  // check key included.
  EXPECT_TRUE(registry::ListKeys().empty());
  EXPECT_EQ(DllInstall(FALSE, nullptr), E_FAIL);
}

TEST_F(Registration, InstallWritesTheExtensionsAndTheCheckBytes) {
  CreateParents();
  ASSERT_EQ(DllInstall(TRUE, u"ignored"), S_OK);
  // The list includes the two parents from CreateParents, and kStreamKey, which the install had to
  // create on the way to kCheckKey.
  const std::vector<std::string> expectedKeys = {kRoot + "Media Type",
                                                 kRoot + "Media Type\\Extensions",
                                                 kRoot + "Media Type\\Extensions\\.mkv",
                                                 kRoot + "Media Type\\Extensions\\.webm",
                                                 kStreamKey,
                                                 kCheckKey};
  EXPECT_EQ(registry::ListKeys(), expectedKeys);
  EXPECT_EQ(AllValues(), InstalledValues());
  registry::Value value;
  ASSERT_TRUE(registry::GetValue(kCheckKey, "0", &value));
  EXPECT_EQ(value.type, REG_SZ);
  // 13 characters and the terminator make 14 * 2 = 28 bytes, so the stored value carries its
  // terminating null.
  EXPECT_EQ(value.data.size(), (std::string("0,4,,1A45DFA3").size() + 1) * sizeof(WCHAR));
}

TEST_F(Registration, InstallingTwiceRewritesTheExtensionsAndKeepsTheCheckBytes) {
  CreateParents();
  ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
  // One value of each kind is altered to tell the two rules apart: the second install must restore
  // the Subtype and must leave the check bytes as it finds them.
  SetText("Media Type\\Extensions\\.webm", "Subtype", "changed");
  SetText("Media Type\\" + GuidToString(MEDIATYPE_Stream) + "\\" + GuidToString(MEDIASUBTYPE_VexaMatroska),
          "0", "changed");
  ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
  std::vector<Text> expected = InstalledValues();
  for (Text& value : expected) {
    // Only the check bytes keep the altered text. The .webm Subtype stays as InstalledValues gives
    // it, which is how the rewrite is proved.
    if (value.key == kCheckKey && value.name == "0") value.data = "changed";
  }
  EXPECT_EQ(AllValues(), expected);
}

TEST_F(Registration, AnExtensionSomeoneElseRegisteredIsLeftAlone) {
  CreateParents();
  CreateKey("Media Type\\Extensions\\.webm");
  SetText("Media Type\\Extensions\\.webm", "Source Filter", "theirs");
  // Leaving the key alone still counts as success. Unlike the test above, where Source Filter was
  // still the one the install wrote, here it holds another value, and then not even the missing
  // Subtype is added.
  EXPECT_EQ(AddExtension(u".webm"), S_OK);
  registry::Value value;
  ASSERT_TRUE(registry::GetValue(kRoot + "Media Type\\Extensions\\.webm", "Source Filter", &value));
  EXPECT_EQ(value.Text(), "theirs");
  EXPECT_FALSE(registry::GetValue(kRoot + "Media Type\\Extensions\\.webm", "Subtype", &value));
}

TEST_F(Registration, UninstallRemovesWhatInstallWroteAndKeepsTheStreamKey) {
  CreateParents();
  ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
  ASSERT_EQ(DllInstall(FALSE, nullptr), S_OK);
  EXPECT_FALSE(registry::KeyExists(kRoot + "Media Type\\Extensions\\.mkv"));
  EXPECT_FALSE(registry::KeyExists(kRoot + "Media Type\\Extensions\\.webm"));
  EXPECT_FALSE(registry::KeyExists(kCheckKey));
  // The stream type's key can hold the check bytes of other subtypes, so uninstalling keeps it
  // even though the install created it.
  EXPECT_TRUE(registry::KeyExists(kStreamKey));
  EXPECT_TRUE(registry::KeyExists(kRoot + "Media Type\\Extensions"));
  EXPECT_TRUE(AllValues().empty());
}

TEST_F(Registration, UninstallWithNothingInstalledSucceedsWhenTheParentsExist) {
  CreateParents();
  // CreateParents does not make this key, and without it the uninstall fails, as the second half
  // shows.
  CreateKey("Media Type\\" + GuidToString(MEDIATYPE_Stream));
  EXPECT_EQ(DllInstall(FALSE, nullptr), S_OK);
  // Without the stream type's key the check bytes cannot be removed.
  registry::Clear();
  CreateParents();
  EXPECT_EQ(DllInstall(FALSE, nullptr), E_FAIL);
}

TEST_F(Registration, RegisterServerWritesTheClassAndTheFilterAndUnregisterRemovesThem) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  registry::Value value;
  // An empty name reads a key's default value, here the class's display name.
  ASSERT_TRUE(registry::GetValue(kClassKey, "", &value));
  EXPECT_EQ(value.Text(), "Vexa Matroska Splitter");
  ASSERT_TRUE(registry::GetValue(kClassKey + "\\InprocServer32", "", &value));
  EXPECT_FALSE(value.Text().empty());
  ASSERT_TRUE(registry::GetValue(kClassKey + "\\InprocServer32", "ThreadingModel", &value));
  EXPECT_EQ(value.Text(), "Both");

  ASSERT_TRUE(registry::GetValue(kFilterKey, "FriendlyName", &value));
  EXPECT_EQ(value.Text(), "Vexa Matroska Splitter");
  ASSERT_TRUE(registry::GetValue(kFilterKey, "CLSID", &value));
  EXPECT_EQ(value.Text(), GuidToString(CLSID_VexaMatroskaSplitter));
  ASSERT_TRUE(registry::GetValue(kFilterKey, "FilterData", &value));
  FilterData data;
  // FilterData is a binary value, so its raw bytes are decoded and the merit, pins and media types
  // are checked one by one.
  ASSERT_TRUE(DecodeFilterData(value.data.data(), value.data.size(), &data));
  EXPECT_EQ(data.merit, 0x600000u);
  ASSERT_EQ(data.pins.size(), 2u);
  EXPECT_EQ(data.pins[0].flags, static_cast<DWORD>(REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY));
  ASSERT_EQ(data.pins[0].types.size(), 1u);
  EXPECT_EQ(data.pins[0].types[0].majorType, MEDIATYPE_Stream);
  EXPECT_EQ(data.pins[0].types[0].subType, MEDIASUBTYPE_VexaMatroska);
  // Only the output flag distinguishes this pin from the first. Both may have zero instances or
  // many, as the outputs depend on the file's tracks.
  EXPECT_EQ(data.pins[1].flags,
            static_cast<DWORD>(REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY | REG_PINFLAG_B_OUTPUT));
  ASSERT_EQ(data.pins[1].types.size(), 3u);
  const GUID majors[] = {MEDIATYPE_Video, MEDIATYPE_Audio, MEDIATYPE_Text};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(data.pins[1].types[i].majorType, majors[i]);
    // GUID_NULL as subtype stands for any subtype of the major type.
    EXPECT_EQ(data.pins[1].types[i].subType, GUID_NULL);
  }

  // Registering again replaces the registration; removing it leaves no value of ours behind.
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(registry::KeyExists(kClassKey));
  EXPECT_FALSE(registry::KeyExists(kFilterKey));
  // Both data and key are searched, as a leftover could name the class in either. Only values are
  // listed here, so a key left empty would go unnoticed; the two KeyExists checks cover that.
  for (const Text& text : AllValues()) {
    EXPECT_EQ(text.data.find(GuidToString(CLSID_VexaMatroskaSplitter)), std::string::npos) << text.key;
    EXPECT_EQ(text.key.find(GuidToString(CLSID_VexaMatroskaSplitter)), std::string::npos) << text.key;
  }
}

// Missing keys are no error here, unlike DllInstall(FALSE), which fails when its parent keys are
// absent.
TEST_F(Registration, UnregisterOnAnUnregisteredSystemSucceeds) { EXPECT_EQ(DllUnregisterServer(), S_OK); }

TEST(RegistrationModule, TheModuleExportsTheFiveEntryPointsAndCreatesTheFilter) {
  std::shared_ptr<ComModule> module;
  ASSERT_EQ(ComModule::Load(VEXA_SPLITTER_MODULE, &module), S_OK);
  for (const char* name :
       {"DllRegisterServer", "DllUnregisterServer", "DllInstall", "DllGetClassObject", "DllCanUnloadNow"}) {
    EXPECT_NE(module->Export(name), nullptr) << name;
  }
  // Nothing else of the module is visible.
  EXPECT_EQ(module->Export("AMovieDllRegisterServer2"), nullptr);
  EXPECT_EQ(module->Export("g_Templates"), nullptr);

  EXPECT_EQ(module->CanUnloadNow(), S_OK);
  {
    // The inner scope bounds the filter's lifetime: while it is held the module must refuse to
    // unload, and once the scope releases it CanUnloadNow returns S_OK again.
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(module->CreateInstance(CLSID_VexaMatroskaSplitter, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)),
              S_OK);
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VexaMatroskaSplitter);
    EXPECT_EQ(module->CanUnloadNow(), S_FALSE);
    ComPtr<IUnknown> other;
    // The failed creation must not leave a reference on the module either, or the check after this
    // block would still get S_FALSE.
    EXPECT_EQ(module->CreateInstance(GUID_NULL, IID_IUnknown, reinterpret_cast<void**>(&other)),
              CLASS_E_CLASSNOTAVAILABLE);
  }
  EXPECT_EQ(module->CanUnloadNow(), S_OK);

  using RegisterFunction = HRESULT (*)();
  using InstallFunction = HRESULT (*)(BOOL, LPCWSTR);
  EXPECT_EQ(reinterpret_cast<RegisterFunction>(module->Export("DllRegisterServer"))(), S_OK);
  EXPECT_EQ(reinterpret_cast<RegisterFunction>(module->Export("DllUnregisterServer"))(), S_OK);
  // The module's own registry has no "Media Type\Extensions".
  EXPECT_EQ(reinterpret_cast<InstallFunction>(module->Export("DllInstall"))(TRUE, nullptr), E_FAIL);
}

// A DWORD "Trace" under the filter's own key switches tracing on when a splitter is created;
// 0 leaves it off.
TEST_F(Registration, TraceValueUnderTheFilterKeySwitchesTracingOn) {
  // Tracing is one switch for the process. Were it on already, the round with value 0 would fail.
  ASSERT_FALSE(vexa::Tracing()) << "run without VEXA_TRACE";
  HKEY key = nullptr;
  // The key is made by hand with the CLSID written out, so the test needs no DllRegisterServer
  // first.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{D17E1457-67A6-4075-81C9-27AF3DE5328B}", 0, nullptr,
                            0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // 0 has to come first: tracing is still off then, so the round shows that 0 does not switch it
  // on. After the round with 1 it stays on.
  for (const DWORD value : {DWORD{0}, DWORD{1}}) {
    ASSERT_EQ(
        RegSetValueExW(key, u"Trace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
        ERROR_SUCCESS);
    // Capturing starts before the filter is created, because the trace line is expected during
    // creation, and ends before the assertions, so that their own output is not captured.
    testing::internal::CaptureStderr();
    ComPtr<IBaseFilter> filter = CreateSplitter();
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(vexa::Tracing(), value != 0);
    EXPECT_EQ(trace.find("vexa: splitter ") != std::string::npos, value != 0) << trace;
  }
  RegCloseKey(key);
  // Switches the process back to the state the test began with, so later tests run without
  // tracing.
  vexa::SetTracing(false);
}

}  // namespace
}  // namespace vexa::test
