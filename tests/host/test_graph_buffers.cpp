// Allocators and buffers between a CSourceStream and a renderer: which allocator is agreed and
// with what properties, VFW_E_TIMEOUT from GetDeliveryBuffer with AM_GBF_NOWAIT while the
// renderer holds every buffer, and stopping while the source thread waits for a buffer.
#include <gtest/gtest.h>

#include "host/test_graph_fixture.h"

namespace vexa::test {
namespace {

CBaseAllocator* AsBaseAllocator(IMemAllocator* allocator) { return static_cast<CBaseAllocator*>(allocator); }

TEST(GraphBuffers, TheSourceUsesTheRenderersAllocatorWithItsRequirements) {
  NumberedSourceConfig config;
  NumberedGraph g(config, [](RecordingRenderer& renderer) {
    ALLOCATOR_PROPERTIES requirements{};
    requirements.cbAlign = 16;
    requirements.cbPrefix = 8;
    renderer.SetAllocatorRequirements(requirements);
  });
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMemAllocator> notified = g.Renderer().NotifiedAllocator();
  ASSERT_NE(notified, nullptr);
  EXPECT_EQ(notified.Get(), g.Renderer().OwnAllocator().Get());
  EXPECT_FALSE(g.Renderer().NotifiedReadOnly());

  const ALLOCATOR_PROPERTIES granted = g.Stream().Granted();
  EXPECT_EQ(granted.cBuffers, config.buffers);
  EXPECT_GE(granted.cbBuffer, config.frameSize);
  EXPECT_EQ(granted.cbAlign, 16);
  EXPECT_EQ(granted.cbPrefix, 8);
  // Prefix and data fill whole alignment units.
  EXPECT_EQ((granted.cbBuffer + granted.cbPrefix) % 16, 0);

  ASSERT_EQ(RunToCompletion(&g.Graph(), kWaitMs), S_OK);
  ExpectFrames(g.Renderer().Samples(), 0, 0, config);
}

TEST(GraphBuffers, WithoutAnAllocatorFromTheRendererTheSourceBringsItsOwn) {
  NumberedSourceConfig config;
  NumberedGraph g(config, [](RecordingRenderer& renderer) { renderer.SetOfferAllocator(false); });
  ASSERT_EQ(g.connected, S_OK);
  ComPtr<IMemAllocator> notified = g.Renderer().NotifiedAllocator();
  ASSERT_NE(notified, nullptr);
  EXPECT_NE(notified.Get(), g.Renderer().OwnAllocator().Get());
  EXPECT_EQ(g.Stream().Granted().cBuffers, config.buffers);

  ASSERT_EQ(RunToCompletion(&g.Graph(), kWaitMs), S_OK);
  ExpectFrames(g.Renderer().Samples(), 0, 0, config);
  EXPECT_EQ(g.Renderer().Counts().samples, static_cast<uint64_t>(config.frameCount));
}

TEST(GraphBuffers, NoWaitGivesTimeoutWhileTheRendererHoldsEveryBuffer) {
  NumberedSourceConfig config;
  config.frameCount = 30;
  config.noWait = true;
  NumberedGraph g(config, [](RecordingRenderer& renderer) { renderer.SetHoldCount(1000); });
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
  ASSERT_TRUE(WaitUntil([&] { return g.Stream().Timeouts() > 0; }, kWaitMs));
  EXPECT_EQ(g.Renderer().HeldCount(), static_cast<size_t>(config.buffers));
  EXPECT_EQ(g.Renderer().Counts().samples, static_cast<uint64_t>(config.buffers));
  EXPECT_EQ(AsBaseAllocator(g.Renderer().OwnAllocator())->FreeCount(), 0);

  // Letting the buffers go lets the stream finish, every frame in order.
  g.Renderer().SetHoldCount(0);
  g.Renderer().ReleaseHeld();
  LONG code = 0;
  ASSERT_EQ(g.Graph().WaitForCompletion(kWaitMs, &code), S_OK);
  ExpectFrames(g.Renderer().Samples(), 0, 0, config);
  EXPECT_EQ(g.Renderer().Counts().samples, 30u);
}

TEST(GraphBuffers, GetDeliveryBufferTimesOutOnlyWhenAskedNotToWait) {
  // Blocking mode: the source thread itself waits in GetBuffer once every buffer is held.
  NumberedSourceConfig config;
  config.frameCount = -1;
  NumberedGraph g(config, [](RecordingRenderer& renderer) { renderer.SetHoldCount(1000); });
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Pause()));
  CBaseAllocator* allocator = AsBaseAllocator(g.Renderer().OwnAllocator());
  ASSERT_TRUE(WaitUntil([&] { return allocator->WaitingCount() == 1; }, kWaitMs));

  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(g.Stream().CBaseOutputPin::GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT),
            VFW_E_TIMEOUT);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(g.Stream().CBaseOutputPin::GetDeliveryBuffer(nullptr, nullptr, nullptr, AM_GBF_NOWAIT),
            E_POINTER);

  // The buffers back: the waiting thread takes them, and the renderer holds them again.
  g.Renderer().SetHoldCount(static_cast<size_t>(config.buffers));
  const uint64_t before = g.Renderer().Counts().samples;
  g.Renderer().ReleaseHeld();
  ASSERT_TRUE(g.Renderer().WaitForSamples(before + static_cast<uint64_t>(config.buffers), kWaitMs));
  EXPECT_EQ(g.Renderer().HeldCount(), static_cast<size_t>(config.buffers));
}

