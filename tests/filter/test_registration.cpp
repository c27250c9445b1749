// Registration: DllRegisterServer and DllUnregisterServer write and remove the COM class and the
// filter with its setup pins; DllInstall the file-type detection keys, giving back on uninstall
// what other filters had registered there. Checked against the emulated registry, key by key
// and value by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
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

const std::string kRoot = "HKEY_CLASSES_ROOT\\";
const std::string kStreamKey = kRoot + "Media Type\\" + GuidToString(MEDIATYPE_Stream);
const std::string kCheckKey = kStreamKey + "\\" + GuidToString(MEDIASUBTYPE_VexaMatroska);
const std::string kClassKey = kRoot + "CLSID\\" + GuidToString(CLSID_VexaMatroskaSplitter);
const std::string kNotesKey = kClassKey + "\\Replaced File Types";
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

// The notes of a clean install: each entry's key was made by us and nothing was replaced.
std::vector<Text> CleanInstallNotes() {
  std::vector<Text> notes;
  for (const char* entry : {".mkv", ".webm", "Check Bytes"})
    notes.push_back({kNotesKey + "\\" + entry, "Key Created", "type 4"});
  return notes;
}

TEST_F(Registration, InstallWritesTheExtensionsAndTheCheckBytes) {
  CreateParents();
  ASSERT_EQ(DllInstall(TRUE, u"ignored"), S_OK);
  const std::vector<std::string> expectedKeys = {kRoot + "CLSID",
                                                 kClassKey,
                                                 kNotesKey,
                                                 kNotesKey + "\\.mkv",
                                                 kNotesKey + "\\.webm",
                                                 kNotesKey + "\\Check Bytes",
                                                 kRoot + "Media Type",
                                                 kRoot + "Media Type\\Extensions",
                                                 kRoot + "Media Type\\Extensions\\.mkv",
                                                 kRoot + "Media Type\\Extensions\\.webm",
                                                 kStreamKey,
                                                 kCheckKey};
  EXPECT_EQ(registry::ListKeys(), expectedKeys);
  std::vector<Text> expected = CleanInstallNotes();
  for (const Text& value : InstalledValues()) expected.push_back(value);
  EXPECT_EQ(AllValues(), expected);
  registry::Value value;
  ASSERT_TRUE(registry::GetValue(kCheckKey, "0", &value));
  EXPECT_EQ(value.type, REG_SZ);
  EXPECT_EQ(value.data.size(), (std::string("0,4,,1A45DFA3").size() + 1) * sizeof(WCHAR));
  ASSERT_TRUE(registry::GetValue(kNotesKey + "\\.mkv", "Key Created", &value));
  EXPECT_EQ(value.Dword(), 1u);

  // Installing again changes nothing, and uninstalling leaves the parents as they were.
  const std::string installed = registry::SaveToText();
  ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
  EXPECT_EQ(registry::SaveToText(), installed);
  ASSERT_EQ(DllInstall(FALSE, nullptr), S_OK);
  EXPECT_EQ(registry::ListKeys(), (std::vector<std::string>{kRoot + "CLSID", kRoot + "Media Type",
                                                            kRoot + "Media Type\\Extensions", kStreamKey}));
  EXPECT_TRUE(AllValues().empty());
}

// What other filters had registered before us, as registry text (a key line, then
// "key<TAB>name<TAB>type<TAB>data" lines), each case with the check that install took it over.
struct ForeignEntries {
  const char* name;
  std::string before;
};

void PrintTo(const ForeignEntries& entries, std::ostream* os) { *os << entries.name; }

const std::string kExtensions = kRoot + "Media Type\\Extensions";
const std::string kOtherSplitter = "{0A68C3B5-9164-4A54-AFAF-995B2FF0E0D4}";
const std::string kOtherSubtype = "{1AC0BEBD-4D2B-45AD-BCEB-F2C41C5E3788}";

// As on a fresh system: the class root and the media type keys.
std::string ParentsText() {
  return kRoot + "CLSID\n" + kRoot + "Media Type\n" + kExtensions + "\n" + kStreamKey + "\n";
}

