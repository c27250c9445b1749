// The benchmark peer on Debian's libwebm: WebmParser over the file, a callback that reads every
// frame into a buffer, as the splitter reads every frame into a media sample. With --touch it
// also sums every frame's bytes a word at a time, as `vexa play` without --null does. Prints
//   seconds=S bytes=B frames=N checksum=C peak_rss_kb=K
// Built by bench/play_compare.sh (g++ -O2 play_libwebm.cc -lwebm); not part of the CMake build.
// Usage: play_libwebm [--touch] FILE
#include <sys/resource.h>
#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/webm_parser.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The same sum as the recording renderer's Touch mode: pairs of bytes in 16-bit lanes.
std::uint64_t SumOfBytes(const std::uint8_t* data, std::size_t n) {
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (n - i >= 8) {
    const std::size_t words = std::min<std::size_t>((n - i) / 8, 128);
    std::uint64_t lanes = 0;
    for (std::size_t w = 0; w < words; ++w, i += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
    }
    const std::uint64_t pairs = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
    total += (pairs & 0xFFFFFFFFull) + (pairs >> 32);
  }
  for (; i < n; ++i) total += data[i];
  return total;
}

class FrameReader : public webm::Callback {
 public:
  explicit FrameReader(bool touch) : touch(touch) {}

  webm::Status OnFrame(const webm::FrameMetadata& /*metadata*/, webm::Reader* reader,
                       std::uint64_t* bytes_remaining) override {
    if (buffer.size() < *bytes_remaining) buffer.resize(*bytes_remaining);
    std::size_t offset = 0;
    while (*bytes_remaining > 0) {
      std::uint64_t read = 0;
      const webm::Status status =
          reader->Read(static_cast<std::size_t>(*bytes_remaining), buffer.data() + offset, &read);
      offset += read;
      *bytes_remaining -= read;
      if (!status.ok()) return status;
      if (status.code == webm::Status::kOkPartial && read == 0) return status;
    }
    if (touch) checksum += SumOfBytes(buffer.data(), offset);
    bytes += offset;
    ++frames;
    return webm::Status(webm::Status::kOkCompleted);
  }

  std::uint64_t Bytes() const { return bytes; }
  std::uint64_t Frames() const { return frames; }
  std::uint64_t Checksum() const { return checksum; }

 private:
  bool touch;
  std::vector<std::uint8_t> buffer;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t checksum = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool touch = argc == 3 && std::string(argv[1]) == "--touch";
  if (argc != 2 && !touch) {
    std::fprintf(stderr, "usage: play_libwebm [--touch] FILE\n");
    return 1;
  }
  const char* path = argv[argc - 1];
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    return 2;
  }
  const auto begin = std::chrono::steady_clock::now();
  webm::FileReader reader(file);
  FrameReader callback(touch);
  webm::WebmParser parser;
  const webm::Status status = parser.Feed(&callback, &reader);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!status.completed_ok()) {
    std::fprintf(stderr, "play_libwebm: parse failed (%d)\n", static_cast<int>(status.code));
    return 2;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f bytes=%" PRIu64 " frames=%" PRIu64 " checksum=%" PRIu64 " peak_rss_kb=%ld\n",
              seconds, callback.Bytes(), callback.Frames(), callback.Checksum(), usage.ru_maxrss);
  return 0;
}
