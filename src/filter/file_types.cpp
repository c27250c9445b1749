// The file-type detection entries that DllInstall writes and removes: the ".mkv" and ".webm"
// extension keys and the check bytes under the stream media type.
//
// Another splitter may have registered the same extensions before us. Installing takes the
// entries over but first keeps a note, under our own class key, of every value it is about to
// replace and of whether it made the key itself; uninstalling removes only values that still
// hold our data, puts the noted ones back, and deletes a key only when it is empty afterwards
// and was made by us. So removing this splitter leaves the other one working.
#include <string>
#include <vector>

#include "filter/registration.h"
#include "filter/splitter.h"
#include "platform/registry.h"

namespace {

constexpr WCHAR kExtensionsKey[] = OLESTR("Media Type\\Extensions");
constexpr WCHAR kMediaTypeKey[] = OLESTR("Media Type");
constexpr WCHAR kSourceFilterValue[] = OLESTR("Source Filter");
constexpr WCHAR kMediaTypeValue[] = OLESTR("Media Type");
constexpr WCHAR kSubtypeValue[] = OLESTR("Subtype");
// Below the class key: one subkey per entry, holding the values we replaced under their own
// names, and "Key Created" (DWORD) saying whether the entry's key was ours to delete.
constexpr WCHAR kNotesKey[] = OLESTR("Replaced File Types");
constexpr WCHAR kKeyCreatedValue[] = OLESTR("Key Created");
constexpr WCHAR kCheckBytesNote[] = OLESTR("Check Bytes");

// Closes a key when it goes out of scope.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() { Close(); }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY* Out() {
    Close();
    return &key;
  }
  HKEY Get() const { return key; }
  void Close() {
    if (key != nullptr) RegCloseKey(key);
    key = nullptr;
  }

 private:
  HKEY key = nullptr;
};

// A value as stored: its type and bytes.
struct StoredValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct OurValue {
  vexa::WString name;
  vexa::WString text;
};

// One entry: the key `name` inside a container key, the values we write into it, and the name
// of its note.
struct Entry {
  vexa::WString name;
  vexa::WString note;
  std::vector<OurValue> values;
  // The key's name is our own stream subtype, so no other filter's entry can live there.
  bool namedByUs = false;
};

// The braced text of a GUID; false when it cannot be made.
bool GuidText(REFGUID guid, vexa::WString* text) {
  LPOLESTR buffer = nullptr;
  if (FAILED(StringFromCLSID(guid, &buffer)) || buffer == nullptr) return false;
  text->assign(buffer);
  CoTaskMemFree(buffer);
  return true;
}

vexa::WString Ascii(const char* text) {
  vexa::WString out;
  for (const char* c = text; *c != 0; ++c) out.push_back(static_cast<WCHAR>(*c));
  return out;
}

bool ReadValue(HKEY key, LPCWSTR name, StoredValue* value) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  value->type = type;
  value->data.assign(size, 0);
  if (size == 0) return true;
  if (RegQueryValueExW(key, name, nullptr, &type, value->data.data(), &size) != ERROR_SUCCESS) return false;
  value->data.resize(size);
  return true;
}

bool WriteValue(HKEY key, LPCWSTR name, const StoredValue& value) {
  return RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())) ==
         ERROR_SUCCESS;
}

bool SetText(HKEY key, LPCWSTR name, const vexa::WString& text) {
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes) ==
         ERROR_SUCCESS;
}

bool SetDword(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

DWORD ReadDword(HKEY key, LPCWSTR name) {
  StoredValue value;
  if (!ReadValue(key, name, &value) || value.type != REG_DWORD || value.data.size() != sizeof(DWORD))
    return 0;
  return static_cast<DWORD>(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                            (static_cast<DWORD>(value.data[3]) << 24));
}

WCHAR FoldAscii(WCHAR c) { return c >= 'a' && c <= 'z' ? static_cast<WCHAR>(c - 'a' + 'A') : c; }

// A REG_SZ holding our text (GUIDs compare without regard to case; the terminator may be
// missing, as some tools store it).
bool HoldsOurText(const StoredValue& value, const vexa::WString& text) {
  if (value.type != REG_SZ) return false;
  vexa::WString stored(value.data.size() / sizeof(WCHAR), 0);
  for (size_t i = 0; i < stored.size(); ++i)
    stored[i] = static_cast<WCHAR>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
  while (!stored.empty() && stored.back() == 0) stored.pop_back();
  if (stored.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (FoldAscii(stored[i]) != FoldAscii(text[i])) return false;
  }
  return true;
}

bool ValueHoldsOurText(HKEY key, const OurValue& ours) {
  StoredValue value;
  return ReadValue(key, ours.name.c_str(), &value) && HoldsOurText(value, ours.text);
}

// No values and no subkeys.
bool IsEmpty(HKEY key) {
  WCHAR name[256];
  DWORD length = 256;
  if (RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS)
    return false;
  length = 256;
  return RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
}

bool CreateKey(HKEY parent, LPCWSTR name, KeyHandle* key, bool* created) {
  DWORD disposition = 0;
  if (RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key->Out(),
                      &disposition) != ERROR_SUCCESS)
    return false;
  if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  return true;
}