const ForeignEntries kForeignEntries[] = {
    // A splitter that reads files itself: its own CLSID as the extension's source filter.
    {"OwnSourceFilter", ParentsText() + kExtensions + "\\.mkv\n" + kExtensions +
                            "\\.mkv\tSource Filter\tREG_SZ\t" + kOtherSplitter + "\n"},
    // One behind the file source like ours, with the same generic values and its own subtype and
    // a value of its own; a lower-case GUID is still the same GUID.
    {"AsyncReaderWithOwnSubtype",
     ParentsText() + kExtensions + "\\.mkv\n" + kExtensions + "\\.mkv\tSource Filter\tREG_SZ\t" +
         GuidToString(CLSID_AsyncReader) + "\n" + kExtensions +
         "\\.mkv\tMedia Type\tREG_SZ\t{e436eb83-524f-11ce-9f53-0020af0ba770}\n" + kExtensions +
         "\\.mkv\tSubtype\tREG_SZ\t" + kOtherSubtype + "\n" + kExtensions +
         "\\.mkv\tTheirs\tREG_DWORD\t0x00000007\n" + kExtensions + "\\.webm\n" + kExtensions +
         "\\.webm\tSource Filter\tREG_EXPAND_SZ\t" + kOtherSplitter + "\n"},
    // An empty key with a subkey of someone else's.
    {"KeyWithSubkey", ParentsText() + kExtensions + "\\.webm\n" + kExtensions + "\\.webm\\Other\n"},
    // A check-bytes key under our subtype already holding other check strings.
    {"CheckBytesKeyInUse", ParentsText() + kCheckKey + "\n" + kCheckKey + "\t0\tREG_SZ\t0,4,,FFFFFFFF\n" +
                               kCheckKey + "\t1\tREG_SZ\t0,2,,1A45\n"},
    // A registered filter, whose class key our notes share.
    {"ClassRegistered", ParentsText() + kClassKey + "\n" + kClassKey +
                            "\t\tREG_SZ\tVexa Matroska Splitter\n" + kClassKey +
                            "\tTrace\tREG_DWORD\t0x00000001\n"},
};

class ForeignRegistration : public Registration, public ::testing::WithParamInterface<ForeignEntries> {};

// Install puts our values in place; uninstall (DllInstall(FALSE), or DllUnregisterServer alone,
// which gives noted file types back first) leaves exactly the registry there was before.
TEST_P(ForeignRegistration, UninstallGivesBackExactlyWhatWasThere) {
  ASSERT_TRUE(registry::LoadFromText(GetParam().before));
  const std::string before = registry::SaveToText();
  for (const bool throughUnregister : {false, true}) {
    SCOPED_TRACE(throughUnregister ? "DllUnregisterServer" : "DllInstall(FALSE)");
    ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
    const std::vector<Text> values = AllValues();
    for (const Text& ours : InstalledValues())
      EXPECT_NE(std::find(values.begin(), values.end(), ours), values.end()) << ours.key << " " << ours.name;
    if (throughUnregister) {
      ASSERT_EQ(DllUnregisterServer(), S_OK);
      // The class key goes with the registration; everything else is as before.
      std::istringstream lines(before);
      std::string expected;
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kClassKey, 0) != 0) expected += line + "\n";
      }
      EXPECT_EQ(registry::SaveToText(), expected);
    } else {
      ASSERT_EQ(DllInstall(FALSE, nullptr), S_OK);
      EXPECT_EQ(registry::SaveToText(), before);
    }
    ASSERT_TRUE(registry::LoadFromText(before));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignRegistration, ::testing::ValuesIn(kForeignEntries),
                         [](const auto& param) { return std::string(param.param.name); });

// Values someone else writes after our install are theirs: a second install notes them in turn,
// and uninstalling leaves a value they wrote last, deleting only what is still ours.
TEST_F(Registration, ValuesWrittenByOthersAfterInstallAreTheirs) {
  CreateParents();
  ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
  SetText("Media Type\\Extensions\\.webm", "Source Filter", "second");
  ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
  registry::Value value;
  ASSERT_TRUE(registry::GetValue(kNotesKey + "\\.webm", "Source Filter", &value));
  EXPECT_EQ(value.Text(), "second");
  SetText("Media Type\\Extensions\\.mkv", "Source Filter", "third");
  ASSERT_EQ(DllInstall(FALSE, nullptr), S_OK);
  const std::vector<Text> expected = {{kExtensions + "\\.mkv", "Source Filter", "third"},
                                      {kExtensions + "\\.webm", "Source Filter", "second"}};
  EXPECT_EQ(AllValues(), expected);
  EXPECT_FALSE(registry::KeyExists(kCheckKey));
  EXPECT_FALSE(registry::KeyExists(kClassKey));
}

