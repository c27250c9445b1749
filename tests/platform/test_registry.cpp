// The in-memory registry: keys, values, deletion rules, access rights, and the text file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"

namespace {

using vexa::registry::Value;

// Keys and values are written through the Windows-style Reg calls, then checked both through those
// calls and through the functions of vexa::registry, which show the tree as a whole. The registry
// is state shared by the whole process, so the fixture empties it before and after each test.
// Create and SetString shorten the usual setup. A handle passed out by Create belongs to the test,
// which has to close it.
class PlatformRegistry : public testing::Test {
 protected:
  void SetUp() override { vexa::registry::Clear(); }
  void TearDown() override { vexa::registry::Clear(); }

  // Creates (or opens) a key below HKEY_CLASSES_ROOT with every right; returns its disposition.
  static DWORD Create(const char16_t* path, HKEY* key = nullptr, REGSAM access = KEY_ALL_ACCESS) {
    HKEY opened = nullptr;
    DWORD disposition = 0;
    // EXPECT is used because the ASSERT macros of gtest work only in functions that return void.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                              &opened, &disposition),
              ERROR_SUCCESS);
    // Without a place to store it, the handle is closed here, so callers who only want the key to
    // exist have nothing to release.
    if (key != nullptr) {
      *key = opened;
    } else {
      RegCloseKey(opened);
    }
    return disposition;
  }

