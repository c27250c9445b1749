// A real file played from start to end through the reader, checked against ffprobe: each
// consumer's frames, their sizes, bytes and times must be the packets ffprobe reads from the
// same file, stream by stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "demux/reader.h"
#include "support/mkvinfo_tree.h"
#include "support/process.h"
#include "support/reader_fakes.h"
#include "support/reader_files.h"

namespace vexa::test {
namespace {

// One packet in a form both sides can be reduced to; the defaulted equality lets whole vectors be
// compared, with time, size and checksum all having to match.
struct Packet {
  int64_t pts;  // ms
  uint64_t size;
  uint32_t adler32;
  bool operator==(const Packet&) const = default;
};

// gtest prints mismatching packets through this; the stream goes back to decimal so that the next
// packet's pts and size don't come out in hex.
std::ostream& operator<<(std::ostream& out, const Packet& p) {
  return out << "{pts " << p.pts << ", size " << p.size << ", adler32 " << std::hex << p.adler32 << std::dec
             << "}";
}

// ffprobe's packets of each stream, in file order.
std::vector<std::vector<Packet>> ProbePackets(const std::string& path) {
  std::vector<std::vector<Packet>> streams;
  const std::optional<std::string> out = RunCommand(
      "ffprobe -v error -show_packets -show_data_hash adler32 "
      "-show_entries packet=stream_index,pts,size,data_hash -of csv=p=0 '" +
      path + "'");
  // A failed command gives no streams, which the caller's check for two streams turns into a test
  // failure.
  if (!out) return streams;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned stream = 0;
    long long pts = 0;
    unsigned long long size = 0;
    unsigned hash = 0;
    // A line counts only if all four fields parse: a pts of N/A, for instance, stops the scan
    // after the stream index, and the line is skipped.
    if (std::sscanf(line.c_str(), "%u,%lld,%llu,adler32:%x", &stream, &pts, &size, &hash) != 4) continue;
    if (streams.size() <= stream) streams.resize(stream + 1);
    streams[stream].push_back(Packet{pts, size, hash});
  }
  return streams;
}

// Small Clusters read whole, with and without Cues, and a Cluster too large to read whole
// whose frames are larger than the windows its walk reads (each begun in one).
TEST(ReaderRealFile, AFullRunDeliversWhatFfprobeReads) {
  struct Case {
    const char* name;
    const std::string* path;
    size_t minClusters;
  };
  for (const Case& test : {Case{"with cues", RealAvFile(true), 31}, Case{"without cues", RealAvFile(false), 31},
                           Case{"large frames in a large Cluster", RealLargeFrameFile(), 1}}) {
    SCOPED_TRACE(test.name);
    const std::string* path = test.path;
    if (path == nullptr) GTEST_SKIP() << "ffmpeg and mkvmerge are needed to make the files";
    const std::vector<std::vector<Packet>> probed = ProbePackets(*path);
    ASSERT_EQ(probed.size(), 2u);

    Watchdog watchdog("a full run of a real file", kWatchdogLimit);
    std::vector<ConsumerOptions> consumers(2);
    for (uint16_t track : {1, 2}) {
      consumers[track - 1].track = track;
      consumers[track - 1].readFrames = true;
    }
    ReaderRig rig(*path, consumers);
    ASSERT_TRUE(rig.Opened());
    EXPECT_GT(rig.Reader().File().SegmentRecord().tracks.size(), 0u);
    rig.Play();
    ASSERT_TRUE(rig.WaitForEnd());

    const uint64_t msPerTick = rig.Reader().File().TimecodeScale() / 1000000;
    ASSERT_EQ(msPerTick, 1u);
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const std::vector<ReceivedSegment> received = rig.Pin(i).Received();
      ASSERT_EQ(received.size(), 1u);
      EXPECT_GE(received[0].clusters.size(), test.minClusters);
      std::vector<Packet> delivered;
      for (const ReceivedFrame& frame : received[0].frames) {
        delivered.push_back(Packet{frame.clusterTimecode + frame.frame.relativeTimecode,
                                   frame.frame.frameSize, frame.adler32});
      }
      EXPECT_EQ(delivered, probed[i]);
    }
    rig.Stop();
  }
}

}  // namespace
}  // namespace vexa::test