bool OpenKey(HKEY parent, LPCWSTR name, KeyHandle* key) {
  return RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, key->Out()) == ERROR_SUCCESS;
}

// Deletes parent\name, which has no subkeys; a missing key counts as deleted.
bool DeleteKey(HKEY parent, LPCWSTR name) {
  const LSTATUS status = RegDeleteKeyW(parent, name);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// "CLSID\{filter}" under HKEY_CLASSES_ROOT: the filter's class key, which holds the notes.
bool ClassKeyPath(vexa::WString* path) {
  vexa::WString clsid;
  if (!GuidText(CLSID_VexaMatroskaSplitter, &clsid)) return false;
  *path = OLESTR("CLSID\\") + clsid;
  return true;
}

bool NotePath(const Entry& entry, vexa::WString* path) {
  if (!ClassKeyPath(path)) return false;
  *path += OLESTR("\\");
  *path += kNotesKey;
  *path += OLESTR("\\");
  *path += entry.note;
  return true;
}

// The note of what an entry replaced: its path below the class key, and its key when an earlier
// install left one.
struct EntryNote {
  vexa::WString path;
  KeyHandle key;
  bool found = false;
};

bool OpenNote(const Entry& entry, EntryNote* note) {
  if (!NotePath(entry, &note->path)) return false;
  note->found = OpenKey(HKEY_CLASSES_ROOT, note->path.c_str(), &note->key);
  return true;
}

bool ExtensionEntry(LPCWSTR extension, Entry* entry) {
  vexa::WString asyncReader;
  vexa::WString stream;
  vexa::WString subtype;
  if (!GuidText(CLSID_AsyncReader, &asyncReader) || !GuidText(MEDIATYPE_Stream, &stream) ||
      !GuidText(MEDIASUBTYPE_VexaMatroska, &subtype))
    return false;
  entry->name = extension;
  entry->note = extension;
  entry->values = {{kSourceFilterValue, asyncReader}, {kMediaTypeValue, stream}, {kSubtypeValue, subtype}};
  return true;
}

bool CheckBytesEntry(const LPCWSTR* checkStrings, int count, Entry* entry) {
  vexa::WString asyncReader;
  if (!GuidText(MEDIASUBTYPE_VexaMatroska, &entry->name) || !GuidText(CLSID_AsyncReader, &asyncReader))
    return false;
  entry->note = kCheckBytesNote;
  entry->namedByUs = true;
  for (int i = 0; i < count; ++i)
    entry->values.push_back({Ascii(std::to_string(i).c_str()), checkStrings[i]});
  entry->values.push_back({kSourceFilterValue, asyncReader});
  return true;
}

// Takes the entry's key inside the container over: notes what is there (once, or again for a
// value someone else has written since), then writes our values.
HRESULT InstallEntry(HKEY container, const Entry& entry) {
  EntryNote note;
  if (!OpenNote(entry, &note)) return E_FAIL;
  KeyHandle key;
  bool created = false;
  if (!CreateKey(container, entry.name.c_str(), &key, &created)) return E_FAIL;
  if (!note.found && !CreateKey(HKEY_CLASSES_ROOT, note.path.c_str(), &note.key, nullptr)) {
    if (created) DeleteKey(container, entry.name.c_str());
    return E_FAIL;
  }
  // A key made now holds nothing of anyone else's, whatever an older note says.
  if ((!note.found || created) && !SetDword(note.key.Get(), kKeyCreatedValue, created ? 1 : 0)) return E_FAIL;
  for (const OurValue& ours : entry.values) {
    StoredValue current;
    if (!ReadValue(key.Get(), ours.name.c_str(), &current)) continue;
    if (note.found && HoldsOurText(current, ours.text)) continue;  // ours, from the earlier install
    if (!WriteValue(note.key.Get(), ours.name.c_str(), current)) return E_FAIL;
  }
  for (const OurValue& ours : entry.values) {
    if (!SetText(key.Get(), ours.name.c_str(), ours.text)) return E_FAIL;
  }
  return S_OK;
}

// Gives the entry back: each value still holding our data returns to what the note kept, or
// goes; a value someone else has written since stays. Without a note (an install that kept
// none), an extension key counts as ours only while its subtype is ours.
HRESULT UninstallEntry(HKEY container, const Entry& entry) {
  EntryNote note;
  if (!OpenNote(entry, &note)) return E_FAIL;
  KeyHandle key;
  if (OpenKey(container, entry.name.c_str(), &key)) {
    bool ours = note.found || entry.namedByUs;
    for (const OurValue& value : entry.values) {
      if (!ours && value.name == kSubtypeValue) ours = ValueHoldsOurText(key.Get(), value);
    }
    if (ours) {
      for (const OurValue& value : entry.values) {
        if (!ValueHoldsOurText(key.Get(), value)) continue;
        StoredValue saved;
        const bool restored = note.found && ReadValue(note.key.Get(), value.name.c_str(), &saved);
        if (restored ? !WriteValue(key.Get(), value.name.c_str(), saved)
                     : RegDeleteValueW(key.Get(), value.name.c_str()) != ERROR_SUCCESS)
          return E_FAIL;
      }
    }
    const bool made = entry.namedByUs || (note.found && ReadDword(note.key.Get(), kKeyCreatedValue) != 0);
    const bool empty = IsEmpty(key.Get());
    key.Close();
    if (made && empty && !DeleteKey(container, entry.name.c_str())) return E_FAIL;
  }
  note.key.Close();
  return !note.found || DeleteKey(HKEY_CLASSES_ROOT, note.path.c_str()) ? S_OK : E_FAIL;
}

// HKEY_CLASSES_ROOT\Media Type\Extensions, which must exist.
bool OpenExtensions(KeyHandle* key) { return OpenKey(HKEY_CLASSES_ROOT, kExtensionsKey, key); }

// HKEY_CLASSES_ROOT\Media Type\{MEDIATYPE_Stream}: "Media Type" must exist; the stream key is
// made when installing and must exist when uninstalling.
bool OpenStreamKey(bool create, KeyHandle* key) {
  vexa::WString stream;
  if (!GuidText(MEDIATYPE_Stream, &stream)) return false;
  KeyHandle mediaType;
  if (!OpenKey(HKEY_CLASSES_ROOT, kMediaTypeKey, &mediaType)) return false;
  return create ? CreateKey(mediaType.Get(), stream.c_str(), key, nullptr)
                : OpenKey(mediaType.Get(), stream.c_str(), key);
}

// Deletes parent\name when it is empty; anything else leaves it.
void DeleteIfEmpty(HKEY parent, const vexa::WString& name) {
  KeyHandle key;
  if (!OpenKey(parent, name.c_str(), &key)) return;
  const bool empty = IsEmpty(key.Get());
  key.Close();
  if (empty) DeleteKey(parent, name.c_str());
}

}  // namespace