TEST(GraphBuffers, StoppingWhileTheSourceWaitsForABufferDoesNotDeadlock) {
  NumberedSourceConfig config;
  config.frameCount = 12;
  NumberedGraph g(config, [](RecordingRenderer& renderer) { renderer.SetHoldCount(1000); });
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
  CBaseAllocator* allocator = AsBaseAllocator(g.Renderer().OwnAllocator());
  ASSERT_TRUE(WaitUntil([&] { return allocator->WaitingCount() == 1; }, kWaitMs));
  {
    Watchdog watchdog("graph Stop with the source thread in GetBuffer", kWatchdogLimit);
    EXPECT_EQ(g.Graph().Stop(), S_OK);
  }
  EXPECT_FALSE(g.Stream().ThreadExists());
  EXPECT_EQ(g.Renderer().HeldCount(), 0u);
  EXPECT_EQ(allocator->FreeCount(), config.buffers);

  // The same buffers serve the next run, from the start.
  g.Renderer().SetHoldCount(0);
  g.Renderer().ClearLog();
  ASSERT_EQ(RunToCompletion(&g.Graph(), kWaitMs), S_OK);
  ExpectFrames(g.Renderer().Samples(), 0, 0, config);
  EXPECT_EQ(g.Renderer().Counts().samples, 12u);
}

TEST(GraphBuffers, StoppingTheSourceAloneWakesItsBufferWait) {
  // The renderer keeps its samples through the source's stop: only the decommit of the
  // allocator can wake the waiting thread.
  NumberedSourceConfig config;
  config.frameCount = -1;
  NumberedGraph g(config, [](RecordingRenderer& renderer) { renderer.SetHoldCount(1000); });
  ASSERT_EQ(g.connected, S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Graph().Run()));
  CBaseAllocator* allocator = AsBaseAllocator(g.Renderer().OwnAllocator());
  ASSERT_TRUE(WaitUntil([&] { return allocator->WaitingCount() == 1; }, kWaitMs));
  {
    Watchdog watchdog("source Stop with its thread in GetBuffer", kWatchdogLimit);
    EXPECT_EQ(g.source->Stop(), S_OK);
  }
  EXPECT_FALSE(g.Stream().ThreadExists());
  EXPECT_EQ(allocator->WaitingCount(), 0);
  EXPECT_EQ(g.Renderer().HeldCount(), static_cast<size_t>(config.buffers));

  // A decommitted allocator hands out nothing; the samples still out come back when released.
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  g.Renderer().ReleaseHeld();
  EXPECT_EQ(allocator->FreeCount(), config.buffers);
  EXPECT_EQ(g.Graph().Stop(), S_OK);
}

}  // namespace
}  // namespace vexa::test
