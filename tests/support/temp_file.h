// A file that exists for the life of a test, for code that wants a path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::test {

class TempFile {
 public:
  // Creates a fresh file under $TMPDIR (or /tmp) with the given contents; the name ends with
  // suffix. Throws std::runtime_error when the file cannot be written.
  explicit TempFile(const std::vector<uint8_t>& contents = {}, const std::string& suffix = ".mkv");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path; }

 private:
  std::string path;
};

// The whole contents of a file; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace vexa::test
