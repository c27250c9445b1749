/*
 * Shell commands go through popen or system, and failure comes back in the return value.
 * RunCommand filters Capture's result by exit status, HaveProgram asks the shell through
 * RunQuietly, and MakeFfmpegFile joins HaveProgram, RunFfmpeg and RunDirectory. The two caches are
 * function statics whose mutex stays locked while the external command runs, so a second thread
 * waits for the first one's answer.
 */
#include "support/process.h"

#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace vexa::test {

bool HaveProgram(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> guard(lock);
  const auto it = known.find(name);
  if (it != known.end()) return it->second;
  // A failed probe is cached too, so a program installed during the run stays unknown.
  return known[name] = RunQuietly("command -v " + ShellQuote(name));
}

CommandResult Capture(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  // The status is still -1 here, so Ok() is false.
  if (pipe == nullptr) return result;
  std::array<char, 65536> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  result.status = ::pclose(pipe);
  return result;
}

std::optional<std::string> RunCommand(const std::string& command) {
  CommandResult result = Capture(command);
  if (!result.Ok()) return std::nullopt;
  return std::move(result.out);
}

bool RunQuietly(const std::string& command) {
  // The parentheses make the redirection cover a whole list such as "a; b", not just its last
  // command.
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

TempDir::TempDir(const std::string& tag) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / ("vexa-" + tag + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so pattern now holds the real name.
  if (!error && ::mkdtemp(pattern.data()) != nullptr) path = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  if (!path.empty()) std::filesystem::remove_all(path, error);
}

const std::string& RunDirectory() {
  static const TempDir folder("run");
  return folder.Path();
}

bool RunFfmpeg(const std::string& arguments, const std::string& path) {
  return RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " " + ShellQuote(path) +
                    " 2>&1")
      .has_value();
}

std::string MakeFfmpegFile(const std::string& name, const std::string& arguments) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard<std::mutex> guard(lock);
  if (const auto it = made.find(name); it != made.end()) return it->second;
  std::string path;
  if (!RunDirectory().empty() && HaveProgram("ffmpeg")) {
    path = RunDirectory() + "/" + name;
    if (!RunFfmpeg(arguments, path)) path.clear();
  }
  // Failure is kept as an empty path. Later calls with this name get the stored answer, even when
  // their arguments differ.
  return made[name] = path;
}

std::string WriteRunFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (RunDirectory().empty()) return {};
  const std::string path = RunDirectory() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? path : std::string();
}

}  // namespace vexa::test
