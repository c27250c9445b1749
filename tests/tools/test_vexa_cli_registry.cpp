// `vexa register`, `unregister`, `install` and `uninstall` on a registry file: what the module
// writes, as the tool reports it and as the file then holds it; files that must not be touched.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "filter/splitter.h"
#include "platform/registry.h"
#include "test_vexa_cli.h"

namespace vexa::test::cli {
namespace {

// A registry file path in a folder of its own, removed afterwards.
class RegistryFile {
 public:
  // The path is built from the folder, so the folder has to stay declared before it: members are
  // initialised in declaration order, whatever order is written here.
  RegistryFile() : path(folder.File("registry.txt")) {}
  const std::string& Path() const { return path; }
  const std::string& Folder() const { return folder.Path(); }
  // A missing file reads as empty text, the same as an empty one. The tests that check a file was
  // left alone therefore compare against text that is not empty.
  std::string Text() const { return Slurp(path); }
  void Write(const std::string& text) const {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the tool is started. Binary mode keeps the line ends exactly as given.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  TempDir folder{"registry"};
  std::string path;
};

Result RunOn(const std::string& command, const RegistryFile& registry, bool json = false) {
  std::vector<std::string> args = {command, "--registry", registry.Path()};
  if (json) args.push_back("--json");
  // The empty value unsets the variable, so a setting in the tester's own environment cannot take
  // part and the option alone names the file.
  return RunVexa(args, {{"VEXA_REGISTRY", ""}});
}

// The file read back with the registry's own loader, in this process.
bool Load(const RegistryFile& registry) { return vexa::registry::LoadFromFile(registry.Path()); }

// Reads this process's registry, not the file, so Load must come first after every run of the
// tool. An empty name asks for the key's default value. The marker tells an absent value from one
// whose text is empty.
std::string ValueText(const std::string& key, const std::string& name) {
  vexa::registry::Value value;
  return vexa::registry::GetValue(key, name, &value) ? value.Text() : "<missing>";
}

const std::string kClassKey = "HKEY_CLASSES_ROOT\\CLSID\\" + GuidString(CLSID_VexaMatroskaSplitter);
const std::string kExtensions = "HKEY_CLASSES_ROOT\\Media Type\\Extensions";
const std::string kStreamKey = "HKEY_CLASSES_ROOT\\Media Type\\" + GuidString(MEDIATYPE_Stream);
const std::string kCheckBytesKey = kStreamKey + "\\" + GuidString(MEDIASUBTYPE_VexaMatroska);

TEST(VexaCli, RegistrationRoundTripOnARegistryFile) {
  RegistryFile registry;

  const Result reg = RunOn("register", registry);
  ASSERT_EQ(reg.exitCode, 0) << reg.err;
  EXPECT_TRUE(Contains(reg.out, "registry: " + registry.Path() + " (new)")) << reg.out;
  EXPECT_TRUE(Contains(reg.out, "DllRegisterServer: 0x00000000 S_OK")) << reg.out;
  // The newline at the end of the expected text closes the match, so data with anything added
  // after it would fail.
  EXPECT_TRUE(Contains(reg.out, "+ " + kClassKey + "\\(default) = REG_SZ Vexa Matroska Splitter\n"))
      << reg.out;
  EXPECT_TRUE(Contains(reg.out, "+ " + kClassKey + "\\InprocServer32\\ThreadingModel = REG_SZ Both\n"))
      << reg.out;
  ASSERT_TRUE(Load(registry));
  const std::string server = ValueText(kClassKey + "\\InprocServer32", "");
  EXPECT_EQ(access(server.c_str(), R_OK), 0) << server;  // the module's own path
  EXPECT_EQ(ValueText(kClassKey + "\\InprocServer32", "ThreadingModel"), "Both");

  const Result install = RunOn("install", registry, true);
  ASSERT_EQ(install.exitCode, 0) << install.err;
  const Json report = Json::Parse(install.out);
  EXPECT_EQ(report["registry"].String(), registry.Path());
  EXPECT_EQ(report["function"].String(), "DllInstall(TRUE)");
  EXPECT_EQ(report["result"].String(), "0x00000000 S_OK");
  // The checks on these two entries run only when the loop meets them. Without the flags, a report
  // that left the entries out would pass.
  bool sawSourceFilter = false, sawCheckBytes = false;
  for (const Json& change : report["changes"].Array()) {
    EXPECT_EQ(change["change"].String(), "added");
    // The null test has to come first, because String() throws on a value that is not a string and
    // would end the test at such a change.
    if (change["key"].String() == kExtensions + "\\.mkv" && !change["value"].IsNull() &&
        change["value"].String() == "Source Filter") {
      sawSourceFilter = true;
      EXPECT_EQ(change["type"].String(), "REG_SZ");
      EXPECT_EQ(change["data"].String(), GuidString(CLSID_AsyncReader));
    }
    if (change["key"].String() == kCheckBytesKey && !change["value"].IsNull() &&
        change["value"].String() == "0") {
      sawCheckBytes = true;
      // The fields are offset, length, mask and value: the 4 bytes at offset 0, with no mask, must
      // be 1A45DFA3, the EBML header ID that a Matroska file starts with.
      EXPECT_EQ(change["data"].String(), "0,4,,1A45DFA3");
    }
  }
  EXPECT_TRUE(sawSourceFilter) << install.out;
  EXPECT_TRUE(sawCheckBytes) << install.out;
  ASSERT_TRUE(Load(registry));
  EXPECT_EQ(ValueText(kExtensions + "\\.webm", "Subtype"), GuidString(MEDIASUBTYPE_VexaMatroska));

  // Installing again rewrites the same entries: nothing changes.
  const std::string installed = registry.Text();
  const Result again = RunOn("install", registry);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // The newline in front keeps a count such as "10 changes" from matching.
  EXPECT_TRUE(Contains(again.out, "\n0 changes\n")) << again.out;
  EXPECT_EQ(registry.Text(), installed);

  const Result uninstall = RunOn("uninstall", registry);
  ASSERT_EQ(uninstall.exitCode, 0) << uninstall.err;
  // With the newline directly after the key, only a line for the key itself matches, not one for a
  // value or subkey below it.
  EXPECT_TRUE(Contains(uninstall.out, "- " + kExtensions + "\\.mkv\n")) << uninstall.out;
  EXPECT_TRUE(Contains(uninstall.out, "- " + kCheckBytesKey + "\n")) << uninstall.out;
  ASSERT_TRUE(Load(registry));
  EXPECT_FALSE(vexa::registry::KeyExists(kExtensions + "\\.mkv"));
  EXPECT_FALSE(vexa::registry::KeyExists(kExtensions + "\\.webm"));
  EXPECT_FALSE(vexa::registry::KeyExists(kCheckBytesKey));
  // Only the subtype's key below this one goes; the stream key itself stays.
  EXPECT_TRUE(vexa::registry::KeyExists(kStreamKey));
  EXPECT_TRUE(vexa::registry::KeyExists(kClassKey));  // install and uninstall leave the class alone

  const Result unregister = RunOn("unregister", registry, true);
  ASSERT_EQ(unregister.exitCode, 0) << unregister.err;
  const Json removed = Json::Parse(unregister.out);
  // An empty list would pass the loop below without a single check.
  EXPECT_FALSE(removed["changes"].Array().empty());
  for (const Json& change : removed["changes"].Array()) EXPECT_EQ(change["change"].String(), "removed");
  ASSERT_TRUE(Load(registry));
  EXPECT_FALSE(vexa::registry::KeyExists(kClassKey));
  // Unregistering what is not registered succeeds and changes nothing.
  const Result twice = RunOn("unregister", registry);
  EXPECT_EQ(twice.exitCode, 0) << twice.err;
  EXPECT_TRUE(Contains(twice.out, "\n0 changes\n")) << twice.out;
}

TEST(VexaCli, TheRegistryCanComeFromTheEnvironment) {
  RegistryFile registry;
  // No --registry option here, so the variable alone has to lead the tool to the file.
  const Result r = RunVexa({"register"}, {{"VEXA_REGISTRY", registry.Path()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(Load(registry));
  EXPECT_TRUE(vexa::registry::KeyExists(kClassKey));

  const Result none = RunVexa({"register"}, {{"VEXA_REGISTRY", ""}});
  // Naming no registry at all gives status 1; a registry that is named but cannot be used gives 2
  // in the tests below.
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(Contains(none.err, "no registry file")) << none.err;
}

// Registry files the tool must refuse, leaving them exactly as they were.
TEST(VexaCli, RegistryFilesThatCannotBeUsedAreLeftAlone) {
  {
    RegistryFile registry;
    // The first line is a plain key and only the second is malformed, so one bad line must be
    // enough to refuse the whole file.
    const std::string corrupt = "HKEY_CLASSES_ROOT\\Media Type\nnot\ta registry line\n";
    registry.Write(corrupt);
    const Result r = RunOn("register", registry);
    EXPECT_EQ(r.exitCode, 2);
    // The low word 0x3F1 is 1009, the Win32 error ERROR_BADDB, carried in an HRESULT.
    EXPECT_TRUE(Contains(r.err, registry.Path() + ": not a registry file: 0x800703F1")) << r.err;
    EXPECT_EQ(registry.Text(), corrupt);
  }
  {
    // An existing registry without Media Type\Extensions: DllInstall fails and writes nothing.
    RegistryFile registry;
    registry.Write("HKEY_CLASSES_ROOT\\CLSID\n");
    const std::string before = registry.Text();
    const Result r = RunOn("install", registry);
    EXPECT_EQ(r.exitCode, 2);
    // The result of the call is still reported on standard output, and the failure is repeated on
    // standard error.
    EXPECT_TRUE(Contains(r.out, "DllInstall(TRUE): 0x80004005 E_FAIL")) << r.out;
    EXPECT_TRUE(Contains(r.err, "DllInstall(TRUE) failed: 0x80004005 E_FAIL")) << r.err;
    EXPECT_EQ(registry.Text(), before);
  }
  {
    // A folder where the registry file should be.
    RegistryFile registry;
    const Result r = RunVexa({"register", "--registry", registry.Folder()});
    EXPECT_EQ(r.exitCode, 2);
    // The low word 0x3F4 is 1012, ERROR_CANTREAD: a path that exists but cannot be read is told
    // apart from unreadable contents, 0x3F1 above.
    EXPECT_TRUE(Contains(r.err, "cannot read the registry file: 0x800703F4")) << r.err;
  }
  {
    // A registry file that cannot be created.
    RegistryFile registry;
    // The parent folder is never made, so creating the file fails whatever rights the test runs
    // with.
    const std::string path = registry.Folder() + "/missing/registry.txt";
    const Result r = RunVexa({"register", "--registry", path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(
        Contains(r.err, "cannot create the registry file: 0x800703F5 HRESULT_FROM_WIN32(ERROR_CANTWRITE)"))
        << r.err;
  }
}

}  // namespace
}  // namespace vexa::test::cli
