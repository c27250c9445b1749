// The module layer: class factory, DllGetClassObject and DllCanUnloadNow, object creation,
// and registration through AMovieDllRegisterServer2 into the emulated registry with both
// mapper interfaces, and the FilterData codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/baseclasses.h"
#include "platform/filter_mapper.h"
#include "platform/registry.h"

namespace {

// Checks how a module publishes its COM classes, using one filter without pins and static tables
// that describe it. The factory table links the class ID to the create and init routines and the
// setup data; class lookup, registration and the entry point all work from it. The registration
// tests write to the emulated registry and read keys back, with a fixture that empties this shared
// store around each test. The module tests have to give back the factories and locks they take,
// because whether the module may unload depends on process-wide counts. The last tests take
// FilterData through its encoder and decoder in memory.
DEFINE_GUID(kTestFilterClsid, 0x7E57F117, 0x1234, 0x4321, 0xA5, 0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);
DEFINE_GUID(kStreamSubtype, 0x7E57F118, 0x1234, 0x4321, 0xA5, 0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);
DEFINE_GUID(kUnknownClsid, 0x7E57F119, 0x1234, 0x4321, 0xA5, 0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06);

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &kStreamSubtype}};
// GUID_NULL as subtype stands for any subtype of the major type.
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}, {&MEDIATYPE_Text, &GUID_NULL}};
// Writable arrays, because the pin setup structure takes a non-const string pointer and a literal
// would not convert to it.
WCHAR kInputName[] = OLESTR("Input");
WCHAR kOutputName[] = OLESTR("Output");
// The four flags are rendered, output, zero instances allowed and many instances allowed. The
// number before each type table must equal that table's length, as nothing checks it.
const AMOVIESETUP_PIN kPins[] = {
    {kInputName, FALSE, FALSE, TRUE, TRUE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {kOutputName, FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, nullptr, 3, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&kTestFilterClsid, OLESTR("Vexa Test Filter"), MERIT_NORMAL, 2, kPins};

// Goes up on load and down on unload, so a matched pair of calls brings it back to where it was.
int g_initCalls = 0;

class PinlessFilter : public CBaseFilter {
 public:
  explicit PinlessFilter(LPUNKNOWN outer) : CBaseFilter(OLESTR("pinless"), outer, &lock, kTestFilterClsid) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  // Supplies the tables that Register and Unregister of IAMovieSetup use. The cast is needed only
  // because the return type is non-const.
  LPAMOVIESETUP_FILTER GetSetupData() override { return const_cast<LPAMOVIESETUP_FILTER>(&kSetup); }

  // Leaves phr untouched, so the caller must set it to S_OK beforehand. The object comes back with
  // no references and lives on through the first interface queried from it.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new PinlessFilter(outer); }
  static void CALLBACK Init(BOOL loading, const CLSID*) { g_initCalls += loading ? 1 : -1; }

 private:
  CCritSec lock;
};

}  // namespace

// Stands outside the unnamed namespace because the base classes refer to this table and its count
// by these exact names and need external linkage to find them.
CFactoryTemplate g_Templates[] = {
    {OLESTR("Vexa Test Filter"), &kTestFilterClsid, PinlessFilter::CreateInstance, PinlessFilter::Init,
     &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

using vexa::registry::Value;

// Registration writes to two places: the COM server entry under this key, and the filter's entry
// under its category's Instance key below. The tests check them separately, as either can exist
// without the other.
const std::string kClassKey = "HKEY_CLASSES_ROOT\\CLSID\\" + vexa::GuidToString(kTestFilterClsid);
const std::string kInstanceKey = "HKEY_CLASSES_ROOT\\CLSID\\" +
                                 vexa::GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" +
                                 vexa::GuidToString(kTestFilterClsid);

std::string ThisExecutable() {
  WCHAR path[4096];
  // A null module means the running program. The return value is the length without the
  // terminator, so exactly n characters are converted.
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return vexa::Utf16ToUtf8(std::u16string(path, path + n));
}

std::string Text(const std::string& key, const std::string& name) {
  Value value;
  // The marker keeps a missing value apart from one that exists but is empty. An empty name reads
  // the key's default value.
  if (!vexa::registry::GetValue(key, name, &value)) return "<missing>";
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
  return value.Text();
}

vexa::FilterData RegisteredFilterData() {
  Value value;
  EXPECT_TRUE(vexa::registry::GetValue(kInstanceKey, "FilterData", &value));
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_BINARY));
  vexa::FilterData data;
  EXPECT_TRUE(vexa::DecodeFilterData(value.data.data(), value.data.size(), &data));
  return data;
}

// Makes CLSID_FilterMapper2 unavailable while it lives, as on a system without it.
class NoMapper2 {
 public:
  NoMapper2() {
    // Relies on a registered class object being found before the built-in class, so that requests
    // for the mapper reach the refusing factory.
    CoRegisterClassObject(CLSID_FilterMapper2, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
  // Runs before the members are destroyed, so the factory is no longer registered when it goes
  // away.
  ~NoMapper2() { CoRevokeClassObject(cookie); }

 private:
  struct RefusingFactory : IClassFactory {
    // Hands itself out for any interface without counting. The fixed AddRef and Release results
    // suit this, since the enclosing object alone decides how long the factory lives.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      *ppv = this;
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** ppv) override {
      *ppv = nullptr;
      // The code a caller gets for a class that does not exist, which is what makes it fall back
      // to the older mapper.
      return REGDB_E_CLASSNOTREG;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  };
  RefusingFactory factory;
  DWORD cookie = 0;
};

class BaseRegistration : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so it is cleared before the test as well as
  // after, in case something else left entries.
  void SetUp() override { vexa::registry::Clear(); }
  void TearDown() override { vexa::registry::Clear(); }
};

TEST_F(BaseRegistration, RegisterServerWritesTheClassAndTheFilter) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  EXPECT_EQ(Text(kClassKey, ""), "Vexa Test Filter");
  // The module layer is linked into the test program, so the registered server path is the
  // program's own file.
  EXPECT_EQ(Text(kClassKey + "\\InprocServer32", ""), ThisExecutable());
  EXPECT_EQ(Text(kClassKey + "\\InprocServer32", "ThreadingModel"), "Both");

  EXPECT_EQ(Text(kInstanceKey, "FriendlyName"), "Vexa Test Filter");
  EXPECT_EQ(Text(kInstanceKey, "CLSID"), vexa::GuidToString(kTestFilterClsid));
  const vexa::FilterData data = RegisteredFilterData();
  EXPECT_EQ(data.merit, static_cast<DWORD>(MERIT_NORMAL));
  ASSERT_EQ(data.pins.size(), 2u);
  // Derived from the setup flags: the input pin allows zero and many instances and is neither
  // rendered nor an output. The output pin below adds REG_PINFLAG_B_OUTPUT to the same two.
  EXPECT_EQ(data.pins[0].flags, static_cast<DWORD>(REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY));
  ASSERT_EQ(data.pins[0].types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(data.pins[0].types[0].majorType, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(data.pins[0].types[0].subType, kStreamSubtype));
  EXPECT_EQ(data.pins[1].flags,
            static_cast<DWORD>(REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY));
  ASSERT_EQ(data.pins[1].types.size(), 3u);
  EXPECT_TRUE(IsEqualGUID(data.pins[1].types[2].majorType, MEDIATYPE_Text));
  EXPECT_TRUE(IsEqualGUID(data.pins[1].types[2].subType, GUID_NULL));

  // Registering again replaces the entries; nothing is duplicated.
  const size_t values = vexa::registry::ListValues().size();
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  EXPECT_EQ(vexa::registry::ListValues().size(), values);
}

// A module whose file cannot be found (here: an instance handle inside no loaded object) fails
// instead of registering an empty server path.
TEST_F(BaseRegistration, ModuleWithoutAPathRegistersNothing) {
  // Heap memory belongs to no loaded module, so looking up a file name for this address fails.
  std::vector<char> notAModule(64);
  const HINSTANCE saved = g_hInst;
  g_hInst = reinterpret_cast<HINSTANCE>(notAModule.data());
  // EXPECT and not ASSERT: a failed ASSERT would return at once and leave g_hInst pointing at this
  // buffer for the tests that follow.
  EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_FAIL);
  g_hInst = saved;
  EXPECT_TRUE(vexa::registry::ListValues().empty()) << vexa::registry::SaveToText();
}

TEST_F(BaseRegistration, UnregisterRemovesBothAndNeedsNothingRegistered) {
  // Nothing is registered yet; removing missing entries has to count as success.
  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_FALSE(vexa::registry::KeyExists(kClassKey));
  EXPECT_FALSE(vexa::registry::KeyExists(kInstanceKey));
}

TEST_F(BaseRegistration, WithoutFilterMapper2TheOlderMapperIsUsed) {
  // Stays alive to the end of the test, so that unregistering below goes through the older mapper
  // too.
  NoMapper2 unavailable;
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  EXPECT_FALSE(vexa::registry::KeyExists(kInstanceKey));
  EXPECT_EQ(Text("HKEY_CLASSES_ROOT\\Filter\\" + vexa::GuidToString(kTestFilterClsid), ""),
            "Vexa Test Filter");
  Value merit;
  // The older layout spreads the data out: merit is a value under the class key, and pins and
  // types are subkeys, where the newer mapper packs everything into one FilterData value.
  ASSERT_TRUE(vexa::registry::GetValue(kClassKey, "Merit", &merit));
  EXPECT_EQ(merit.Dword(), static_cast<DWORD>(MERIT_NORMAL));
  Value direction;
  ASSERT_TRUE(vexa::registry::GetValue(kClassKey + "\\Pins\\Output", "Direction", &direction));
  // 1 is PINDIR_OUTPUT.
  EXPECT_EQ(direction.Dword(), 1u);
  EXPECT_TRUE(vexa::registry::KeyExists(kClassKey + "\\Pins\\Input\\Types\\" +
                                        vexa::GuidToString(MEDIATYPE_Stream) + "\\" +
                                        vexa::GuidToString(kStreamSubtype)));
  EXPECT_TRUE(vexa::registry::KeyExists(kClassKey + "\\Pins\\Output\\Types\\" +
                                        vexa::GuidToString(MEDIATYPE_Audio) + "\\" +
                                        vexa::GuidToString(GUID_NULL)));

  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_FALSE(vexa::registry::KeyExists(kClassKey));
  EXPECT_FALSE(
      vexa::registry::KeyExists("HKEY_CLASSES_ROOT\\Filter\\" + vexa::GuidToString(kTestFilterClsid)));
}

TEST_F(BaseRegistration, FilterRegistersItselfThroughIAMovieSetup) {
  HRESULT hr = S_OK;
  CUnknown* created = PinlessFilter::CreateInstance(nullptr, &hr);
  ComPtr<IAMovieSetup> setup;
  // The first reference to the new object; setup owns it from here, and created must not be used
  // after setup is gone.
  ASSERT_EQ(created->NonDelegatingQueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
  ASSERT_EQ(setup->Register(), S_OK);
  EXPECT_EQ(RegisteredFilterData().merit, static_cast<DWORD>(MERIT_NORMAL));
  EXPECT_FALSE(vexa::registry::KeyExists(kClassKey));  // only the filter, not the COM class
  ASSERT_EQ(setup->Unregister(), S_OK);
  EXPECT_FALSE(vexa::registry::KeyExists(kInstanceKey));
}

TEST(BaseModule, ClassFactoryAndUnloading) {
  // Also shows that no earlier test left a module object or lock behind, without which the later
  // checks would mean nothing.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(kUnknownClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  // The class is known this time; the failure comes from the factory, which does not offer the
  // filter's interface.
  EXPECT_EQ(DllGetClassObject(kTestFilterClsid, IID_IBaseFilter, reinterpret_cast<void**>(&factory)),
            E_NOINTERFACE);
  ASSERT_EQ(DllGetClassObject(kTestFilterClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the factory itself is an object of the module

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  CLSID clsid;
  filter->GetClassID(&clsid);
  EXPECT_TRUE(IsEqualGUID(clsid, kTestFilterClsid));
  void* none = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMediaSeeking, &none), E_NOINTERFACE);  // refused, destroyed

  // An outer object may ask for nothing but IUnknown.
  ComPtr<IUnknown> outer = filter.Get();
  EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, &none), E_NOINTERFACE);

  // The lock must hold the module by itself, so the factory and both references to the filter are
  // dropped before the check.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  filter.Reset();
  outer.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // locked
  ASSERT_EQ(DllGetClassObject(kTestFilterClsid, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(FALSE);
  // If the count went below zero, a later lock would only bring it back to zero and would not hold
  // the module.
  factory->LockServer(FALSE);  // one unlock too many is ignored
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(BaseModule, EntryPointRunsTheInitRoutines) {
  // Reset first so that the result does not depend on which tests ran earlier.
  g_initCalls = 0;
  EXPECT_TRUE(DllEntryPoint(nullptr, DLL_PROCESS_ATTACH, nullptr));
  // One table entry has an init routine, so attaching adds one, and detaching below takes it away
  // again.
  EXPECT_EQ(g_initCalls, 1);
  EXPECT_TRUE(DllEntryPoint(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(g_initCalls, 0);
}

TEST(BaseModule, CoCreateInstanceServesBuiltInAndRegisteredClasses) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE means already initialised, but the call still counts and needs its own CoUninitialize.
  // The first call is balanced at the end of the test.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();

  ComPtr<IMemAllocator> allocator;
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             reinterpret_cast<void**>(&allocator)),
            S_OK);
  ComPtr<IFilterMapper2> mapper;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  ComPtr<IBaseFilter> filter;
  // Being in the module's factory table is not enough: CoCreateInstance finds only built-in
  // classes and registered class objects.
  EXPECT_EQ(CoCreateInstance(kTestFilterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);

  // A host makes the module's classes creatable by registering their class objects.
  ComPtr<IUnknown> factory;
  ASSERT_EQ(DllGetClassObject(kTestFilterClsid, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(
      CoRegisterClassObject(kTestFilterClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
      S_OK);
  EXPECT_EQ(CoCreateInstance(kTestFilterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The cookie is used up by the first revocation, so a second one reports an unknown object.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  // Uses a fresh pointer because filter still holds the object created earlier; revoking the
  // factory does not affect existing instances.
  ComPtr<IBaseFilter> again;
  EXPECT_EQ(CoCreateInstance(kTestFilterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&again)),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

TEST(BaseModule, ModuleFileNameOfAnAddressAndTruncation) {
  // Static storage, so its address lies inside the loaded program and not on the stack or heap.
  static const int anchor = 0;
  WCHAR path[4096];
  // A non-null handle is treated as an address and resolved to the file it was loaded from, here
  // the same program that the null handle names.
  const DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(const_cast<int*>(&anchor)), path, 4096);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(vexa::Utf16ToUtf8(std::u16string(path, path + n)), ThisExecutable());
  EXPECT_EQ(ThisExecutable().front(), '/');
  WCHAR small[4];
  // The path does not fit: three characters and a terminator are written, and returning the full
  // buffer size of 4 is how truncation is signalled.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(small[3], 0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, nullptr, 4), 0u);
}

TEST(BaseFilterData, VersionTwoRoundTripWithMediumsAndCategory) {
  // The second type has no subtype pointer. The encoder must accept that, and it decodes as
  // GUID_NULL.
  const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Audio, nullptr}};
  const REGPINMEDIUM medium = {kStreamSubtype, 7, 9};
  const REGFILTERPINS2 pins[] = {
      {REG_PINFLAG_B_OUTPUT, 2, 2, types, 1, &medium, &MEDIATYPE_Audio},
      {REG_PINFLAG_B_RENDERER, 0, 0, nullptr, 0, nullptr, nullptr},
  };
  REGFILTER2 rf2{};
  // The version decides which members are read: 2 uses cPins2 and rgPins2, while 1 uses cPins and
  // rgPins.
  rf2.dwVersion = 2;
  rf2.dwMerit = MERIT_UNLIKELY;
  rf2.cPins2 = 2;
  rf2.rgPins2 = pins;
  std::vector<BYTE> bytes;
  ASSERT_EQ(vexa::EncodeFilterData(rf2, &bytes), S_OK);
  vexa::FilterData data;
  ASSERT_TRUE(vexa::DecodeFilterData(bytes.data(), bytes.size(), &data));
  EXPECT_EQ(data.merit, static_cast<DWORD>(MERIT_UNLIKELY));
  ASSERT_EQ(data.pins.size(), 2u);
  EXPECT_EQ(data.pins[0].instances, 2u);
  EXPECT_TRUE(IsEqualGUID(data.pins[0].category, MEDIATYPE_Audio));
  ASSERT_EQ(data.pins[0].types.size(), 2u);
  EXPECT_TRUE(IsEqualGUID(data.pins[0].types[0].subType, MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(data.pins[0].types[1].subType, GUID_NULL));
  ASSERT_EQ(data.pins[0].mediums.size(), 1u);
  EXPECT_EQ(data.pins[0].mediums[0].dw1, 7u);
  EXPECT_TRUE(IsEqualGUID(data.pins[0].mediums[0].clsMedium, kStreamSubtype));
  EXPECT_EQ(data.pins[1].flags, static_cast<DWORD>(REG_PINFLAG_B_RENDERER));
  EXPECT_TRUE(data.pins[1].types.empty());

  // The rest of the structure is still valid, so the refusal comes from the version alone.
  rf2.dwVersion = 3;
  EXPECT_EQ(vexa::EncodeFilterData(rf2, &bytes), E_INVALIDARG);
}

TEST(BaseFilterData, MalformedValuesAreRefused) {
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  rf2.dwMerit = MERIT_NORMAL;
  rf2.cPins = 2;
  rf2.rgPins = kPins;
  std::vector<BYTE> bytes;
  ASSERT_EQ(vexa::EncodeFilterData(rf2, &bytes), S_OK);
  vexa::FilterData data;
  // Every truncation fails cleanly.
  for (size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(vexa::DecodeFilterData(bytes.data(), size, &data)) << size;
  // A pin count the value cannot hold is refused before anything is reserved for it.
  std::vector<BYTE> huge = bytes;
  // Bytes 8 to 11 hold the pin count; with all bits set it reads as 4294967295.
  huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
  EXPECT_FALSE(vexa::DecodeFilterData(huge.data(), huge.size(), &data));
  // A GUID offset outside the value.
  std::vector<BYTE> outside = bytes;
  // Skips the 16-byte header and the first pin's 24-byte record, then 8 bytes into its first type,
  // to byte 48. The low bytes 0xF0 and 0xFF, stored little-endian, turn the offset into 65520, far
  // past the end.
  outside[16 + 24 + 8] = 0xF0;
  outside[16 + 24 + 9] = 0xFF;
  EXPECT_FALSE(vexa::DecodeFilterData(outside.data(), outside.size(), &data));
  // The unchanged bytes still decode, so the refusals above were caused by the edits, and a failed
  // decode does not spoil data for its next use.
  EXPECT_TRUE(vexa::DecodeFilterData(bytes.data(), bytes.size(), &data));
}

}  // namespace
