// The registry for Linux (bodies in registry.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef ACCESS_MASK REGSAM;
typedef LONG LSTATUS;

// The predefined roots. Only these three exist; each starts empty.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

// Access rights. A handle's rights are checked: values need KEY_QUERY_VALUE to be read and
// KEY_SET_VALUE to be written or deleted, enumeration needs KEY_ENUMERATE_SUB_KEYS, and making
// a new subkey needs KEY_CREATE_SUB_KEY on the parent. The roots carry every right.
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define SYNCHRONIZE 0x00100000u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003Fu

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Subkey paths are backslash-separated and compared without regard to case; a NULL or empty
// path names the key itself. Every call returns ERROR_SUCCESS or a Win32 error code.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCloseKey(HKEY hKey);
// A NULL or empty name is the key's default value. The data is stored as given (for REG_SZ the
// caller includes the terminator in cbData).
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// Without lpData, reports the size; with a buffer too small, ERROR_MORE_DATA and the size.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise). Open handles to a deleted
// key stay valid but give ERROR_KEY_DELETED.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the subkey with everything below it; with a NULL subkey, empties the key itself
// (subkeys and values) and keeps it.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Subkeys in ascending case-insensitive order. lpcchName holds the buffer size in WCHARs with
// room for the terminator, and receives the name length without it.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// Values in the order they were first set.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Shared by processes (and by modules that carry their own copy of this code): when the
// environment variable VEXA_REGISTRY names a file at the registry's first use, the tree starts
// as that file's (empty when the file does not exist yet) and every change made through the
// calls above is written back to it at once, in the text form below; a failed write gives
// ERROR_CANTWRITE. When the file exists but cannot be read as a registry, every change is
// refused with ERROR_BADDB, so that nothing in it is lost. The helpers below never write it.
namespace vexa::registry {

// One value as the tests and tools see it. Key paths are UTF-8, backslash-separated, starting
// with the root's name ("HKEY_CLASSES_ROOT\Media Type\Extensions\.mkv").
struct Value {
  std::string key;
  std::string name;  // "" for the default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;

  // The data of a REG_SZ / REG_EXPAND_SZ value as UTF-8, without the terminator.
  std::string Text() const;
  // The data of a REG_DWORD value (0 when it is not 4 bytes).
  DWORD Dword() const;
};

// Every key, parents before children, siblings in ascending case-insensitive order.
std::vector<std::string> ListKeys();
// Every value, keys in the order of ListKeys, values of a key in the order they were set.
std::vector<Value> ListValues();
bool KeyExists(const std::string& path);
// The value (name "" for the default) of the key at path; false when either is missing.
bool GetValue(const std::string& path, const std::string& name, Value* value);
// Removes every key and value below the roots. Open handles then give ERROR_KEY_DELETED.
void Clear();

// Text form: one line per key (its path), then one line per value, "key\tname\ttype\tdata".
// Types REG_SZ, REG_EXPAND_SZ (text without the terminator), REG_DWORD (0x%08X), REG_QWORD
// (0x%016X) and REG_BINARY (hex bytes); any other type, or data that does not fit the named
// form, as hex(N) with hex bytes. In paths, names and text, '%', and control characters are
// written as %XX. Lines starting with '#' and blank lines are ignored.
std::string SaveToText();
// Replaces the whole tree with the text's; on a malformed line nothing changes and the result
// is false.
bool LoadFromText(const std::string& text);
bool SaveToFile(const std::string& fileName);
bool LoadFromFile(const std::string& fileName);

}  // namespace vexa::registry
