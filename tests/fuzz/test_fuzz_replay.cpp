// The fuzz targets replayed on what the repository keeps: every input under fuzz/regression
// (one folder per target, each an input that once found a fault or reaches a rare path), and
// the hostile files of scripts/make_hostile_files.py through the open-walk-seek target. Run by
// the test command, so the sanitizer builds see them on every run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "support/graph_helpers.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Target {
  const char* name;  // the folder under fuzz/regression
  int (*run)(const uint8_t*, size_t);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EverySavedInputRunsClean) {
  const Target& target = GetParam();
  const fs::path folder = fs::path(VEXA_SOURCE_DIR) / "fuzz" / "regression" / target.name;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  size_t inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    Watchdog watchdog("the saved input " + entry.path().string(), kWatchdogLimit);
    const std::vector<uint8_t> bytes = Contents(entry.path());
    target.run(bytes.data(), bytes.size());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(Target{"fuzz_open", &FuzzOpen}, Target{"fuzz_graph", &FuzzGraph},
                                           Target{"fuzz_media_types", &FuzzMediaTypes},
                                           Target{"fuzz_blocks", &FuzzBlocks},
                                           Target{"fuzz_frames", &FuzzFrames}),
                         [](const ::testing::TestParamInfo<Target>& param) { return std::string(param.param.name); });

TEST(FuzzReplay, HostileFilesRunCleanThroughTheOpenTarget) {
  char name[] = "/tmp/vexa_replay_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const fs::path folder(name);
  const std::string command =
      "python3 '" VEXA_SOURCE_DIR "/scripts/make_hostile_files.py' '" + folder.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    Watchdog watchdog("the hostile file " + entry.path().string(), kWatchdogLimit);
    const std::vector<uint8_t> bytes = Contents(entry.path());
    FuzzOpen(bytes.data(), bytes.size());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace vexa::test
