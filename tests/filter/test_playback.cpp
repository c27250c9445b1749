// End to end: the splitter created from its module as a COM host does, in the host graph with a
// recording renderer per output pin, on real files made by ffmpeg; ffprobe's packets are the
// oracle of what each pin delivers.
#include <gtest/gtest.h>

#include "filter_test_util.h"

namespace vexa::test {
namespace {

class FilterPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = StandardFile();
    if (path_.empty() || !HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffmpeg and ffprobe";
    packets_ = ProbePackets(path_);
    ASSERT_FALSE(packets_.empty());
  }

  // The graph over the standard file with the filter from the module.
  void Build(const std::function<void(RecordingRenderer&)>& configure = nullptr) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CreateSplitterFromModule(std::addressof(filter), &graph_.module), S_OK);
    ASSERT_EQ(BuildStandardGraphFromFile(path_, filter, &graph_, configure), S_OK);
    for (HRESULT hr : graph_.rendererConnects) ASSERT_EQ(hr, S_OK);
  }

  void ExpectWholeFile(REFERENCE_TIME videoDuration = 400000) {
    ASSERT_EQ(graph_.renderers.size(), 6u);
    for (size_t i = 0; i < graph_.renderers.size(); ++i) {
      SCOPED_TRACE("pin " + std::to_string(i + 1));
      RecordingRenderer& renderer = graph_.Renderer(i);
      const std::vector<RenderEvent> events = renderer.Events();
      size_t segments = 0;
      for (const RenderEvent& event : events) segments += event.kind == RenderEventKind::NewSegment;
      EXPECT_EQ(segments, 1u);
      EXPECT_EQ(renderer.Counts().endOfStreams, 1u);
      std::vector<ProbePacket> packets = StreamPackets(packets_, static_cast<int>(i));
      if (i == 5) packets = WithoutRebuiltWavPackHeader(path_, packets);
      EXPECT_EQ(
          CompareWithPackets(SamplesAfterLastSegment(events), packets, 0, 0, i == 0 ? videoDuration : 0), "");
    }
  }

  std::string path_;
  std::vector<ProbePacket> packets_;
  StandardGraph graph_;
};

TEST_F(FilterPlayback, EveryFrameOfEveryTrackArrivesOnceInOrderWithItsBytesAndTimes) {
  Watchdog watchdog("full play-through", kWatchdogLimit);
  Build();
  const std::vector<std::string> names = {"V_MJPEG",          "A_AC3",  "A_DTS",
                                          "A_PCM/FLOAT/IEEE", "A_TTA1", "A_WAVPACK4"};
  ASSERT_EQ(graph_.outputs.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(PinName(graph_.outputs[i]), names[i]);

  LONG code = 0;
  ASSERT_EQ(RunToCompletion(graph_.graph, kWaitMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ExpectWholeFile();
  EXPECT_EQ(graph_.graph->Stop(), S_OK);
}

}  // namespace
}  // namespace vexa::test
