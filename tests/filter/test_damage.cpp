// Damaged files through the whole filter: what survives one small damage in a real file,
// against what ffprobe still reads of the same damaged file, and hand-made Clusters whose bad
// blocks or empty Clusters stand between good ones that must all arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/splitter.h"
#include "filter_test_util.h"
#include "host/standard_graph.h"
#include "support/damage.h"
#include "support/reader_files.h"
#include "support/temp_file.h"

namespace vexa::test {
namespace {

struct Played {
  std::vector<std::vector<RenderedSample>> pins;
  size_t total = 0;
  uint64_t resyncedGaps = 0;
  uint64_t skippedBlocks = 0;
};

uint64_t PinCount(IPin* pin, const WCHAR* name) {
  ComPtr<IPropertyBag> bag;
  if (FAILED(pin->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || bag == nullptr) return 0;
  VARIANT value;
  VariantInit(&value);
  const uint64_t count = SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_UI4 ? value.ulVal : 0;
  VariantClear(&value);
  return count;
}

// Plays the file through the splitter to its end.
Played Play(const std::string& path) {
  Played played;
  Watchdog watchdog("a damaged file", kWatchdogLimit);
  StandardGraph graph;
  ComPtr<IBaseFilter> filter = CreateSplitter();
  EXPECT_EQ(BuildStandardGraphFromFile(path, filter, &graph), S_OK);
  if (graph.renderers.empty()) return played;
  EXPECT_TRUE(SUCCEEDED(graph.graph->Run()));
  LONG code = 0;
  EXPECT_EQ(graph.graph->WaitForCompletion(kWaitMs, &code), S_OK);
  graph.graph->Stop();
  for (size_t i = 0; i < graph.renderers.size(); ++i) {
    played.pins.push_back(SamplesAfterLastSegment(graph.Renderer(i).Events()));
    played.total += played.pins.back().size();
  }
  played.resyncedGaps = PinCount(graph.outputs.front().Get(), OLESTR("resynced_gaps"));
  played.skippedBlocks = PinCount(graph.outputs.front().Get(), OLESTR("skipped_blocks"));
  return played;
}

// One damage in the middle of a real file made by ffmpeg (with Cues) or rewritten by mkvmerge
// (without): every frame ffprobe still reads is delivered, but for those of the damaged
// Cluster; each pin's first sample after noise between Clusters is a discontinuity.
TEST(DamagedRealFiles, LoseNoMoreThanFfprobeAndTheDamagedCluster) {
  for (const bool ffmpegFile : {true, false}) {
    const std::string* path = RealAvFile(ffmpegFile);
    if (path == nullptr) GTEST_SKIP() << "needs ffmpeg and mkvmerge";
    const Bytes original = ReadFileBytes(*path);
    const std::vector<FileCluster> clusters = WalkClusters(original);
    const FileLayout layout = LayoutOf(original);
    const size_t intact = ProbePackets(*path).size();
    ASSERT_GT(intact, 100u);
    for (const DamageKind kind : {DamageKind::kLacingBits, DamageKind::kZeroed4K, DamageKind::kClusterSizeTooLarge,
                                  DamageKind::kGarbageBetweenClusters}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        const DamagedFile damaged = Damage(original, kind, seed);
        SCOPED_TRACE(std::string(ffmpegFile ? "ffmpeg" : "mkvmerge") + ", " + DamageName(kind) + ", " +
                     damaged.what);
        TempFile file(damaged.bytes);
        const size_t probed = ProbePackets(file.Path()).size();
        size_t allowance = 0;
        for (int c = damaged.firstCluster; c >= 0 && c <= damaged.lastCluster; ++c) {
          for (const FileCluster& cluster : clusters) {
            if (cluster.position == layout.clusters[static_cast<size_t>(c)]) allowance += cluster.frames.size();
          }
        }
        const Played played = Play(file.Path());
        EXPECT_GE(played.total + allowance, probed) << "ffprobe " << probed << ", allowance " << allowance;
        EXPECT_LE(played.total, intact + 40);  // a flipped lacing mode may split one block into many
        if (kind == DamageKind::kGarbageBetweenClusters) {
          EXPECT_EQ(played.total, intact);
          EXPECT_EQ(played.resyncedGaps, 1u);
          for (const std::vector<RenderedSample>& pin : played.pins) {
            size_t discontinuities = 0;
            for (const RenderedSample& sample : pin) discontinuities += sample.discontinuity ? 1 : 0;
            EXPECT_EQ(discontinuities, 2u);
          }
        }
      }
    }
  }
}

std::vector<Bytes> OneFrame(uint8_t seed) { return {Pattern(20, seed)}; }

// Ten Clusters of one good frame each; in the third, after its good frame, a malformed block
// (a case of the design's list); after the fifth, Clusters without frames, and one whose only
// block is malformed. Every good frame arrives, in order, on its pin.
TEST(DamagedFixtures, MalformedBlocksAndEmptyClustersCostOnlyThemselves) {
  struct Case {
    const char* name;
    Bytes block;  // the malformed SimpleBlock's data
  };
  const Case cases[] = {
      {"FixedLaceWithoutData", {0x81, 0, 0, 0x84, 1}},
      {"LaceCountZero", Concat({{0x81, 0, 0, 0x82, 0}, Pattern(10)})},
      {"TrackNumberUnreadable", {0x00, 0, 0, 0x80, 1, 2, 3}},
      {"EbmlLaceSizeUnreadable", Concat({{0x81, 0, 0, 0x86, 2, 0x81, 0x00}, Pattern(10)})},
      {"XiphSizesRunPastTheBlock", {0x81, 0, 0, 0x82, 1, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EbmlWriter w;
    w.EbmlHeader().OpenSegment();
    w.Open(ids::kInfo).UInt(ids::kTimecodeScale, 1000000).Float(ids::kDuration, 1000).Close();
    w.Open(ids::kTracks);
    WriteTrackEntry(w, AudioTrack(1, "A_AC3"));
    w.Close();
    Block good;
    good.track = 1;
    good.keyframe = true;
    for (int i = 0; i < 10; ++i) {
      w.OpenCluster(static_cast<uint64_t>(i) * 100);
      good.frames = OneFrame(static_cast<uint8_t>(i));
      w.SimpleBlock(good);
      if (i == 2) w.Element(ids::kSimpleBlock, c.block);
      w.Close();
      if (i == 5) {
        for (int empty = 0; empty < 1000; ++empty) w.OpenCluster(550, MasterOptions::WithSizeLength(1)).Close();
        w.OpenCluster(560).Element(ids::kSimpleBlock, c.block).Close();
      }
    }
    w.Close();
    TempFile file(w.Data());
    const Played played = Play(file.Path());
    ASSERT_EQ(played.pins.size(), 1u);
    ASSERT_EQ(played.pins[0].size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(played.pins[0][i].md5, Md5Of(Pattern(20, static_cast<uint8_t>(i)))) << i;
      EXPECT_EQ(played.pins[0][i].start, static_cast<REFERENCE_TIME>(i) * 1000000);
    }
    EXPECT_EQ(played.skippedBlocks, 2u);
    // The frames after each dropped block follow a gap.
    EXPECT_TRUE(played.pins[0][3].discontinuity);
    EXPECT_TRUE(played.pins[0][6].discontinuity);
    EXPECT_FALSE(played.pins[0][4].discontinuity);
  }
}

}  // namespace
}  // namespace vexa::test
