// Registration of the module: the COM class and the DirectShow filter with its setup pins
// (DllRegisterServer, DllUnregisterServer), and the file-type detection that makes the file
// source hand ".mkv" and ".webm" files, and files starting with the EBML signature, to the
// filter (DllInstall).
#pragma once

#include <array>

#include "platform/baseclasses.h"
#include "schema/element_ids.h"

// The check string of files that start with the EBML signature: at offset 0, 4 bytes, no mask,
// the signature's bytes in hex ("0,4,,1A45DFA3").
constexpr std::array<WCHAR, 14> EbmlCheckBytes() {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<WCHAR, 14> text = {'0', ',', '4', ',', ','};
  size_t at = 5;
  for (uint8_t byte : kEbmlSignature) {
    text[at++] = static_cast<WCHAR>(kHex[byte >> 4]);
    text[at++] = static_cast<WCHAR>(kHex[byte & 0xF]);
  }
  text[at] = 0;
  return text;
}

// What the filter registers with the mapper: merit MERIT_NORMAL, an "Input" pin taking the
// Matroska stream type and an "Output" pin giving video, audio or text.
extern const AMOVIESETUP_FILTER kSplitterSetup;

// The file-type entries (file_types.cpp). Installing one takes it over: the values it replaces,
// and whether its key is new, are noted under the filter's class key
// (CLSID\{filter}\Replaced File Types\<entry>) before our values are written; an entry already
// noted by an earlier install keeps its note, except for values someone else has written since.
// Removing one deletes or, where the note kept a value, restores each value that still holds our
// data, leaves values written by others since, deletes the key only when it is then empty and
// was made by us, and drops the note. S_OK, or E_FAIL at the first failure.
//
// Under HKEY_CLASSES_ROOT\Media Type\Extensions (which must exist): the extension's key with
// "Source Filter", "Media Type" and "Subtype". Without a note, removal touches the key only while
// its "Subtype" is ours.
HRESULT AddExtension(LPCWSTR extension);
HRESULT RemoveExtension(LPCWSTR extension);
// Under HKEY_CLASSES_ROOT\Media Type (which must exist; its {MEDIATYPE_Stream} subkey is made when
// missing, and must exist for removal): {MEDIATYPE_Stream}\{the stream subtype} with each check
// string under its decimal index, then "Source Filter". The key is named by our own subtype, so
// it is ours to delete once empty.
HRESULT AddCheckBytes(const LPCWSTR* checkStrings, int count);
HRESULT RemoveCheckBytes(const LPCWSTR* checkStrings, int count);
// Whether any entry's note is in the registry.
bool HasFileTypeNotes();
// Deletes the notes' parent key when no note is left, and the class key too when that leaves it
// empty (file types installed without registering the filter).
void DropEmptyNoteKeys();

// The merit DllRegisterServer registers the filter with: MERIT_NORMAL, unless the user put a
// DWORD "Merit" under the filter's class key HKEY_CLASSES_ROOT\CLSID\{its CLSID} (0x800001, for
// instance, to be chosen before other splitters of 0x800000). The value stays there when the
// module is registered again and goes with DllUnregisterServer.
DWORD RegisteredMerit();

// The module's registration exports (with DllGetClassObject and DllCanUnloadNow of the base
// classes, the five functions the module exports).
STDAPI DllRegisterServer();
// Gives noted file types back first (as DllInstall(FALSE)), then removes the registration.
STDAPI DllUnregisterServer();
// TRUE: the ".mkv" and ".webm" extensions and the check bytes, stopping at the first failure.
// FALSE: gives all three back, each even when another fails. The command line is not used.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine);
