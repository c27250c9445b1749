// What the Wine tests share: the two architectures with their build folders, Windows paths for
// Linux files, one fresh Wine prefix per test process, registry values read back with reg, and
// the samples of `vexa samples --json` and of tests/windows/dshow_play.cpp per pin.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"

namespace vexa::test {

// A Wine command that does not end within this time is a hang.
constexpr int kWineTimeoutSeconds = 120;

struct Arch {
  const char* name;     // as the tests print it
  const char* build;    // build/<build>
  const char* regView;  // reg's switch for this architecture's registry view
  const char* objdump;
};

inline constexpr Arch kArchs[] = {
    {"x64", "windows", "/reg:64", "x86_64-w64-mingw32-objdump"},
    {"x86", "windows32", "/reg:32", "i686-w64-mingw32-objdump"},
};

inline void PrintTo(const Arch& arch, std::ostream* os) { *os << arch.name; }

// build/<build>/vexa_splitter.dll and the test programs built beside it.
std::string Dll(const Arch& arch);
std::string Player(const Arch& arch);
std::string SdkValues(const Arch& arch);
// Wine reaches the Linux file system through drive Z:.
std::string WindowsPath(const std::string& path);

// A test program of tests/windows built beside the DLL (build/<build>/tests/windows/<name>.exe).
std::string TestProgram(const Arch& arch, const std::string& name);

// A fresh Wine prefix in a temporary folder, removed at the end with its wineserver.
class WinePrefix {
 public:
  struct Options {
    // WINEDLLOVERRIDES besides Mono and Gecko, which are always off.
    std::string dllOverrides;
    // More variables for every Wine command ("NAME=value ...", quoted for the shell).
    std::string environment;
  };
  // The prefix of the whole run, without sound drivers.
  static WinePrefix& Get();
  explicit WinePrefix(const Options& options);

  // Empty when Wine runs, else why it cannot.
  const std::string& Failure() const { return failure; }
  // The prefix folder (drive_c is inside).
  std::string Path() const { return dir.Path() + "/prefix"; }

  // Runs a command in the prefix, with the hang limit; status 124 means it timed out. The
  // command's errors go to the test's unless quiet.
  CommandResult Run(const std::string& command, bool quiet = false) const;
  // Waits until every program of the prefix has ended and the registry is saved to its files.
  bool Wait() const;
  // Whether Wine runs the architecture's programs here (32-bit Wine may be missing): the
  // player's usage error is the answer.
  bool RunsPrograms(const Arch& arch) const;
  // Sets a value in the prefix's registry; type as reg takes it (REG_SZ, REG_DWORD).
  bool SetRegistryValue(const std::string& key, const std::string& name, const std::string& type,
                        const std::string& data) const;

  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

 private:
  // Quiet Wine, no Mono or Gecko installers, and the options.
  std::string Environment() const;

  TempDir dir;
  Options options;
  std::string failure;
};

// The data of one registry value in the architecture's view as reg prints it ("    name
// REG_SZ    data"); "" names the default value; nullopt when the key or the value is missing.
std::optional<std::string> RegValue(const Arch& arch, const std::string& key, const std::string& name);
bool KeyExists(const Arch& arch, const std::string& key);

// Samples per pin, each as its JSON line (the pins deliver in parallel; each pin's order counts).
using PinSamples = std::map<int, std::vector<std::string>>;
PinSamples SamplesOf(const std::string& jsonLines);
// The Linux module's samples for the file (vexa samples --json with the extra options).
PinSamples LinuxSamples(const std::string& path, const std::string& options);

}  // namespace vexa::test
