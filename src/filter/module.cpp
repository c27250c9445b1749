// The module: its one creatable class and the registration exports (the file-type entries that
// DllInstall writes and removes are in file_types.cpp).
#include "filter/registration.h"
#include "filter/splitter.h"
#include "platform/registry.h"
#include "platform/trace.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_VexaMatroska}};
// GUID_NULL as the subtype stands for any subtype of the major type.
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}, {&MEDIATYPE_Text, &GUID_NULL}};

// The pin names are writable arrays because AMOVIESETUP_PIN holds its name as a non-const LPWSTR.
WCHAR kInputPinSetupName[] = OLESTR("Input");
WCHAR kOutputPinSetupName[] = OLESTR("Output");

// The flags are, in order: rendered, output, zero instances allowed, many instances allowed. The
// numbers 1 and 3 are the lengths of the media type arrays, so a type added above needs its count
// raised here.
const AMOVIESETUP_PIN kSetupPins[] = {
    {kInputPinSetupName, FALSE, FALSE, TRUE, TRUE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {kOutputPinSetupName, FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, nullptr, 3, kOutputTypes},
};

constexpr WCHAR kMkv[] = OLESTR(".mkv");
constexpr WCHAR kWebm[] = OLESTR(".webm");
constexpr std::array<WCHAR, 14> kEbmlCheckBytes = EbmlCheckBytes();
const LPCWSTR kCheckStrings[] = {kEbmlCheckBytes.data()};
constexpr int kCheckStringCount = 1;

// The module object: lives as long as the module; creation and registration go through the
// factory template alone.
class CMKVFilter {
 public:
  CMKVFilter() = default;
};
[[maybe_unused]] CMKVFilter theModule;

}  // namespace

// The 2 is the number of entries in kSetupPins and must change with it.
const AMOVIESETUP_FILTER kSplitterSetup = {&CLSID_VexaMatroskaSplitter, kSplitterName, MERIT_NORMAL, 2,
                                           kSetupPins};

namespace {

// What DllRegisterServer hands the mapper: the setup data with the merit the user chose.
AMOVIESETUP_FILTER registeredSetup = kSplitterSetup;

// A DWORD under the filter's class key that replaces the merit it registers with.
constexpr WCHAR kMeritValue[] = OLESTR("Merit");

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kSplitterName, &CLSID_VexaMatroskaSplitter, splitter::CreateInstance, nullptr, &registeredSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DWORD RegisteredMerit() {
  WCHAR clsid[40] = {};
  if (StringFromGUID2(CLSID_VexaMatroskaSplitter, clsid, 40) == 0) return kSplitterSetup.dwMerit;
  vexa::WString path = OLESTR("CLSID\\");
  path += clsid;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return kSplitterSetup.dwMerit;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status = RegQueryValueExW(key, kMeritValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return kSplitterSetup.dwMerit;
  return value;
}

STDAPI DllRegisterServer() {
  // Read before the class key is written: registering again keeps what the user chose there.
  registeredSetup.dwMerit = RegisteredMerit();
  VEXA_TRACE("the filter registers with merit 0x%08X", static_cast<unsigned>(registeredSetup.dwMerit));
  return AMovieDllRegisterServer2(TRUE);
}

namespace {

// File types installed with notes are given back first: the notes live under the class key that
// unregistering deletes, and without the filter our entries would only break those files.
HRESULT UninstallFileTypesBeforeUnregistering() {
  if (!HasFileTypeNotes()) return S_OK;
  return DllInstall(FALSE, nullptr);
}

}  // namespace

STDAPI DllUnregisterServer() {
  const HRESULT fileTypes = UninstallFileTypesBeforeUnregistering();
  const HRESULT hr = AMovieDllRegisterServer2(FALSE);
  return FAILED(fileTypes) ? fileTypes : hr;
}

STDAPI DllInstall(BOOL bInstall, LPCWSTR /*pszCmdLine*/) {
  VEXA_TRACE("DllInstall(%s)", bInstall ? "TRUE" : "FALSE");
  if (bInstall) {
    if (FAILED(AddExtension(kMkv)) || FAILED(AddExtension(kWebm)) ||
        FAILED(AddCheckBytes(kCheckStrings, kCheckStringCount)))
      return E_FAIL;
    return S_OK;
  }
  // Every entry is given back even when one fails, so that one damaged key keeps no other of ours.
  const HRESULT results[] = {RemoveExtension(kMkv), RemoveExtension(kWebm),
                             RemoveCheckBytes(kCheckStrings, kCheckStringCount)};
  DropEmptyNoteKeys();
  for (const HRESULT hr : results) {
    if (FAILED(hr)) return E_FAIL;
  }
  return S_OK;
}
