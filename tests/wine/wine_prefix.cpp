/*
 * Builds shell command lines that run Windows programs and registry queries in a throwaway Wine
 * prefix. Environment() supplies the variables that select the prefix, and Run() adds the time
 * limit; the registry helpers and the program probe go through Run(). RegValue and KeyExists ask
 * the shared prefix of Get(), not one that a test constructed itself. A failed construction is
 * only recorded, so callers check Failure() before they run commands.
 */
#include "wine/wine_prefix.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace vexa::test {

std::string Dll(const Arch& arch) {
  return std::string(VEXA_SOURCE_DIR) + "/build/" + arch.build + "/vexa_splitter.dll";
}
std::string Player(const Arch& arch) {
  return std::string(VEXA_SOURCE_DIR) + "/build/" + arch.build + "/tests/windows/dshow_play.exe";
}
std::string SdkValues(const Arch& arch) {
  return std::string(VEXA_SOURCE_DIR) + "/build/" + arch.build + "/tests/windows/sdk_values.exe";
}

std::string TestProgram(const Arch& arch, const std::string& name) {
  return std::string(VEXA_SOURCE_DIR) + "/build/" + arch.build + "/tests/windows/" + name + ".exe";
}

// Expects an absolute path: "/tmp/a.mkv" becomes "Z:\tmp\a.mkv".
std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

WinePrefix& WinePrefix::Get() {
  static WinePrefix prefix({"winealsa.drv,winepulse.drv=", ""});
  return prefix;
}

WinePrefix::WinePrefix(const Options& options) : dir("wine"), options(options) {
  // The first check that fails sets the text and skips the rest. The final wineserver -w lets
  // wineboot's processes end, so that the prefix is complete before its first use.
  if (dir.Path().empty()) {
    failure = "no temporary folder";
  } else if (!HaveProgram("wine") || !HaveProgram("wineboot") || !HaveProgram("wineserver")) {
    failure = "Wine is not installed (scripts/setup_windows.sh installs it)";
  } else if (!RunQuietly(Environment() + "timeout 300 wineboot -i") ||
             !RunQuietly(Environment() + "timeout 300 wineserver -w")) {
    failure = "wineboot cannot make a prefix";
  }
}

WinePrefix::~WinePrefix() {
  // The body runs before the members are destroyed, so the wineserver is told to end while the
  // folder still exists.
  if (!dir.Path().empty()) RunQuietly(Environment() + "wineserver -k");
}

std::string WinePrefix::Environment() const {
  // Nothing after "=" disables the DLLs named before it, and ";" separates entries: Get() ends up
  // with "mscoree,mshtml=;winealsa.drv,winepulse.drv=".
  std::string overrides = "mscoree,mshtml=";
  if (!options.dllOverrides.empty()) overrides += ";" + options.dllOverrides;
  return "WINEPREFIX=" + ShellQuote(Path()) + " WINEDEBUG=-all WINEDLLOVERRIDES=" + ShellQuote(overrides) + " " +
         options.environment + " ";
}

CommandResult WinePrefix::Run(const std::string& command, bool quiet) const {
  return Capture(Environment() + "timeout -k 10 " + std::to_string(kWineTimeoutSeconds) + " " + command +
                 (quiet ? " 2>/dev/null" : ""));
}

bool WinePrefix::Wait() const {
  return RunQuietly(Environment() + "timeout " + std::to_string(kWineTimeoutSeconds) + " wineserver -w");
}

bool WinePrefix::RunsPrograms(const Arch& arch) const {
  // A program that Wine cannot start ends with a status other than the usage error's.
  const CommandResult probe = Run("wine " + ShellQuote(Player(arch)), true);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first.
  return WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 1;
}

bool WinePrefix::SetRegistryValue(const std::string& key, const std::string& name, const std::string& type,
                                  const std::string& data) const {
  // /f overwrites an existing value without a prompt, which nobody would answer here.
  return Run("wine reg add " + ShellQuote(key) + " /v " + ShellQuote(name) + " /t " + type + " /d " +
                 ShellQuote(data) + " /f",
             true)
      .Ok();
}

std::optional<std::string> RegValue(const Arch& arch, const std::string& key, const std::string& name) {
  const std::string which = name.empty() ? "/ve" : "/v " + ShellQuote(name);
  const CommandResult r =
      WinePrefix::Get().Run("wine reg query " + ShellQuote(key) + " " + which + " " + arch.regView, true);
  if (!r.Ok()) return std::nullopt;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // In "    Path    REG_SZ    C:\x" the gap before the type is at 8; the search from 12 finds
    // the next gap at 18, and the data starts at 22. The line that repeats the key has no type and
    // is skipped.
    const size_t type = line.find("    REG_");
    if (type == std::string::npos) continue;
    const size_t data = line.find("    ", type + 4);
    return data == std::string::npos ? std::string() : line.substr(data + 4);
  }
  return std::nullopt;
}

bool KeyExists(const Arch& arch, const std::string& key) {
  return WinePrefix::Get().Run("wine reg query " + ShellQuote(key) + " " + arch.regView, true).Ok();
}

PinSamples SamplesOf(const std::string& jsonLines) {
  PinSamples pins;
  std::istringstream lines(jsonLines);
  std::string line;
  while (std::getline(lines, line)) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.contains("size")) continue;
    // Dumping the parsed object again gives sorted keys and uniform spacing, so samples printed by
    // different programs compare as plain strings.
    pins[event["pin"].get<int>()].push_back(event.dump());
  }
  return pins;
}

PinSamples LinuxSamples(const std::string& path, const std::string& options) {
  // The options go in unquoted, so one string can hold several arguments.
  const CommandResult r =
      Capture(std::string(VEXA_TOOL_PATH) + " samples --json " + options + " " + ShellQuote(path));
  EXPECT_TRUE(r.Ok()) << "vexa samples " << options << " " << path;
  return SamplesOf(r.out);
}

}  // namespace vexa::test
