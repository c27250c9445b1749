// The recording renderer on its own, fed samples by hand: what it records of each sample, how
// it answers in each state (stopped, paused, flushing, after the end of the stream), holding
// samples, the touch-only mode, and the MD5 it fingerprints the bytes with.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "host/md5.h"
#include "host/test_graph_fixture.h"

namespace vexa::test {
namespace {

TEST(GraphRenderer, Md5OfTheReferenceMessages) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [message, digest] : vectors) {
    SCOPED_TRACE(message);
    EXPECT_EQ(Md5::HexOf(message.data(), message.size()), digest);
    // The same in uneven pieces.
    Md5 md5;
    for (size_t at = 0, step = 1; at < message.size(); at += step, step = step * 2 + 1)
      md5.Update(message.data() + at, std::min(step, message.size() - at));
    EXPECT_EQ(Md5::Hex(md5.Final()), digest);
  }
  // Lengths around the padding boundary differ from each other.
  const std::string bytes(130, 'x');
  EXPECT_NE(Md5::HexOf(bytes.data(), 55), Md5::HexOf(bytes.data(), 56));
  EXPECT_NE(Md5::HexOf(bytes.data(), 63), Md5::HexOf(bytes.data(), 64));
}

// A renderer connected to a numbered source pin, fed from the agreed allocator by the test.
class GraphRendererHandFed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(source->Pin(0)->Connect(renderer->InputPin(), nullptr), S_OK);
    allocator = renderer->NotifiedAllocator();
    ASSERT_NE(allocator, nullptr);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(renderer->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    memInput.Attach(input);
  }
  void TearDown() override {
    renderer->Stop();
    if (allocator != nullptr) allocator->Decommit();
    // Connected pins hold each other's filters: without a graph to do it, break the cycle here.
    renderer->InputPin()->Disconnect();
    source->Pin(0)->Disconnect();
  }

  // A sample holding `length` bytes of value `fill`.
  ComPtr<IMediaSample> Sample(LONG length, BYTE fill = 0x5A) {
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    if (sample == nullptr) return nullptr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memset(data, fill, static_cast<size_t>(sample->GetSize()));
    sample->SetActualDataLength(length);
    return sample;
  }

  ComPtr<NumberedSource> source = NumberedSource::Create();
  ComPtr<RecordingRenderer> renderer = RecordingRenderer::Create();
  ComPtr<IMemAllocator> allocator;
  ComPtr<IMemInputPin> memInput;
};

TEST_F(GraphRendererHandFed, RecordsTimesFlagsLengthAndBytesOfEachSample) {
  ASSERT_EQ(renderer->Pause(), S_FALSE);
  EXPECT_EQ(renderer->InputPin()->NewSegment(100, 900, 1.5), S_OK);

  ComPtr<IMediaSample> timed = Sample(10, 0x11);
  REFERENCE_TIME start = 100;
  REFERENCE_TIME stop = 200;
  timed->SetTime(&start, &stop);
  timed->SetSyncPoint(TRUE);
  timed->SetDiscontinuity(TRUE);
  CMediaType newType = renderer->ConnectionType();
  timed->SetMediaType(&newType);
  ComPtr<IMediaSample> startOnly = Sample(3, 0x22);
  startOnly->SetTime(&stop, nullptr);
  startOnly->SetPreroll(TRUE);
  ComPtr<IMediaSample> untimed = Sample(0);
  EXPECT_EQ(memInput->Receive(timed), S_OK);
  EXPECT_EQ(memInput->Receive(startOnly), S_OK);
  EXPECT_EQ(memInput->Receive(untimed), S_OK);
  EXPECT_EQ(memInput->ReceiveCanBlock(), S_FALSE);

  const std::vector<RenderEvent> events = renderer->Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, RenderEventKind::NewSegment);
  EXPECT_EQ(events[0].segmentStart, 100);
  EXPECT_EQ(events[0].segmentStop, 900);
  EXPECT_EQ(events[0].rate, 1.5);

  const std::vector<RenderedSample> samples = renderer->Samples();
  ASSERT_EQ(samples.size(), 3u);
  const std::vector<BYTE> ten(10, 0x11);
  const std::vector<BYTE> three(3, 0x22);
  EXPECT_TRUE(samples[0].timeValid && samples[0].stopValid);
  EXPECT_EQ(samples[0].start, 100);
  EXPECT_EQ(samples[0].stop, 200);
  EXPECT_TRUE(samples[0].syncPoint && samples[0].discontinuity && samples[0].typeChanged);
  EXPECT_FALSE(samples[0].preroll);
  EXPECT_EQ(samples[0].length, 10);
  EXPECT_EQ(samples[0].md5, Md5::HexOf(ten.data(), ten.size()));
  EXPECT_EQ(samples[0].state, State_Paused);

  EXPECT_TRUE(samples[1].timeValid);
  EXPECT_FALSE(samples[1].stopValid);
  EXPECT_EQ(samples[1].start, 200);
  EXPECT_TRUE(samples[1].preroll);
  EXPECT_FALSE(samples[1].syncPoint || samples[1].discontinuity || samples[1].typeChanged);
  EXPECT_EQ(samples[1].md5, Md5::HexOf(three.data(), three.size()));

  EXPECT_FALSE(samples[2].timeValid || samples[2].stopValid);
  EXPECT_EQ(samples[2].length, 0);
  EXPECT_EQ(samples[2].md5, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(renderer->Counts().bytes, 13u);
}