HRESULT AddExtension(LPCWSTR extension) {
  Entry entry;
  KeyHandle extensions;
  if (!ExtensionEntry(extension, &entry) || !OpenExtensions(&extensions)) return E_FAIL;
  return InstallEntry(extensions.Get(), entry);
}

HRESULT RemoveExtension(LPCWSTR extension) {
  Entry entry;
  KeyHandle extensions;
  if (!ExtensionEntry(extension, &entry) || !OpenExtensions(&extensions)) return E_FAIL;
  return UninstallEntry(extensions.Get(), entry);
}

HRESULT AddCheckBytes(const LPCWSTR* checkStrings, int count) {
  Entry entry;
  KeyHandle stream;
  if (!CheckBytesEntry(checkStrings, count, &entry) || !OpenStreamKey(true, &stream)) return E_FAIL;
  return InstallEntry(stream.Get(), entry);
}

HRESULT RemoveCheckBytes(const LPCWSTR* checkStrings, int count) {
  Entry entry;
  KeyHandle stream;
  if (!CheckBytesEntry(checkStrings, count, &entry) || !OpenStreamKey(false, &stream)) return E_FAIL;
  return UninstallEntry(stream.Get(), entry);
}

bool HasFileTypeNotes() {
  vexa::WString path;
  if (!ClassKeyPath(&path)) return false;
  path += OLESTR("\\");
  path += kNotesKey;
  KeyHandle notes;
  return OpenKey(HKEY_CLASSES_ROOT, path.c_str(), &notes);
}

void DropEmptyNoteKeys() {
  vexa::WString clsid;
  if (!GuidText(CLSID_VexaMatroskaSplitter, &clsid)) return;
  KeyHandle clsids;
  if (!OpenKey(HKEY_CLASSES_ROOT, OLESTR("CLSID"), &clsids)) return;
  KeyHandle classKey;
  if (!OpenKey(clsids.Get(), clsid.c_str(), &classKey)) return;
  DeleteIfEmpty(classKey.Get(), kNotesKey);
  classKey.Close();
  // A class key that held nothing but the notes (file types installed without registering).
  DeleteIfEmpty(clsids.Get(), clsid);
}