  static LSTATUS SetString(HKEY key, const char16_t* name, const std::u16string& text) {
    // The size is in bytes and includes the terminator, so the text "1" is stored as (1 + 1) * 2 =
    // 4 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  }
};

TEST_F(PlatformRegistry, CreateReportsDispositionAndMatchesNamesWithoutCase) {
  // One call creates all three levels of the path. The disposition speaks for the last level only.
  EXPECT_EQ(Create(u"Media Type\\Extensions\\.mkv"), REG_CREATED_NEW_KEY);
  EXPECT_EQ(Create(u"Media Type\\Extensions\\.mkv"), REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(Create(u"MEDIA TYPE\\extensions\\.MKV"), REG_OPENED_EXISTING_KEY);
  // The parents are found in spite of their different case, so .webm is the only new key.
  EXPECT_EQ(Create(u"media type\\Extensions\\.webm"), REG_CREATED_NEW_KEY);
  // Keys keep the case they were created with.
  EXPECT_EQ(
      vexa::registry::ListKeys(),
      (std::vector<std::string>{"HKEY_CLASSES_ROOT\\Media Type", "HKEY_CLASSES_ROOT\\Media Type\\Extensions",
                                "HKEY_CLASSES_ROOT\\Media Type\\Extensions\\.mkv",
                                "HKEY_CLASSES_ROOT\\Media Type\\Extensions\\.webm"}));

  // The handle starts as a non-null value to show that a failed open writes nullptr into it.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Media Type\\Missing", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"media TYPE", 0, KEY_READ, &key), ERROR_SUCCESS);
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key, u"Extensions\\.MKV", 0, KEY_READ, &child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The first close ends the handle, so a second close and an open through it both fail with the
  // same error.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(key, nullptr, 0, KEY_READ, &child), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"\\Media Type", 0, KEY_READ, &child), ERROR_BAD_PATHNAME);
}

TEST_F(PlatformRegistry, ValuesOfEachTypeAndTheSizeProtocol) {
  HKEY key;
  Create(u"CLSID\\{00000000-0000-0000-C000-000000000046}", &key);
  // A null name means the default value. The empty name used in the query below finds the same
  // one.
  ASSERT_EQ(SetString(key, nullptr, u"Vexa Matroska Splitter"), ERROR_SUCCESS);  // default value
  const DWORD merit = 0x600000;
  ASSERT_EQ(RegSetValueExW(key, u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit), 4),
            ERROR_SUCCESS);
  const BYTE blob[] = {2, 0, 0, 0, 0xFF};
  ASSERT_EQ(RegSetValueExW(key, u"FilterData", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // A null data pointer asks for the type and size only, which lets the caller allocate a buffer
  // first.
  ASSERT_EQ(RegQueryValueExW(key, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // 22 characters and the terminator, two bytes each, make 46 bytes.
  EXPECT_EQ(size, 23u * 2);
  std::vector<WCHAR> text(size / 2);
  // Ten bytes are too few for the 46 needed. The call then fails but puts the required size into
  // the same variable.
  DWORD small = 10;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &small),
            ERROR_MORE_DATA);
  EXPECT_EQ(small, size);
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text.data()), u"Vexa Matroska Splitter");

  DWORD readMerit = 0;
  size = sizeof readMerit;
  ASSERT_EQ(RegQueryValueExW(key, u"MERIT", nullptr, &type, reinterpret_cast<BYTE*>(&readMerit), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(readMerit, merit);

  // Setting again replaces the data and keeps the value's place.
  const DWORD lower = 0x200000;
  ASSERT_EQ(RegSetValueExW(key, u"merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lower), 4),
            ERROR_SUCCESS);
  // Values are listed in the order in which they were first set: default, Merit, FilterData.
  // Writing to "merit" changed the data but neither the position nor the case of the stored name.
  std::vector<Value> values = vexa::registry::ListValues();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].Text(), "Vexa Matroska Splitter");
  EXPECT_EQ(values[1].name, "Merit");
  EXPECT_EQ(values[1].Dword(), lower);
  EXPECT_EQ(values[2].data, std::vector<BYTE>(blob, blob + sizeof blob));

  WCHAR name[16];
  // The name size counts characters, not bytes. It goes in as the room in the buffer with its
  // terminator and comes back as the length without it, 10 for FilterData.
  DWORD nameSize = 16;
  size = 0;
  ASSERT_EQ(RegEnumValueW(key, 2, name, &nameSize, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"FilterData");
  EXPECT_EQ(nameSize, 10u);
  EXPECT_EQ(size, sizeof blob);
  // Reset because the previous call replaced it with the length of the name.
  nameSize = 16;
  EXPECT_EQ(RegEnumValueW(key, 3, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(RegDeleteValueW(key, u"FILTERDATA"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"FilterData"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key, u"FilterData", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(PlatformRegistry, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesThem) {
  Create(u"CLSID\\{A}\\InprocServer32");
  Create(u"CLSID\\{A}\\Pins\\Input");
  HKEY clsid, server;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_ALL_ACCESS, &clsid), ERROR_SUCCESS);
  // Opened before the key is deleted, so that the handle can be tried afterwards.
  ASSERT_EQ(RegOpenKeyExW(clsid, u"{A}\\InprocServer32", 0, KEY_ALL_ACCESS, &server), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(clsid, u"{A}"), ERROR_ACCESS_DENIED);  // has subkeys
  EXPECT_EQ(RegDeleteKeyW(clsid, u"{B}"), ERROR_FILE_NOT_FOUND);
  // The path may lead through several levels and ignores case. Only its last key goes, so {A}
  // stays with its Pins branch.
  EXPECT_EQ(RegDeleteKeyW(clsid, u"{a}\\inprocserver32"), ERROR_SUCCESS);
  EXPECT_FALSE(vexa::registry::KeyExists("HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32"));
  // A handle to a deleted key stays valid but reports the deletion.
  EXPECT_EQ(SetString(server, u"ThreadingModel", u"Both"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(server), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteTreeW(clsid, u"{A}"), ERROR_SUCCESS);
  EXPECT_FALSE(vexa::registry::KeyExists("HKEY_CLASSES_ROOT\\CLSID\\{A}"));
  EXPECT_TRUE(vexa::registry::KeyExists("HKEY_CLASSES_ROOT\\CLSID"));
  EXPECT_EQ(RegDeleteTreeW(clsid, u"{A}"), ERROR_FILE_NOT_FOUND);

  // Without a subkey, the tree call empties the key and keeps it.
  Create(u"CLSID\\{C}\\X");
  // A value as well as a subkey is put below CLSID, to show that the next call removes both kinds.
  EXPECT_EQ(SetString(clsid, u"v", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(clsid, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(vexa::registry::ListKeys(), std::vector<std::string>{"HKEY_CLASSES_ROOT\\CLSID"});
  EXPECT_TRUE(vexa::registry::ListValues().empty());

  // The key itself, through an empty path; then the handle reports the deletion.
  EXPECT_EQ(RegDeleteKeyW(clsid, u""), ERROR_SUCCESS);
  // The handle itself is still open, so the error tells of the deleted key and not of an invalid
  // handle.
  EXPECT_EQ(RegQueryValueExW(clsid, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_TRUE(vexa::registry::ListKeys().empty());
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);  // a root stays
  RegCloseKey(clsid);
}

TEST_F(PlatformRegistry, HandlesAreLimitedToTheirAccessRights) {
  Create(u"Media Type\\Extensions");
  HKEY reader, writer;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Media Type", 0, KEY_READ, &reader), ERROR_SUCCESS);
  // The same key is opened twice with different rights. The checks below show that rights belong
  // to the handle, since a call refused to one succeeds through the other.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Media Type", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
  EXPECT_EQ(SetString(reader, u"x", u"1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetString(writer, u"x", u"1"), ERROR_SUCCESS);
  // The right to set values does not include the right to read them back.
  EXPECT_EQ(RegQueryValueExW(writer, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExW(reader, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(reader, u"x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(reader, u"Extensions"), ERROR_ACCESS_DENIED);

  HKEY created = nullptr;
  // New does not exist, so it would have to be created, and the reading handle does not allow that
  // even though full access is asked for the result.
  EXPECT_EQ(RegCreateKeyExW(reader, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(reader, u"Extensions", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr),
            ERROR_SUCCESS);  // opening an existing key needs no right to create
  RegCloseKey(created);

  WCHAR name[32];
  DWORD size = 32;
  EXPECT_EQ(RegEnumKeyExW(writer, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegEnumKeyExW(reader, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(PlatformRegistry, EnumKeysInCaseInsensitiveOrder) {
  // Created out of order and in mixed case. A comparison by character code would give Ab, C, a, b
  // instead of a, Ab, b, C.
  for (const char16_t* name : {u"b", u"C", u"a", u"Ab"}) {
    std::u16string path = u"Root\\";
    path += name;
    Create(path.c_str());
  }
  HKEY root;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Root", 0, KEY_READ, &root), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  // The number of subkeys is not asked for in advance: the index rises until the call reports that
  // no item is left.
  for (DWORD i = 0;; ++i) {
    WCHAR name[8];
    // Set anew in each round, because the call overwrites the capacity with the length of the name
    // it found.
    DWORD size = 8;
    const LSTATUS status = RegEnumKeyExW(root, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(size, std::u16string(name).size());
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"Ab", u"b", u"C"}));
  WCHAR tiny[2];
  DWORD size = 2;  // "Ab" needs 3 with its terminator
  EXPECT_EQ(RegEnumKeyExW(root, 1, tiny, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(root);
}

TEST_F(PlatformRegistry, TextFormRoundTripsEveryKindOfValue) {
  HKEY key;
  // The key name holds a percent sign, a tab and a non-ASCII letter. In the text form the first
  // two become %25 and %09, since a tab separates fields and a percent sign starts an escape, and
  // the letter is written as UTF-8.
  Create(u"Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\100%\tname\u00E9", &key);
  Create(u"Empty key");
  ASSERT_EQ(SetString(key, u"0", u"0,4,,1A45DFA3"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, u"tab\there", u"line\nbreak\\back\u20AC"), ERROR_SUCCESS);
  const DWORD dword = 0x600000;
  ASSERT_EQ(RegSetValueExW(key, u"dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4),
            ERROR_SUCCESS);
  const unsigned long long qword = 0x0123456789ABCDEFull;
  ASSERT_EQ(RegSetValueExW(key, u"qword", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), 8),
            ERROR_SUCCESS);
  const BYTE blob[] = {0, 1, 0xAB};
  ASSERT_EQ(RegSetValueExW(key, u"binary", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
  // A null pointer is accepted together with size 0.
  ASSERT_EQ(RegSetValueExW(key, u"empty binary", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  const BYTE unterminated[] = {'a', 0};  // REG_SZ without its terminator: kept byte for byte
  ASSERT_EQ(RegSetValueExW(key, u"raw", 0, REG_SZ, unterminated, 2), ERROR_SUCCESS);
  // The literal has two strings with a zero after each, and the compiler adds the closing zero:
  // five characters, so 10 bytes.
  ASSERT_EQ(RegSetValueExW(key, u"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(u"a\0b\0"), 10),
            ERROR_SUCCESS);
  RegCloseKey(key);

  const std::string text = vexa::registry::SaveToText();
  EXPECT_NE(
      text.find("HKEY_CLASSES_ROOT\\Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\100%25%09name\xC3\xA9"
                "\t0\tREG_SZ\t0,4,,1A45DFA3\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\tdword\tREG_DWORD\t0x00600000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tbinary\tREG_BINARY\t0001ab\n"), std::string::npos) << text;
  // Type 1 is REG_SZ, but written as plain text this value could not show that its terminator is
  // missing. It is therefore saved as type number and raw bytes: 'a' and 0 give 6100.
  EXPECT_NE(text.find("\traw\thex(1)\t6100\n"), std::string::npos) << text;
  // A key without values gets a line with its path alone, or it would be lost on loading.
  EXPECT_NE(text.find("HKEY_CLASSES_ROOT\\Empty key\n"), std::string::npos) << text;

  // Both lists are taken before Clear, as they are what the loaded tree is compared with.
  const std::vector<std::string> keys = vexa::registry::ListKeys();
  const std::vector<Value> values = vexa::registry::ListValues();
  vexa::registry::Clear();
  EXPECT_TRUE(vexa::registry::ListKeys().empty());
  ASSERT_TRUE(vexa::registry::LoadFromText(text));
  // Saving again must give the same bytes, which also fixes the order of keys and values.
  EXPECT_EQ(vexa::registry::SaveToText(), text);
  EXPECT_EQ(vexa::registry::ListKeys(), keys);
  const std::vector<Value> loaded = vexa::registry::ListValues();
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(loaded.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i].name);
    EXPECT_EQ(loaded[i].key, values[i].key);
    EXPECT_EQ(loaded[i].name, values[i].name);
    EXPECT_EQ(loaded[i].type, values[i].type);
    EXPECT_EQ(loaded[i].data, values[i].data);
  }

  // Through a file as well.
  const std::string file = testing::TempDir() + "vexa_registry_" + std::to_string(getpid()) + ".txt";
  ASSERT_TRUE(vexa::registry::SaveToFile(file));
  vexa::registry::Clear();
  ASSERT_TRUE(vexa::registry::LoadFromFile(file));
  EXPECT_EQ(vexa::registry::SaveToText(), text);
  std::remove(file.c_str());
  // The file is gone by now, so loading has to report failure.
  EXPECT_FALSE(vexa::registry::LoadFromFile(file));
}

TEST_F(PlatformRegistry, MalformedTextChangesNothing) {
  Create(u"Kept");
  const std::string before = vexa::registry::SaveToText();
  const char* bad[] = {
      "HKEY_NOWHERE\\Key\n",
      "HKEY_CLASSES_ROOT\\Key\tname\tREG_SZ\n",           // three fields
      "HKEY_CLASSES_ROOT\\Key\tname\tREG_DWORD\t0x1\n",   // not eight digits
      "HKEY_CLASSES_ROOT\\Key\tname\tREG_BINARY\tabc\n",  // odd hex
      "HKEY_CLASSES_ROOT\\Key\tname\tREG_WHAT\t1\n",      // unknown type
      "HKEY_CLASSES_ROOT\\Key\tname\tREG_SZ\tbad%2\n",    // cut escape
      "HKEY_CLASSES_ROOT\\\\Key\n",                       // empty key name
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // A valid line comes before each bad one. If lines were applied as they are read, Other would
    // appear in the tree, so the unchanged text shows that a load takes effect as a whole or not
    // at all.
    EXPECT_FALSE(vexa::registry::LoadFromText(std::string("HKEY_CLASSES_ROOT\\Other\n") + text));
    EXPECT_EQ(vexa::registry::SaveToText(), before);
  }
  // Comment lines, blank lines and CRLF endings are accepted. Loading replaces the old contents,
  // so Kept is gone afterwards.
  EXPECT_TRUE(vexa::registry::LoadFromText("# comment\r\n\r\nHKEY_CLASSES_ROOT\\Other\r\n"));
  EXPECT_EQ(vexa::registry::ListKeys(), std::vector<std::string>{"HKEY_CLASSES_ROOT\\Other"});
}

TEST_F(PlatformRegistry, ConcurrentWritersKeepTheTreeConsistent) {
  constexpr int kThreads = 4, kKeys = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop variable changes while the threads run.
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        const std::u16string path =
            vexa::Utf8ToUtf16("Shared\\T" + std::to_string(t) + "\\K" + std::to_string(k));
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition) != ERROR_SUCCESS) {
          // A failed create is not reported here but shows as a missing key in the totals at the
          // end.
          continue;
        }
        const DWORD v = static_cast<DWORD>(k);
        RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        RegCloseKey(key);
        // The result is dropped. The call makes a reader walk the whole tree while other threads
        // are changing it.
        vexa::registry::ListKeys();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Shared, 4 thread keys and 4 * 50 leaf keys make 205 keys. Only the leaf keys have a value,
  // which gives 200 values.
  EXPECT_EQ(vexa::registry::ListKeys().size(), 1u + kThreads + kThreads * kKeys);
  EXPECT_EQ(vexa::registry::ListValues().size(), static_cast<size_t>(kThreads * kKeys));
}

}  // namespace