TEST_F(GraphRendererHandFed, AnswersEachStateAsARendererDoes) {
  FILTER_STATE state = State_Running;
  // Stopped: samples are refused; an unconnected or stopped renderer is never intermediate.
  EXPECT_EQ(memInput->Receive(Sample(4)), VFW_E_WRONG_STATE);
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // Paused: intermediate until the first sample.
  EXPECT_EQ(renderer->Pause(), S_FALSE);
  EXPECT_EQ(renderer->GetState(10, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(memInput->Receive(Sample(4)), S_OK);
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  EXPECT_EQ(renderer->Pause(), S_OK);

  // Flushing: refused with S_FALSE, and the pause waits for new data afterwards.
  EXPECT_EQ(renderer->InputPin()->BeginFlush(), S_OK);
  EXPECT_EQ(memInput->Receive(Sample(4)), S_FALSE);
  EXPECT_EQ(renderer->InputPin()->EndOfStream(), S_OK);  // swallowed by the flush
  EXPECT_EQ(renderer->InputPin()->EndFlush(), S_OK);
  EXPECT_EQ(renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);

  // The end of the stream completes the pause; later samples are refused.
  EXPECT_EQ(renderer->InputPin()->EndOfStream(), S_OK);
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  EXPECT_EQ(memInput->Receive(Sample(4)), VFW_E_SAMPLE_REJECTED_EOS);
  IMediaSample* batch[2] = {};
  ComPtr<IMediaSample> a = Sample(1);
  ComPtr<IMediaSample> b = Sample(1);
  batch[0] = a;
  batch[1] = b;
  LONG processed = -1;
  EXPECT_EQ(memInput->ReceiveMultiple(batch, 2, &processed), VFW_E_SAMPLE_REJECTED_EOS);
  EXPECT_EQ(processed, 0);

  // A stop forgets the end of the stream; the next pause takes samples again.
  EXPECT_EQ(renderer->Stop(), S_OK);
  EXPECT_EQ(renderer->Pause(), S_FALSE);
  EXPECT_EQ(memInput->ReceiveMultiple(batch, 2, &processed), S_OK);
  EXPECT_EQ(processed, 2);

  const RenderCounts counts = renderer->Counts();
  EXPECT_EQ(counts.samples, 3u);
  EXPECT_EQ(counts.refusedStopped, 1u);
  EXPECT_EQ(counts.refusedFlushing, 1u);
  EXPECT_EQ(counts.refusedAfterEnd, 2u);
  EXPECT_EQ(counts.endOfStreams, 1u);
  EXPECT_EQ(Kinds(renderer->Events()),
            (std::vector<RenderEventKind>{RenderEventKind::Sample, RenderEventKind::BeginFlush,
                                          RenderEventKind::EndFlush, RenderEventKind::EndOfStream,
                                          RenderEventKind::Sample, RenderEventKind::Sample}));
}

TEST_F(GraphRendererHandFed, HeldSamplesKeepTheirBuffersUntilReleasedFlushedOrStopped) {
  auto* base = static_cast<CBaseAllocator*>(allocator.Get());
  const LONG buffers = base->FreeCount();
  renderer->SetHoldCount(2);
  ASSERT_EQ(renderer->Pause(), S_FALSE);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(memInput->Receive(Sample(4)), S_OK);
  EXPECT_EQ(renderer->HeldCount(), 2u);
  EXPECT_EQ(base->FreeCount(), buffers - 2);
  renderer->ReleaseHeld();
  EXPECT_EQ(base->FreeCount(), buffers);

  for (int i = 0; i < 2; ++i) EXPECT_EQ(memInput->Receive(Sample(4)), S_OK);
  EXPECT_EQ(base->FreeCount(), buffers - 2);
  renderer->InputPin()->BeginFlush();
  EXPECT_EQ(base->FreeCount(), buffers);
  renderer->InputPin()->EndFlush();

  for (int i = 0; i < 2; ++i) EXPECT_EQ(memInput->Receive(Sample(4)), S_OK);
  renderer->Stop();
  EXPECT_EQ(base->FreeCount(), buffers);
}

// Touch reads every byte (in words, with the odd bytes at the end), Null reads none; both
// keep counts only.
TEST_F(GraphRendererHandFed, TouchAndNullModesCountButRecordNothing) {
  for (const RenderMode mode : {RenderMode::Touch, RenderMode::Null}) {
    SCOPED_TRACE(mode == RenderMode::Touch ? "touch" : "null");
    renderer->Stop();
    ASSERT_EQ(allocator->Commit(), S_OK);
    renderer->ClearLog();
    renderer->SetMode(mode);
    ASSERT_EQ(renderer->Pause(), S_FALSE);
    EXPECT_EQ(memInput->Receive(Sample(100, 2)), S_OK);
    EXPECT_EQ(memInput->Receive(Sample(250, 255)), S_OK);
    EXPECT_EQ(memInput->Receive(Sample(7, 3)), S_OK);
    renderer->InputPin()->EndOfStream();
    const RenderCounts counts = renderer->Counts();
    EXPECT_EQ(counts.samples, 3u);
    EXPECT_EQ(counts.bytes, 357u);
    EXPECT_EQ(counts.touchSum, mode == RenderMode::Touch ? 100u * 2 + 250u * 255 + 7u * 3 : 0u);
    EXPECT_EQ(counts.endOfStreams, 1u);
    EXPECT_TRUE(renderer->Events().empty());
    EXPECT_TRUE(renderer->WaitForEndOfStream(0));
  }
}

// The counting modes count most samples without the renderer's lock: a wait for a count
// still ends with the sample that reaches it, and a flush, a stop or an end of stream still
// refuses what comes after it.
TEST_F(GraphRendererHandFed, CountingModesWakeWaitsAndRefuseAfterAFlushOrTheEnd) {
  renderer->SetMode(RenderMode::Null);
  ASSERT_EQ(renderer->Pause(), S_FALSE);
  std::thread feeder([&] {
    for (int i = 0; i < 5; ++i) {
      Sleep(2);
      memInput->Receive(Sample(4));
    }
  });
  EXPECT_TRUE(renderer->WaitForSamples(5, kWaitMs));
  feeder.join();

  renderer->InputPin()->BeginFlush();
  EXPECT_EQ(memInput->Receive(Sample(4)), S_FALSE);
  renderer->InputPin()->EndFlush();
  EXPECT_EQ(memInput->Receive(Sample(4)), S_OK);
  EXPECT_EQ(memInput->Receive(Sample(6)), S_OK);
  renderer->InputPin()->EndOfStream();
  EXPECT_EQ(memInput->Receive(Sample(4)), VFW_E_SAMPLE_REJECTED_EOS);
  renderer->Stop();
  EXPECT_EQ(memInput->Receive(Sample(4)), VFW_E_WRONG_STATE);

  const RenderCounts counts = renderer->Counts();
  EXPECT_EQ(counts.samples, 7u);
  EXPECT_EQ(counts.bytes, 30u);
  EXPECT_EQ(counts.refusedFlushing, 1u);
  EXPECT_EQ(counts.refusedAfterEnd, 1u);
  EXPECT_EQ(counts.refusedStopped, 1u);
}

TEST_F(GraphRendererHandFed, WaitsEndWithTheConditionOrTheTimeout) {
  ASSERT_EQ(renderer->Pause(), S_FALSE);
  EXPECT_FALSE(renderer->WaitForSamples(1, 10));
  std::thread feeder([&] {
    Sleep(5);
    memInput->Receive(Sample(4));
    memInput->Receive(Sample(4));
    renderer->InputPin()->EndOfStream();
  });
  EXPECT_TRUE(renderer->WaitForSamples(2, kWaitMs));
  EXPECT_TRUE(renderer->WaitForEndOfStream(kWaitMs));
  feeder.join();
  EXPECT_TRUE(renderer->WaitFor([](const RenderLog& log) { return log.events.size() == 3; }, 0));
}

}  // namespace
}  // namespace vexa::test