// Entries without a note (an install of an earlier version, or none at all): an extension key
// is touched only while its subtype is ours, and kept, since nothing says we made it.
TEST_F(Registration, WithoutANoteOnlyEntriesCarryingOurSubtypeAreRemoved) {
  CreateParents();
  CreateKey("Media Type\\" + GuidToString(MEDIATYPE_Stream));
  for (const Text& value : InstalledValues()) {
    if (value.key.find("\\.mkv") != std::string::npos || value.key == kCheckKey) {
      CreateKey(value.key.substr(kRoot.size()));
      SetText(value.key.substr(kRoot.size()), value.name, value.data);
    }
  }
  CreateKey("Media Type\\Extensions\\.webm");
  SetText("Media Type\\Extensions\\.webm", "Source Filter", GuidToString(CLSID_AsyncReader));
  SetText("Media Type\\Extensions\\.webm", "Subtype", kOtherSubtype);
  ASSERT_EQ(DllInstall(FALSE, nullptr), S_OK);
  EXPECT_TRUE(registry::KeyExists(kExtensions + "\\.mkv"));
  EXPECT_FALSE(registry::KeyExists(kCheckKey));
  const std::vector<Text> expected = {
      {kExtensions + "\\.webm", "Source Filter", GuidToString(CLSID_AsyncReader)},
      {kExtensions + "\\.webm", "Subtype", kOtherSubtype}};
  EXPECT_EQ(AllValues(), expected);
}

TEST_F(Registration, UninstallWithNothingInstalledSucceedsWhenTheParentsExist) {
  CreateParents();
  CreateKey("Media Type\\" + GuidToString(MEDIATYPE_Stream));
  EXPECT_EQ(DllInstall(FALSE, nullptr), S_OK);
  EXPECT_TRUE(AllValues().empty());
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

// The merit in the filter's registration, as the mapper stored it.
DWORD FilterMerit() {
  registry::Value value;
  FilterData data;
  if (!registry::GetValue(kFilterKey, "FilterData", &value) ||
      !DecodeFilterData(value.data.data(), value.data.size(), &data))
    return 0;
  return data.merit;
}

void SetDword(const std::string& path, const std::string& name, DWORD value, DWORD type = REG_DWORD) {
  CreateKey(path);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, Utf8ToUtf16(path).c_str(), 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegSetValueExW(key, Utf8ToUtf16(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

TEST_F(Registration, AMeritUnderTheClassKeyIsRegisteredAndKeptByRegisteringAgain) {
  const std::string classPath = kClassKey.substr(kRoot.size());
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(FilterMerit(), 0x600000u);

  // A user who prefers this splitter to one of merit 0x800000.
  SetDword(classPath, "Merit", 0x800001);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(FilterMerit(), 0x800001u);
  // regsvr32 once more: the choice stays.
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(FilterMerit(), 0x800001u);
  registry::Value merit;
  ASSERT_TRUE(registry::GetValue(kClassKey, "Merit", &merit));
  EXPECT_EQ(merit.Dword(), 0x800001u);

  // A value of another type is no merit; unregistering removes the choice with the class key.
  SetDword(classPath, "Merit", 0x800001, REG_BINARY);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(FilterMerit(), 0x600000u);
  SetDword(classPath, "Merit", 0x200000);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(FilterMerit(), 0x600000u);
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

// With tracing on, a COM method of the filter traces its entry with its arguments and its
// result, and QueryInterface names an interface it does not know; with tracing off, nothing.
TEST_F(Registration, TracesNameComMethodsTheirResultsAndUnknownInterfaces) {
  ASSERT_FALSE(vexa::Tracing()) << "run without VEXA_TRACE";
  constexpr GUID kUnknown = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  ComPtr<IBaseFilter> filter = CreateSplitter();
  ASSERT_NE(filter, nullptr);
  for (const bool on : {false, true}) {
    vexa::SetTracing(on);
    testing::internal::CaptureStderr();
    ComPtr<IUnknown> nothing;
    EXPECT_EQ(filter->QueryInterface(kUnknown, reinterpret_cast<void**>(&nothing)), E_NOINTERFACE);
    ComPtr<IPin> pin;
    EXPECT_EQ(filter->FindPin(u"In", &pin), S_OK);
    EXPECT_EQ(filter->FindPin(u"9", &pin), VFW_E_NOT_FOUND);
    vexa::SetTracing(false);
    const std::string trace = testing::internal::GetCapturedStderr();
    if (!on) {
      EXPECT_EQ(trace, "");
      continue;
    }
    EXPECT_NE(trace.find("QueryInterface: no interface {12345678-9ABC-DEF0-0123-456789ABCDEF}"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(" FindPin(In, 0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" FindPin -> 0x00000000"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" FindPin(9, 0x"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" FindPin -> 0x80040216"), std::string::npos) << trace;
  }
}

}  // namespace
}  // namespace vexa::test
