// The benchmark peer on Debian's libwebm: WebmParser over the file, a callback that reads every
// frame into a buffer and sums its bytes, as a renderer that takes every sample would. Prints
//   seconds=S bytes=B frames=N checksum=C peak_rss_kb=K
// Built by bench/play_compare.sh (g++ -O2 play_libwebm.cc -lwebm); not part of the CMake build.
// Usage: play_libwebm FILE
#include <sys/resource.h>
#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/webm_parser.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace {

class FrameReader : public webm::Callback {
 public:
  webm::Status OnFrame(const webm::FrameMetadata& /*metadata*/, webm::Reader* reader,
                       std::uint64_t* bytes_remaining) override {
    if (buffer_.size() < *bytes_remaining) buffer_.resize(*bytes_remaining);
    std::size_t offset = 0;
    while (*bytes_remaining > 0) {
      std::uint64_t read = 0;
      const webm::Status status =
          reader->Read(static_cast<std::size_t>(*bytes_remaining), buffer_.data() + offset, &read);
      offset += read;
      *bytes_remaining -= read;
      if (!status.ok()) return status;
      if (status.code == webm::Status::kOkPartial && read == 0) return status;
    }
    // Every byte is looked at, as the renderers of the splitter's run do.
    for (std::size_t i = 0; i < offset; ++i) checksum_ += buffer_[i];
    bytes_ += offset;
    ++frames_;
    return webm::Status(webm::Status::kOkCompleted);
  }

  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t frames() const { return frames_; }
  std::uint64_t checksum() const { return checksum_; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bytes_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t checksum_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: play_libwebm FILE\n");
    return 1;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  const auto begin = std::chrono::steady_clock::now();
  webm::FileReader reader(file);
  FrameReader callback;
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
              seconds, callback.bytes(), callback.frames(), callback.checksum(), usage.ru_maxrss);
  return 0;
}
