// Files built to exhaust the splitter (scripts/make_hostile_files.py, run at test time): each is
// played through the whole filter in the host graph, from a start position where one is given,
// and must deliver every frame it holds. Memory is bounded by the allocator's own count of what
// opening the file took; time only by a hang guard far above what any of them needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "filter/codec_table.h"
#include "counting_allocator.h"
#include "filter/splitter.h"
#include "support/graph_helpers.h"

namespace vexa::test {
namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr REFERENCE_TIME kSecond = 10000000;

// A folder for the process's hostile files, each written by the generator when first asked for.
class HostileFolder {
 public:
  // The file's path, or empty when the generator failed.
  static std::string File(const std::string& name) {
    static HostileFolder folder;
    if (folder.path.empty()) return {};
    const std::string path = folder.path + "/" + name + ".mkv";
    if (std::filesystem::exists(path)) return path;
    const std::string command =
        "python3 '" VEXA_SOURCE_DIR "/scripts/make_hostile_files.py' '" + folder.path + "' " + name;
    return std::system(command.c_str()) == 0 ? path : std::string();
  }

 private:
  HostileFolder() {
    char name[] = "/tmp/vexa_hostile_XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  ~HostileFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

splitter* CreateSplitter(ComPtr<IBaseFilter>& filter) {
  HRESULT hr = S_OK;
  CUnknown* object = splitter::CreateInstance(nullptr, &hr);
  if (object == nullptr || FAILED(hr)) {
    delete object;
    return nullptr;
  }
  object->NonDelegatingAddRef();
  object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf()));
  object->NonDelegatingRelease();
  return static_cast<splitter*>(object);
}

struct HostileRow {
  const char* name;
  const char* file;          // the generator's name for the file
  size_t openBytes;          // the most the allocator may hand out while the graph is built
  size_t pins;               // output pins the filter builds
  std::optional<REFERENCE_TIME> start;
  uint64_t samples;          // delivered over all pins from start to the end
  // What else the row has to show about the filter once the file has played (the Cues are
  // loaded by then when the row starts with a seek).
  std::function<void(splitter&)> check;
  // The most the allocator may hand out while the file plays.
  size_t playBytes = 64 * kMiB;
};

void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.name; }

class HostileFiles : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileFiles, OpenWithinTheirBoundAndPlayEveryFrame) {
  const HostileRow& row = GetParam();
  const std::string path = HostileFolder::File(row.file);
  ASSERT_FALSE(path.empty()) << "scripts/make_hostile_files.py did not write " << row.file;
  Watchdog watchdog(std::string("the hostile file ") + row.name, kWatchdogLimit);

  StandardGraph graph;
  ComPtr<IBaseFilter> filter;
  splitter* split = CreateSplitter(filter);
  ASSERT_NE(split, nullptr);
  ResetPeak();
  const size_t before = LiveBytes();
  ASSERT_EQ(BuildStandardGraphFromFile(path, filter.Get(), &graph), S_OK);
  ASSERT_EQ(EnableEveryStream(filter.Get()), S_OK);
  EXPECT_LE(PeakBytes() - before, row.openBytes) << "bytes allocated at the peak while opening";
  ASSERT_EQ(graph.outputs.size(), row.pins);
  for (HRESULT connect : graph.rendererConnects) EXPECT_EQ(connect, S_OK);

