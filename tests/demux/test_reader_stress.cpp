// The reader under load: many consumers releasing thousands of clusters at the same moments,
// and runs, seeks and stops at random moments on real files, from two control threads. After
// every run each consumer must have had each cluster's frames once and in order, and the pool
// must hold its ten records again; a deadlock trips the watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demux/reader.h"
#include "support/reader_fakes.h"
#include "support/reader_files.h"
#include "support/temp_file.h"

namespace vexa::test {
namespace {

void ExpectEverySegmentSound(ReaderRig& rig, const std::vector<uint16_t>& tracks,
                             const std::vector<FileCluster>& clusters) {
  for (size_t i = 0; i < tracks.size(); ++i) {
    for (const ReceivedSegment& segment : rig.Pin(i).Received()) {
      EXPECT_EQ(CheckSegment(segment, tracks[i], clusters), "");
    }
  }
}

TEST(ReaderStress, EveryClusterIsReleasedExactlyOnceByManyConsumers) {
  // Four consumers of about the same speed finish the same clusters at the same moments. A
  // cluster that two of them both leave to the other never comes back, and the pool runs dry
  // within a few hundred clusters; so every run must reach its end with all ten records home.
  constexpr int kClusters = 3000;
  const Bytes bytes = MakeReaderFile(RegularSpec(kClusters, 4, 20, 25));
  const std::vector<FileCluster> clusters = WalkClusters(bytes);
  ASSERT_EQ(clusters.size(), static_cast<size_t>(kClusters));
  std::vector<ConsumerOptions> consumers;
  for (uint16_t track = 1; track <= 4; ++track) {
    ConsumerOptions options;
    options.track = track;
    options.maxFrameDelay = std::chrono::microseconds(track % 2 == 0 ? 3 : 0);
    options.seed = track;
    consumers.push_back(options);
  }
  ReaderRig rig(bytes, consumers);
  ASSERT_TRUE(rig.Opened());
  CMatroskaReader& reader = rig.Reader();

  Watchdog watchdog("three runs of 3000 clusters to four consumers", kWatchdogLimit);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      rig.Play();
    } else {
      ASSERT_EQ(reader.SeekTo(0, CMatroskaReader::kNoStopTime), S_OK);
    }
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(reader.Pool().FreeCount(), 10u);
    EXPECT_EQ(reader.Pool().FilledCount(), 0u);
    for (size_t i = 0; i < consumers.size(); ++i) {
      const std::vector<ReceivedSegment> received = rig.Pin(i).Received();
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].clusters.size(), static_cast<size_t>(kClusters));
      EXPECT_EQ(received[0].endOfStreams, 1);
    }
    ExpectEverySegmentSound(rig, {1, 2, 3, 4}, clusters);
    for (ConsumerPin* pin : rig.Pins()) pin->ClearReceived();
  }
  rig.Stop();
}

// Runs, seeks and stops at random moments; a second thread seeks at random moments too, also
// while the filter stops and starts.
void RandomTransitions(const std::string& path, int transitions, uint32_t seed) {
  const std::vector<FileCluster> clusters = WalkClusters(ReadFileBytes(path));
  ASSERT_GT(clusters.size(), 20u);
  std::vector<ConsumerOptions> consumers(2);
  consumers[0].track = 1;
  consumers[1].track = 2;
  for (ConsumerOptions& options : consumers) {
    options.maxFrameDelay = std::chrono::microseconds(300);
    options.seed = seed + options.track;
  }
  ReaderRig rig(path, consumers);
  ASSERT_TRUE(rig.Opened());
  CMatroskaReader& reader = rig.Reader();
  const REFERENCE_TIME duration = reader.ComputeDuration();
  ASSERT_GT(duration, 0);

  std::mt19937 random(seed);
  const auto someTime = [duration](std::mt19937& r) {
    // Now and then past the end, where a scan seek finds nothing.
    return static_cast<REFERENCE_TIME>(std::uniform_real_distribution<double>(0.0, 1.1)(r) * duration);
  };
  std::atomic<bool> done{false};
  std::thread seeker([&] {
    std::mt19937 r(seed * 7 + 1);
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(r() % 15));
      reader.SeekTo(someTime(r), CMatroskaReader::kNoStopTime);
    }
  });

  int runs = 0;
  const auto check = [&] {
    SCOPED_TRACE(runs);
    EXPECT_FALSE(reader.ThreadExists());
    EXPECT_EQ(reader.Pool().FreeCount(), 10u);
    EXPECT_EQ(reader.Pool().FilledCount(), 0u);
    ExpectEverySegmentSound(rig, {1, 2}, clusters);
    for (ConsumerPin* pin : rig.Pins()) pin->ClearReceived();
    ++runs;
  };

  rig.Play();
  for (int step = 0; step < transitions && !::testing::Test::HasFailure(); ++step) {
    Watchdog watchdog("transition " + std::to_string(step), kWatchdogLimit);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
    switch (random() % 5) {
      case 0:
      case 1:
        reader.SeekTo(someTime(random), CMatroskaReader::kNoStopTime);
        break;
      case 2:
        rig.Stop();
        check();
        rig.Play();
        break;
      case 3:
        rig.Stop();
        check();
        reader.SeekTo(someTime(random), CMatroskaReader::kNoStopTime);
        rig.Play();
        break;
      default:
        break;  // let it run, perhaps to its end
    }
  }
  done = true;
  seeker.join();
  rig.Stop();
  check();
}

TEST(ReaderStress, RandomRunsSeeksAndStopsOnARealFileWithCues) {
  const std::string* path = RealAvFile(true);
  if (path == nullptr) GTEST_SKIP() << "ffmpeg is needed to make the file";
  RandomTransitions(*path, 300, 11);
}

TEST(ReaderStress, RandomRunsSeeksAndStopsOnARealFileWithoutCues) {
  const std::string* path = RealAvFile(false);
  if (path == nullptr) GTEST_SKIP() << "ffmpeg and mkvmerge are needed to make the file";
  RandomTransitions(*path, 300, 23);
}

}  // namespace
}  // namespace vexa::test
