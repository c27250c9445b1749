// Registration of the module: the COM class and the DirectShow filter with its setup pins
// (DllRegisterServer, DllUnregisterServer), and the file-type detection that makes the file
// source hand ".mkv" and ".webm" files, and files starting with the EBML signature, to the
// filter (DllInstall).
#pragma once

#include "platform/baseclasses.h"

// What the filter registers with the mapper: merit MERIT_NORMAL, an "Input" pin taking the
// Matroska stream type and an "Output" pin giving video, audio or text.
extern const AMOVIESETUP_FILTER kSplitterSetup;

// Under HKEY_CLASSES_ROOT\Media Type\Extensions (which must exist): the extension's key with
// "Source Filter", "Media Type" and "Subtype" when the key is new; an existing key is left as it
// is. S_OK, or E_FAIL at the first failure.
HRESULT AddExtension(LPCWSTR extension);
// Deletes the extension's key; a missing one counts as removed. E_FAIL when the parent key is
// missing or the key cannot be deleted.
HRESULT RemoveExtension(LPCWSTR extension);
// Under HKEY_CLASSES_ROOT\Media Type (which must exist): {MEDIATYPE_Stream}\{the stream subtype}
// with each check string under its decimal index, then "Source Filter", when the subtype key is
// new; an existing subtype key is left as it is. A failed write deletes the subtype key again.
HRESULT AddCheckBytes(const LPCWSTR* checkStrings, int count);
// Deletes the subtype key below HKEY_CLASSES_ROOT\Media Type\{MEDIATYPE_Stream}; a missing
// subtype key counts as removed, missing parents do not.
HRESULT RemoveCheckBytes();

// The module's registration exports (with DllGetClassObject and DllCanUnloadNow of the base
// classes, the five functions the module exports).
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
// The command line is not used.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine);
