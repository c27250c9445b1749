// The output pin base: header stripping, blocks that do not fit a buffer, laced blocks larger
// than a delivery batch or than the allocator, blocks stamped across Clusters, and end of
// stream passed on once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <ostream>

#include "demux/media_time.h"
#include "demux/reader.h"
#include "filter/output_pin.h"
#include "filter/splitter.h"
#include "filter_test_util.h"

namespace vexa::test {
namespace {

// One tick is then 1 ms, which is 10000 units of 100 ns, so 1040 * q is 1.04 s.
constexpr REFERENCE_TIME q = 10000;  // TimecodeScale 1000000

// The casts go down the class hierarchy with no check at run time, so the filter passed in must
// really be a splitter, as those from CreateSplitter are.
splitter* AsSplitter(IBaseFilter* filter) {
  return static_cast<splitter*>(static_cast<CBaseFilter*>(filter));
}

// Plays a hand-made file to its end through the in-process filter, a renderer on every pin.
class OutputPinDelivery : public ::testing::Test {
 protected:
  void Play(const Bytes& file, const std::function<void(RecordingRenderer&)>& configure = nullptr) {
    filter = CreateSplitter();
    reader = MemoryReader(file);
    ASSERT_EQ(BuildStandardGraph(reader, filter, &graph, configure), S_OK);
    for (HRESULT hr : graph.rendererConnects) ASSERT_EQ(hr, S_OK);
    // Every track plays, several of one kind among them.
    ASSERT_EQ(EnableEveryStream(filter), S_OK);
    Watchdog watchdog("play to the end", kWatchdogLimit);
    ASSERT_EQ(RunToCompletion(graph.graph, kWaitMs), S_OK);
  }
  void TearDown() override {
    if (graph.graph != nullptr) graph.graph->Stop();
  }

  ComPtr<IBaseFilter> filter;
  ComPtr<CMemoryAsyncReader> reader;
  StandardGraph graph;
};

TEST_F(OutputPinDelivery, HeaderStrippingPutsThePrefixBackAndDropsWhatDoesNotFit) {
  // 4 x 1 pixels of 24 bits: buffers of 12 bytes. 3 + 9 bytes fit, 3 + 10 do not.
  FixtureSpec spec;
  FixtureTrack video = VideoTrack(1, "V_UNCOMPRESSED", 4, 1, 40000000);
  video.strippedHeader = {0xAA, 0xBB, 0xCC};
  spec.tracks = {video};
  const Bytes fits1 = Pattern(9, 1), tooLarge = Pattern(10, 2), fits2 = Pattern(9, 3);
  spec.clusters = {
      {0, {Simple(1, 0, true, {fits1}), Simple(1, 40, true, {tooLarge}), Simple(1, 80, true, {fits2})}}};
  Play(MakeFixtureFile(spec));

  const std::vector<RenderedSample> samples = graph.Renderer(0).Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].md5, Md5Of(Concat({video.strippedHeader, fits1})));
  EXPECT_EQ(samples[0].length, 12);
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(samples[1].md5, Md5Of(Concat({video.strippedHeader, fits2})));
  EXPECT_EQ(samples[1].start, 80 * q);
  EXPECT_EQ(graph.Renderer(0).Counts().endOfStreams, 1u);
}

// Frames of a laced block, each with different bytes.
std::vector<Bytes> LaceFrames(size_t count, size_t size) {
  std::vector<Bytes> frames;
  // Sizes grow by one byte per frame, so a wrongly split lace changes the checksums. Such frames
  // cannot go into fixed-size lacing, which needs equal sizes.
  for (size_t i = 0; i < count; ++i) frames.push_back(Pattern(size + i, static_cast<uint8_t>(i)));
  return frames;
}

