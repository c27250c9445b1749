// The module: its one creatable class, the registration exports, and the file-type detection
// entries of DllInstall.
#include <string>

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

constexpr WCHAR kExtensionsKey[] = OLESTR("Media Type\\Extensions");
constexpr WCHAR kMediaTypeKey[] = OLESTR("Media Type");
constexpr WCHAR kSourceFilterValue[] = OLESTR("Source Filter");
constexpr WCHAR kMediaTypeValue[] = OLESTR("Media Type");
constexpr WCHAR kSubtypeValue[] = OLESTR("Subtype");
constexpr WCHAR kMkv[] = OLESTR(".mkv");
constexpr WCHAR kWebm[] = OLESTR(".webm");
// At offset 0, 4 bytes, no mask: the EBML header's ID.
constexpr WCHAR kEbmlCheckBytes[] = OLESTR("0,4,,1A45DFA3");

// The module object: lives as long as the module; creation and registration go through the
// factory template alone.
class CMKVFilter {
 public:
  CMKVFilter() = default;
};
[[maybe_unused]] CMKVFilter theModule;

// Closes a key when it goes out of scope.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would close the same key a second time.
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  // Overwrites the held handle without closing it, so pass it to one successful open per object.
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The braced text of a GUID; false when it cannot be made.
bool GuidText(REFGUID guid, vexa::WString* text) {
  LPOLESTR buffer = nullptr;
  if (FAILED(StringFromCLSID(guid, &buffer)) || buffer == nullptr) return false;
  text->assign(buffer);
  // StringFromCLSID allocates the text with the COM allocator; the caller has to free it once it
  // is copied.
  CoTaskMemFree(buffer);
  return true;
}

LSTATUS SetText(HKEY key, LPCWSTR name, const vexa::WString& text) {
  // REG_SZ data is sized in bytes and includes the terminating null: a braced GUID of 38
  // characters takes (38 + 1) * 2 = 78 bytes.
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

// Creates or opens parent\name; *created tells whether it is new.
bool CreateKey(HKEY parent, LPCWSTR name, REGSAM access, KeyHandle* key, bool* created) {
  DWORD disposition = 0;
  if (RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key->Out(),
                      &disposition) != ERROR_SUCCESS)
    return false;
  // Callers that don't care pass null. On failure *created keeps its old value.
  if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  return true;
}

