// Opening and seeking on large files: what OpenFile and LocateStart cost in time and in bytes
// read from the source. The files come from bench/make_files.sh (in VEXA_BENCH_DIR, default
// /tmp/vexa-bench).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "demux/async_file.h"
#include "demux/matroska_file.h"
#include "demux/seeking.h"
#include "host/file_reader.h"

namespace {

std::string BenchFile(const char* name) {
  const char* dir = std::getenv("VEXA_BENCH_DIR");
  return std::string(dir ? dir : "/tmp/vexa-bench") + "/" + name;
}

// The byte source with a count of what the parser asked of it.
class CountingFile final : public iFile {
 public:
  explicit CountingFile(iFile& inner) : inner(inner) {}
  ULONG Read(BYTE* buffer, ULONG count) override {
    const ULONG n = inner.Read(buffer, count);
    bytesRead += n;
    ++reads;
    return n;
  }
  LONGLONG Length() override { return inner.Length(); }
  LONGLONG Seek(LONGLONG offset, DWORD origin) override { return inner.Seek(offset, origin); }
  LONGLONG Tell() override { return inner.Tell(); }
  ULONG ReadAt(BYTE* buffer, ULONG count, LONGLONG position) override {
    const ULONG n = inner.ReadAt(buffer, count, position);
    bytesRead += n;
    ++reads;
    return n;
  }

  uint64_t bytesRead = 0;
  uint64_t reads = 0;

 private:
  iFile& inner;
};

// A file opened through the same chain as the splitter's: file reader, CAsyncFile, EbmlInput.
struct OpenedFile {
  bool Open(const std::string& path) {
    CFileAsyncReader* raw = nullptr;
    if (FAILED(CFileAsyncReader::Open(path.c_str(), &raw))) return false;
    reader.Attach(raw);
    if (FAILED(source.OpenSource(raw))) return false;
    return file.OpenFile(&counting, nullptr);
  }
  ~OpenedFile() {
    file.CloseFile();
    file.Input().CloseInput();
    source.CloseSource();
  }
  ComPtr<CFileAsyncReader> reader;
  CAsyncFile source;
  CountingFile counting{source};
  MatroskaFile file;
};

void BM_OpenFile(benchmark::State& state) {
  const std::string path = BenchFile("h264-720p.mkv");
  uint64_t bytes = 0, reads = 0, length = 0, opens = 0;
  for (auto _ : state) {
    OpenedFile opened;
    if (!opened.Open(path)) {
      state.SkipWithError(("cannot open " + path + "; run bench/make_files.sh").c_str());
      return;
    }
    bytes += opened.counting.bytesRead;
    reads += opened.counting.reads;
    length = static_cast<uint64_t>(opened.counting.Length());
    ++opens;
  }
  state.counters["bytes_read"] = static_cast<double>(bytes) / static_cast<double>(opens);
  state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(opens);
  state.counters["file_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_OpenFile)->Unit(benchmark::kMillisecond);

// Seeks to random times over the whole duration; bytes_read counts what the seek itself read
// (the block cache starts cold for each seek only when it lands in another 1 MiB block).
void LocateStartBench(benchmark::State& state, const char* name) {
  OpenedFile opened;
  if (!opened.Open(BenchFile(name))) {
    state.SkipWithError("cannot open the bench file; run bench/make_files.sh");
    return;
  }
  MatroskaFile& file = opened.file;
  const int64_t duration = static_cast<int64_t>(file.SegmentRecord().segmentDuration / 100);
  std::mt19937_64 random(1);
  FrameList frames;
  frames.reserve(MatroskaFile::kFrameListReserve);
  ClusterReadState cluster(frames);
  const uint64_t before = opened.counting.bytesRead;
  const uint64_t readsBefore = opened.counting.reads;
  uint64_t seeks = 0, failures = 0;
  for (auto _ : state) {
    frames.clear();
    const int64_t target = static_cast<int64_t>(random() % static_cast<uint64_t>(duration));
    if (!Seeker(file).LocateStart(target, cluster)) ++failures;
    ++seeks;
  }
  state.counters["bytes_read"] =
      static_cast<double>(opened.counting.bytesRead - before) / static_cast<double>(seeks);
  state.counters["reads"] =
      static_cast<double>(opened.counting.reads - readsBefore) / static_cast<double>(seeks);
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_LocateStartCues(benchmark::State& state) { LocateStartBench(state, "h264-720p.mkv"); }
void BM_LocateStartScan(benchmark::State& state) { LocateStartBench(state, "h264-720p-nocues.mkv"); }
BENCHMARK(BM_LocateStartCues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateStartScan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