TEST_F(OutputPinDelivery, ALacedBlockOf33FramesDeliversEveryFrameInOrder) {
  FixtureSpec spec;
  spec.tracks = {AudioTrack(1, "A_AC3")};
  const std::vector<Bytes> frames = LaceFrames(33, 40);
  spec.clusters = {{0, {Simple(1, 0, true, frames, Lacing::kXiph), Simple(1, 330, true, {Pattern(16, 99)})}}};
  Play(MakeFixtureFile(spec));

  const std::vector<RenderedSample> samples = graph.Renderer(0).Samples();
  ASSERT_EQ(samples.size(), 34u);
  for (size_t i = 0; i < 33; ++i) {
    EXPECT_EQ(samples[i].md5, Md5Of(frames[i])) << i;
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 10 * q) << i;
    EXPECT_EQ(samples[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 10 * q) << i;
    // The block's key flag covers every frame laced into it.
    EXPECT_TRUE(samples[i].syncPoint) << i;
  }
  EXPECT_EQ(samples[33].md5, Md5Of(Pattern(16, 99)));
}

TEST_F(OutputPinDelivery, ALacedBlockLargerThanTheAllocatorDoesNotStall) {
  // Video pins get ten buffers; a block of 12 frames cannot be held at once.
  FixtureSpec spec;
  spec.tracks = {VideoTrack(1, "V_UNCOMPRESSED", 8, 8, 40000000)};
  const std::vector<Bytes> frames = LaceFrames(12, 30);
  spec.clusters = {{0, {Simple(1, 0, true, frames, Lacing::kEbml)}},
                   {1000, {Simple(1, 0, true, {Pattern(5)})}}};
  Play(MakeFixtureFile(spec));

  const std::vector<RenderedSample> samples = graph.Renderer(0).Samples();
  ASSERT_EQ(samples.size(), 13u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(samples[i].md5, Md5Of(frames[i])) << i;
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 40 * q) << i;
  }
}

TEST_F(OutputPinDelivery, ATypeWithoutASampleSizeStillGetsBuffersThatHoldItsFrames) {
  // No dimensions: the template's bitmap header gives image size 0, so lSampleSize is 0.
  FixtureSpec spec;
  spec.tracks = {VideoTrack(1, "V_UNCOMPRESSED", 0, 0, 40000000)};
  const Bytes first = Pattern(700, 1), second = Pattern(300000, 2);
  spec.clusters = {{0, {Simple(1, 0, true, {first}), Simple(1, 40, true, {second})}}};
  Play(MakeFixtureFile(spec));

  const std::vector<RenderedSample> samples = graph.Renderer(0).Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].md5, Md5Of(first));
  EXPECT_EQ(samples[1].md5, Md5Of(second));
}

TEST_F(OutputPinDelivery, ABlockEndingAClusterIsStampedFromTheNextClusterOrAtTheEnd) {
  FixtureSpec spec;
  spec.tracks = {AudioTrack(1, "A_DTS"), AudioTrack(2, "A_AC3")};
  spec.clusters = {{0, {Simple(1, 0, true, {Pattern(8, 1)}), Simple(2, 0, true, {Pattern(8, 2)})}},
                   {100, {Simple(2, 0, true, {Pattern(8, 3)}), Simple(1, 25, true, {Pattern(8, 4)})}},
                   {200, {Simple(2, 0, true, {Pattern(8, 5)})}}};
  Play(MakeFixtureFile(spec));

  const std::vector<RenderedSample> first = graph.Renderer(0).Samples();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].stop, 125 * q);
  EXPECT_EQ(first[1].start, 125 * q);
  EXPECT_FALSE(first[1].stopValid);  // the track's last block, no duration
  const std::vector<RenderedSample> second = graph.Renderer(1).Samples();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].stop, 100 * q);
  EXPECT_EQ(second[1].stop, 200 * q);
  for (size_t pin = 0; pin < 2; ++pin) EXPECT_EQ(graph.Renderer(pin).Counts().endOfStreams, 1u);
}

TEST_F(OutputPinDelivery, EndOfStreamIsPassedOnOnce) {
  FixtureSpec spec;
  spec.tracks = {AudioTrack(1, "A_AC3")};
  spec.clusters = {{0, {Simple(1, 0, true, {Pattern(8)})}}};
  Play(MakeFixtureFile(spec));
  CSplitterOutputPin* pin = AsSplitter(filter)->OutputAt(0);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(graph.Renderer(0).Counts().endOfStreams, 1u);
}

