/*
 * Gives a test a uniquely named file on disk that goes away with the object that made it, and
 * reads a whole file back as bytes.
 */
#include "support/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vexa::test {

TempFile::TempFile(const std::vector<uint8_t>& contents, const std::string& suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string name =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vexa-test-XXXXXX" + suffix;
  // mkstemps replaces the XXXXXX inside name itself, and needs the suffix length to find it.
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("cannot create a temporary file in " + name);
  path = name;
  size_t written = 0;
  // write may take fewer bytes than asked; empty contents skip the loop.
  while (written < contents.size()) {
    const ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n <= 0) {
      // The destructor does not run for a constructor that throws, so the file is removed here.
      close(fd);
      unlink(path.c_str());
      throw std::runtime_error("cannot write " + path);
    }
    written += static_cast<size_t>(n);
  }
  close(fd);
}

TempFile::~TempFile() { unlink(path.c_str()); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vexa::test
