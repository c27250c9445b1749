// What tests need from the system around them: external programs (ffmpeg, ffprobe, mkvmerge,
// mkvinfo, ...), commands run with their output captured, temporary folders removed with what
// is in them, and the real files ffmpeg makes for the suites.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::test {

// Whether a program is on the PATH (asked once per name).
bool HaveProgram(const std::string& name);

struct CommandResult {
  int status = -1;  // the wait status; 0 when the command exited with 0
  std::string out;  // its standard output (standard error goes to the test's)
  bool Ok() const { return status == 0; }
};
// Runs a shell command and captures its standard output.
CommandResult Capture(const std::string& command);
// The same; its standard output only when it exited with 0.
std::optional<std::string> RunCommand(const std::string& command);
// Whether a shell command exits with 0; its output, both streams, is discarded.
bool RunQuietly(const std::string& command);

// The text in single quotes for the shell, each quote in it closed, escaped and reopened.
std::string ShellQuote(const std::string& text);

// A fresh folder under $TMPDIR (or /tmp) named after tag, removed with everything in it when the
// object goes. path() is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path; }
  // A path for name inside the folder.
  std::string File(const std::string& name) const { return path + "/" + name; }

 private:
  std::string path;
};

// The folder of this test process for the files it makes, removed when the process ends; empty
// when it could not be made.
const std::string& RunDirectory();

// Runs ffmpeg with the arguments (inputs, codecs, options) writing to path. False when ffmpeg
// fails; callers skip when HaveProgram("ffmpeg") is false.
bool RunFfmpeg(const std::string& arguments, const std::string& path);
// A file made by ffmpeg with arguments under RunDirectory(), once per name (the extension picks
// the container); empty when ffmpeg is missing or fails.
std::string MakeFfmpegFile(const std::string& name, const std::string& arguments);
// Writes bytes to a file of that name under RunDirectory(); its path, empty on failure.
std::string WriteRunFile(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace vexa::test