TEST_F(OutputPinDelivery, LacedBlockTimesAgreeWithFfprobe) {
  if (!HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffprobe";
  FixtureSpec spec;
  FixtureTrack pcm = AudioTrack(1, "A_PCM/INT/LIT", 48000, 1);
  pcm.bits = 16;
  spec.tracks = {pcm};
  spec.clusters = {{0,
                    {Grouped(1, 0, LaceFrames(3, 20), 90, Lacing::kEbml), Simple(1, 90, true, {Pattern(10)}),
                     Grouped(1, 200, {Pattern(12, 1), Pattern(12, 2)}, 30, Lacing::kFixed)}}};
  const Bytes file = MakeFixtureFile(spec);
  const std::string path = WriteRunFile("laced-durations.mkv", file);
  ASSERT_FALSE(path.empty());
  const std::vector<ProbePacket> packets = ProbePackets(path);
  Play(file);
  const std::vector<RenderedSample> samples = graph.Renderer(0).Samples();
  ASSERT_EQ(samples.size(), packets.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].md5, packets[i].md5) << i;
    EXPECT_EQ(samples[i].start, packets[i].pts * q) << i;
  }
}

// A source slower than the pins. A pin that has delivered everything published waits for the
// pool's wake, which comes only every few Clusters; here the source gives the third Cluster only
// once the second has been delivered, so the pin must find the second without that wake.
TEST(SlowSource, APinWaitingForClustersTakesOnePublishedWithoutAWake) {
  FixtureSpec spec;
  spec.tracks = {VideoTrack(1, "V_UNCOMPRESSED", 160, 120, 40000000)};
  // Clusters larger than the reads the open makes, each read from the source when played.
  // Two frames each: a pin delivers a frame once it has the next one's block.
  for (uint8_t i = 0; i < 8; ++i)
    spec.clusters.push_back(
        {i * 80u, {Simple(1, 0, true, {Pattern(15000, i)}), Simple(1, 40, true, {Pattern(15000, i + 100)})}});
  const Bytes file = MakeFixtureFile(spec);
  const Bytes clusterId = {0x1F, 0x43, 0xB6, 0x75};
  std::vector<LONGLONG> clusters;
  for (auto at = file.begin(); (at = std::search(at, file.end(), clusterId.begin(), clusterId.end())) != file.end(); ++at)
    clusters.push_back(at - file.begin());
  ASSERT_EQ(clusters.size(), 8u);

  // The events the held reads wait for: closed after the graph has gone, and set before it goes
  // (a failed check must not leave the worker waiting).
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE third = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct CloseAtEnd {
    HANDLE a, b;
    ~CloseAtEnd() {
      CloseHandle(a);
      CloseHandle(b);
    }
  } closeAtEnd{second, third};
  ComPtr<IBaseFilter> filter = CreateSplitter();
  ComPtr<CMemoryAsyncReader> reader = MemoryReader(file);
  StandardGraph graph;
  struct SetAtEnd {
    HANDLE a, b;
    ~SetAtEnd() {
      SetEvent(a);
      SetEvent(b);
    }
  } setAtEnd{second, third};
  ASSERT_EQ(BuildStandardGraph(reader, filter, &graph), S_OK);
  ASSERT_EQ(graph.renderers.size(), 1u);
  // What the open leaves for later (the measured duration) is read before the source slows.
  LONGLONG duration = 0;
  ASSERT_EQ(graph.graph->GetDuration(&duration), S_OK);
  reader->HoldReadsFrom(clusters[1], second);
  Watchdog watchdog("slow source", kWatchdogLimit);
  // S_FALSE: the renderer completes its pause with the first sample.
  ASSERT_TRUE(SUCCEEDED(graph.graph->Run()));
  ASSERT_TRUE(graph.Renderer(0).WaitForSamples(1, kWaitMs));
  // The pin has nothing left and waits; the second Cluster comes, then the source stalls.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reader->HoldReadsFrom(clusters[2], third);
  SetEvent(second);
  // The first Cluster's second frame and the second Cluster's first.
  EXPECT_TRUE(graph.Renderer(0).WaitForSamples(3, 5000)) << "the second Cluster waited for the source";
  SetEvent(third);
  EXPECT_TRUE(graph.Renderer(0).WaitForEndOfStream(kWaitMs));
  EXPECT_EQ(graph.Renderer(0).Samples().size(), 16u);
  graph.graph->Stop();
}

}  // namespace
}  // namespace vexa::test