  if (row.start) {
    LONGLONG start = *row.start;
    ASSERT_EQ(graph.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
  }
  LONG code = 0;
  ResetPeak();
  const size_t beforePlay = LiveBytes();
  ASSERT_EQ(RunToCompletion(graph.graph.Get(), kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_LE(PeakBytes() - beforePlay, row.playBytes) << "bytes allocated at the peak while playing";
  uint64_t samples = 0;
  for (const ComPtr<RecordingRenderer>& renderer : graph.renderers) {
    const RenderCounts counts = renderer->Counts();
    samples += counts.samples;
    EXPECT_EQ(counts.endOfStreams, 1u);
  }
  EXPECT_EQ(samples, row.samples);
  if (row.check) row.check(*split);
  graph.graph->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileFiles,
    ::testing::Values(
        // 100,000 TrackEntries: the first 1024 are held, the first 64 get pins; the Cluster has a
        // frame for each of the first four tracks.
        HostileRow{"tracks_100k", "tracks_100k", 64 * kMiB, kMaxOutputPins, std::nullopt, 4,
                   [](splitter& s) {
                     const Tracks& tracks = s.Reader().File().SegmentRecord().tracks.front();
                     EXPECT_EQ(tracks.entries.size(), kMaxTrackEntries);
                     EXPECT_EQ(tracks.entriesNotHeld, 100000 - kMaxTrackEntries);
                   }},
        // 1,000,000 cue points over 20 Clusters of 25 frames, 50 s apart: from 500 s on, the
        // last ten Clusters play. The index, loaded by the seek, costs 24 bytes a cue point.
        HostileRow{"cues_1m", "cues_1m", 64 * kMiB, 1, 500 * kSecond, 250,
                   [](splitter& s) {
                     ASSERT_EQ(s.Reader().File().SegmentRecord().cues.size(), 1u);
                     const Cues& cues = s.Reader().File().SegmentRecord().cues.front();
                     EXPECT_EQ(cues.cuePoints.size(), 1000000u);
                     EXPECT_LE(cues.cuePoints.capacity() * sizeof(CueEntry), 32 * kMiB);
                   }},
        // 26 M two-byte Voids between Info and Tracks.
        HostileRow{"voids_50mb", "voids_50mb", 16 * kMiB, 1, std::nullopt, 500, nullptr},
        // The one cue names the Tracks element: every start is found by the scan instead.
        HostileRow{"bad_cue", "bad_cue", 16 * kMiB, 1, std::nullopt, 500, nullptr},
        HostileRow{"bad_cue_seek", "bad_cue", 16 * kMiB, 1, 10 * kSecond, 250, nullptr},
        // A plain frame, the laced block, a plain frame, then a Cluster of 25.
        HostileRow{"lace_255", "lace_255", 16 * kMiB, 1, std::nullopt, 1 + 255 + 1 + 25, nullptr},
        HostileRow{"lace_256", "lace_256", 16 * kMiB, 1, std::nullopt, 1 + 256 + 1 + 25, nullptr},
        // A CodecPrivate that inflates past any real one is dropped before it is held whole.
        HostileRow{"private_bomb", "private_bomb", 8 * kMiB, 1, std::nullopt, 500, nullptr, 8 * kMiB},
        // Start-code frames are inflated up to a sample's size and no further: the three bombs
        // are dropped, the first frame's three units and the last frame arrive.
        HostileRow{"startcode_bomb", "startcode_bomb", 8 * kMiB, 1, std::nullopt, 4, nullptr, 8 * kMiB},
        // Times past 64 bits saturate (no UBSan report, no time wrapped to a negative one), also
        // from a start after a seek, which the SeekPreRoll (held to an hour) takes back to 0.
        HostileRow{"huge_times", "huge_times", 8 * kMiB, 2, std::nullopt, 7,
                   [](splitter& s) { EXPECT_GT(s.Reader().ComputeDuration(), 0); }},
        HostileRow{"huge_times_seek", "huge_times", 8 * kMiB, 2, kSecond, 7, nullptr},
        HostileRow{"negative_duration", "negative_duration", 8 * kMiB, 1, 10 * kSecond, 250,
                   [](splitter& s) { EXPECT_EQ(s.Reader().ComputeDuration(), 19 * kSecond + 9600000); }},
        // Both encodings undone; the tracks of scope 0 and 4 get no pin; numbers compared whole
        // and the repeated number's entries get none.
        HostileRow{"two_encodings", "two_encodings", 8 * kMiB, 1, std::nullopt, 10, nullptr},
        HostileRow{"zlib_scopes", "zlib_scopes", 8 * kMiB, 1, std::nullopt, 5, nullptr},
        HostileRow{"track_numbers", "track_numbers", 8 * kMiB, 3, std::nullopt, 10, nullptr}),
    [](const ::testing::TestParamInfo<HostileRow>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vexa::test