// Deletes parent\name, which has no subkeys; a missing key counts as deleted.
bool DeleteKey(HKEY parent, LPCWSTR name) {
  const LSTATUS status = RegDeleteKeyW(parent, name);
  // Counting a missing key as success lets a removal be repeated, or run before anything was
  // installed.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace

// The 2 is the number of entries in kSetupPins and must change with it.
const AMOVIESETUP_FILTER kSplitterSetup = {&CLSID_VexaMatroskaSplitter, kSplitterName, MERIT_NORMAL, 2,
                                           kSetupPins};

// The DirectShow base classes find this table and its count by these exact global names, for
// creating objects as well as for registration.
CFactoryTemplate g_Templates[] = {
    {kSplitterName, &CLSID_VexaMatroskaSplitter, splitter::CreateInstance, nullptr, &kSplitterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT AddExtension(LPCWSTR extension) {
  vexa::WString asyncReader;
  vexa::WString stream;
  vexa::WString subtype;
  if (!GuidText(CLSID_AsyncReader, &asyncReader) || !GuidText(MEDIATYPE_Stream, &stream) ||
      !GuidText(MEDIASUBTYPE_VexaMatroska, &subtype))
    return E_FAIL;
  KeyHandle extensions;
  // The Extensions key is opened, not created: where it is missing, the call fails.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kExtensionsKey, 0, KEY_ALL_ACCESS, extensions.Out()) != ERROR_SUCCESS)
    return E_FAIL;
  KeyHandle key;
  bool created = false;
  // The new key is only written to, so the right to set values is enough.
  if (!CreateKey(extensions.Get(), extension, KEY_SET_VALUE, &key, &created)) return E_FAIL;
  // An extension someone else registered is not taken over.
  if (!created) return S_OK;
  if (SetText(key.Get(), kSourceFilterValue, asyncReader) != ERROR_SUCCESS) return E_FAIL;
  if (SetText(key.Get(), kMediaTypeValue, stream) != ERROR_SUCCESS) return E_FAIL;
  if (SetText(key.Get(), kSubtypeValue, subtype) != ERROR_SUCCESS) return E_FAIL;
  return S_OK;
}

HRESULT RemoveExtension(LPCWSTR extension) {
  KeyHandle extensions;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kExtensionsKey, 0, KEY_ALL_ACCESS, extensions.Out()) != ERROR_SUCCESS)
    return E_FAIL;
  return DeleteKey(extensions.Get(), extension) ? S_OK : E_FAIL;
}

// Writes the check strings as values named "0", "1" and so on under Media Type\{stream}\{subtype},
// then the source filter. With a count of 1, checkStrings[0] becomes value "0". An existing
// subtype key is left as it is and counts as success.
HRESULT AddCheckBytes(const LPCWSTR* checkStrings, int count) {
  vexa::WString asyncReader;
  vexa::WString stream;
  vexa::WString subtype;
  if (!GuidText(CLSID_AsyncReader, &asyncReader) || !GuidText(MEDIATYPE_Stream, &stream) ||
      !GuidText(MEDIASUBTYPE_VexaMatroska, &subtype))
    return E_FAIL;
  KeyHandle mediaType;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kMediaTypeKey, 0, KEY_ALL_ACCESS, mediaType.Out()) != ERROR_SUCCESS)
    return E_FAIL;
  KeyHandle streamKey;
  // Other subtypes may share the stream key, so it may well exist already and is not removed on
  // failure. The wide access also serves the rollback below.
  if (!CreateKey(mediaType.Get(), stream.c_str(), KEY_ALL_ACCESS, &streamKey, nullptr)) return E_FAIL;
  KeyHandle subtypeKey;
  bool created = false;
  if (!CreateKey(streamKey.Get(), subtype.c_str(), KEY_SET_VALUE, &subtypeKey, &created)) return E_FAIL;
  if (!created) return S_OK;
  bool written = true;
  for (int i = 0; i < count && written; ++i) {
    const std::string index = std::to_string(i);
    // Decimal digits are plain ASCII, so widening them one by one gives the right name.
    const vexa::WString name(index.begin(), index.end());
    written = SetText(subtypeKey.Get(), name.c_str(), vexa::WString(checkStrings[i])) == ERROR_SUCCESS;
  }
  if (written) written = SetText(subtypeKey.Get(), kSourceFilterValue, asyncReader) == ERROR_SUCCESS;
  if (!written) {
    // Removes the key this call created. Left half-written, it would make the next call see an
    // existing key and report success without writing. The key disappears once subtypeKey closes
    // its handle.
    DeleteKey(streamKey.Get(), subtype.c_str());
    return E_FAIL;
  }
  return S_OK;
}

// Deletes the subtype key and leaves the stream key with its other subtypes. A missing subtype key
// is success, but a missing stream key is a failure.
HRESULT RemoveCheckBytes() {
  vexa::WString stream;
  vexa::WString subtype;
  if (!GuidText(MEDIATYPE_Stream, &stream) || !GuidText(MEDIASUBTYPE_VexaMatroska, &subtype)) return E_FAIL;
  KeyHandle mediaType;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kMediaTypeKey, 0, KEY_ALL_ACCESS, mediaType.Out()) != ERROR_SUCCESS)
    return E_FAIL;
  KeyHandle streamKey;
  if (RegOpenKeyExW(mediaType.Get(), stream.c_str(), 0, KEY_ALL_ACCESS, streamKey.Out()) != ERROR_SUCCESS)
    return E_FAIL;
  return DeleteKey(streamKey.Get(), subtype.c_str()) ? S_OK : E_FAIL;
}

// Registers what g_Templates describes; the extension and check-byte entries are left to
// DllInstall.
STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

// Both directions remove the extensions first. On install this gives AddExtension a fresh key, the
// case in which it writes its values. The steps stop at the first failure, and those already done
// are not undone.
STDAPI DllInstall(BOOL bInstall, LPCWSTR /*pszCmdLine*/) {
  VEXA_TRACE("DllInstall(%s)", bInstall ? "TRUE" : "FALSE");
  if (FAILED(RemoveExtension(kMkv))) return E_FAIL;
  if (bInstall) {
    // The count passed to AddCheckBytes below must match this array's length.
    const LPCWSTR checkStrings[] = {kEbmlCheckBytes};
    if (FAILED(RemoveExtension(kWebm)) || FAILED(AddExtension(kMkv)) || FAILED(AddExtension(kWebm)) ||
        FAILED(AddCheckBytes(checkStrings, 1)))
      return E_FAIL;
    return S_OK;
  }
  if (FAILED(RemoveExtension(kWebm)) || FAILED(RemoveCheckBytes())) return E_FAIL;
  return S_OK;
}
