// The Windows package of scripts/package.sh: its DLLs are stripped and carry their version
// information; its installer, run silently under Wine in one fresh prefix, installs and
// registers both DLLs (the demo file plays through each by its class registration alone, as the
// Linux module plays it), takes over the file types while keeping another splitter's ".mkv"
// entry (none of it with /NOFILETYPES), and its silent uninstaller gives that entry back and
// leaves no file and no registry key of ours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter/splitter.h"
#include "platform/com.h"
#include "support/process.h"
#include "wine/wine_prefix.h"

namespace vexa::test {
namespace {

const std::string kProduct = "Vexa Matroska Splitter";
const std::string kInstallDir = "C:\\Program Files\\" + kProduct;
const std::string kUninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VexaMatroskaSplitter";
const std::string kMkvKey = "HKCR\\Media Type\\Extensions\\.mkv";
const std::string kWebmKey = "HKCR\\Media Type\\Extensions\\.webm";
// Another splitter, registered for ".mkv" before ours.
const std::string kOtherSplitter = "{0A68C3B5-9164-4A54-AFAF-995B2FF0E0D4}";

std::string PackageDir() { return std::string(VEXA_SOURCE_DIR) + "/build/package"; }

std::string Version() {
  std::ifstream in(std::string(VEXA_SOURCE_DIR) + "/build/windows/package_version.txt");
  std::string version;
  in >> version;
  return version;
}

std::string Installer() { return PackageDir() + "/VexaMatroskaSplitter-" + Version() + "-setup.exe"; }

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The prefix's folder for a C: path.
std::string OnDriveC(const std::string& windowsPath) {
  std::string path = WinePrefix::Get().Path() + "/drive_c" + windowsPath.substr(2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string InstalledDll(const Arch& arch) { return kInstallDir + "\\" + arch.name + "\\vexa_splitter.dll"; }

const Arch& X64() { return kArchs[0]; }
const Arch& X86() { return kArchs[1]; }

// Our class and the stream subtype of our check bytes, in the architecture's view.
std::string ClassKey() { return "HKCR\\CLSID\\" + GuidToString(CLSID_VexaMatroskaSplitter); }
std::string CheckBytesKey() {
  return "HKCR\\Media Type\\" + GuidToString(MEDIATYPE_Stream) + "\\" +
         GuidToString(MEDIASUBTYPE_VexaMatroska);
}

// Lines of the prefix's registry files that name anything of ours (the files are current once
// Wine has ended).
std::string OurRegistryLines() {
  const std::string pattern = GuidToString(CLSID_VexaMatroskaSplitter).substr(1, 36) + "|" +
                              GuidToString(MEDIASUBTYPE_VexaMatroska).substr(1, 36) +
                              "|VexaMatroskaSplitter|" + kProduct;
  return Capture("cd " + ShellQuote(WinePrefix::Get().Path()) + " && grep -iE " + ShellQuote(pattern) +
                 " system.reg user.reg userdef.reg")
      .out;
}

class WineInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& failure = WinePrefix::Get().Failure();
    if (!failure.empty()) GTEST_SKIP() << "Wine cannot run here: " << failure;
    // The installer is a 32-bit program.
    if (!WinePrefix::Get().RunsPrograms(X86()))
      GTEST_SKIP() << "Wine cannot run 32-bit programs here (wine32:i386 missing?); the installer is not run";
    ASSERT_TRUE(Exists(Installer())) << Installer() << " (scripts/package.sh makes it)";
  }

  static void Install(const std::string& options) {
    const CommandResult r =
        WinePrefix::Get().Run("wine " + ShellQuote(WindowsPath(Installer())) + " /S " + options);
    ASSERT_TRUE(r.Ok()) << "installer /S " << options << ": status " << r.status;
  }

  // The uninstaller copies itself elsewhere and returns at once: the copy's end is waited for.
  static void Uninstall() {
    const CommandResult r =
        WinePrefix::Get().Run("wine " + ShellQuote(kInstallDir + "\\uninstall.exe") + " /S");
    ASSERT_TRUE(r.Ok()) << "uninstall.exe /S: status " << r.status;
    ASSERT_TRUE(WinePrefix::Get().Wait());
  }

  static void ExpectOtherSplittersMkvEntryOnly(const Arch& arch) {
    EXPECT_EQ(RegValue(arch, kMkvKey, "Source Filter"), kOtherSplitter) << arch.name;
    EXPECT_EQ(RegValue(arch, kMkvKey, "Subtype"), std::nullopt) << arch.name;
    EXPECT_EQ(RegValue(arch, kMkvKey, "Media Type"), std::nullopt) << arch.name;
  }

  // Nothing of ours in either registry view or on disk, the other splitter's entry as it was.
  static void ExpectRemoved() {
    for (const Arch& arch : kArchs) {
      SCOPED_TRACE(arch.name);
      EXPECT_FALSE(KeyExists(arch, ClassKey()));
      EXPECT_FALSE(KeyExists(arch, kWebmKey));
      EXPECT_FALSE(KeyExists(arch, CheckBytesKey()));
      EXPECT_FALSE(KeyExists(arch, kUninstallKey));
      ExpectOtherSplittersMkvEntryOnly(arch);
    }
    EXPECT_FALSE(Exists(OnDriveC(kInstallDir))) << OnDriveC(kInstallDir);
    EXPECT_FALSE(Exists(OnDriveC("C:\\Program Files (x86)\\" + kProduct)));
    EXPECT_EQ(OurRegistryLines(), "");
  }
};

TEST_F(WineInstaller, InstallsPlaysAndUninstallsLeavingOtherFiltersAlone) {
  for (const Arch& arch : kArchs) {
    ASSERT_TRUE(WinePrefix::Get()
                    .Run("wine reg add " + ShellQuote(kMkvKey) + " /v \"Source Filter\" /d " +
                             kOtherSplitter + " /f " + arch.regView,
                         true)
                    .Ok());
  }

  {
    SCOPED_TRACE("installed without the file types (/NOFILETYPES)");
    Install("/NOFILETYPES");
    for (const Arch& arch : kArchs) {
      EXPECT_EQ(RegValue(arch, ClassKey() + "\\InprocServer32", ""), InstalledDll(arch)) << arch.name;
      EXPECT_FALSE(KeyExists(arch, kWebmKey)) << arch.name;
      EXPECT_FALSE(KeyExists(arch, CheckBytesKey())) << arch.name;
      ExpectOtherSplittersMkvEntryOnly(arch);
    }
    Uninstall();
    ExpectRemoved();
  }

  Install("");
  {
    SCOPED_TRACE("installed");
    for (const Arch& arch : kArchs) {
      SCOPED_TRACE(arch.name);
      EXPECT_TRUE(Exists(OnDriveC(InstalledDll(arch)))) << OnDriveC(InstalledDll(arch));
      EXPECT_EQ(RegValue(arch, ClassKey() + "\\InprocServer32", ""), InstalledDll(arch));
      EXPECT_EQ(RegValue(arch, kMkvKey, "Source Filter"), GuidToString(CLSID_AsyncReader));
      EXPECT_EQ(RegValue(arch, kMkvKey, "Subtype"), GuidToString(MEDIASUBTYPE_VexaMatroska));
      EXPECT_EQ(RegValue(arch, kWebmKey, "Subtype"), GuidToString(MEDIASUBTYPE_VexaMatroska));
      EXPECT_EQ(RegValue(arch, CheckBytesKey(), "0"), "0,4,,1A45DFA3");
      // The other splitter's value, kept for the uninstaller.
      EXPECT_EQ(RegValue(arch, ClassKey() + "\\Replaced File Types\\.mkv", "Source Filter"), kOtherSplitter);
    }
    // Add/Remove Programs, in the 64-bit view.
    EXPECT_EQ(RegValue(X64(), kUninstallKey, "DisplayName"), kProduct);
    EXPECT_EQ(RegValue(X64(), kUninstallKey, "DisplayVersion"), Version());
    EXPECT_EQ(RegValue(X64(), kUninstallKey, "UninstallString"), "\"" + kInstallDir + "\\uninstall.exe\"");
    EXPECT_EQ(RegValue(X64(), kUninstallKey, "QuietUninstallString"),
              "\"" + kInstallDir + "\\uninstall.exe\" /S");
    // The registry files name us now, so that their silence after uninstalling says something.
    ASSERT_TRUE(WinePrefix::Get().Wait());
    EXPECT_NE(OurRegistryLines(), "");
  }

  const std::string demo = std::string(VEXA_SOURCE_DIR) + "/data/demo.mkv";
  const PinSamples onLinux = LinuxSamples(demo, "");
  ASSERT_FALSE(onLinux.empty());
  for (const Arch& arch : kArchs) {
    SCOPED_TRACE(std::string("the demo file through the installed ") + arch.name + " DLL");
    const CommandResult r =
        WinePrefix::Get().Run("wine " + ShellQuote(Player(arch)) + " play " + ShellQuote(WindowsPath(demo)));
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(SamplesOf(r.out), onLinux);
  }

  Uninstall();
  {
    SCOPED_TRACE("uninstalled");
    ExpectRemoved();
    // The player found the splitter through its registration only.
    for (const Arch& arch : kArchs) {
      EXPECT_FALSE(
          WinePrefix::Get()
              .Run("wine " + ShellQuote(Player(arch)) + " play " + ShellQuote(WindowsPath(demo)), true)
              .Ok())
          << arch.name;
    }
  }
}

// The DLLs of the package: no debug information left, the version information in place. Needs
// no Wine.
class PackagedDll : public ::testing::TestWithParam<Arch> {};

TEST_P(PackagedDll, IsStrippedAndCarriesItsVersionInformation) {
  const Arch& arch = GetParam();
  const std::string dll = PackageDir() + "/" + arch.name + "/vexa_splitter.dll";
  ASSERT_TRUE(Exists(dll)) << dll << " (scripts/package.sh makes it)";
  const std::string triplet = std::string(arch.objdump).substr(0, std::string(arch.objdump).rfind('-'));
  if (!HaveProgram(triplet + "-windres"))
    GTEST_SKIP() << triplet << "-windres missing (scripts/setup_windows.sh)";
  const CommandResult sections = Capture(triplet + "-objdump -h " + ShellQuote(dll));
  ASSERT_TRUE(sections.Ok());
  EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << sections.out;
  EXPECT_NE(sections.out.find(".gnu_debuglink"), std::string::npos) << sections.out;

  const CommandResult resources = Capture(triplet + "-windres -i " + ShellQuote(dll) + " -O rc");
  ASSERT_TRUE(resources.Ok());
  for (const std::string& line : std::vector<std::string>{"VALUE \"ProductName\", \"Vexa Matroska Splitter\"",
                                                          "VALUE \"ProductVersion\", \"" + Version() + "\"",
                                                          "VALUE \"OriginalFilename\", \"vexa_splitter.dll\"",
                                                          "VALUE \"LegalCopyright\", \"Copyright (C) "})
    EXPECT_NE(resources.out.find(line), std::string::npos) << line << "\n" << resources.out;
}

INSTANTIATE_TEST_SUITE_P(Arch, PackagedDll, ::testing::ValuesIn(kArchs),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vexa::test
