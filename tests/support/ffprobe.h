// ffprobe as an independent oracle: what it reports of a file's streams and packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::test {

struct ProbeStream {
  int index = 0;
  std::string codecType;  // "video", "audio", "subtitle"
  std::string codecName;
  std::string timeBase;  // "1/1000"
  std::string profile;   // as ffprobe names it ("Main"), when it does
  int level = -1;        // -1 when ffprobe gives none
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  int nalLengthSize = 0;  // AVC in length-prefixed form
  std::vector<uint8_t> extradata;
};
// Every stream of the file; empty when ffprobe is missing or fails.
std::vector<ProbeStream> ProbeStreams(const std::string& path);

struct ProbePacket {
  int stream = 0;
  int64_t pts = -1;  // in the stream's time base; -1 when ffprobe gives none
  int64_t pos = -1;  // byte position of the frame in the file
  bool key = false;
  int64_t size = 0;
  std::string md5;             // 32 lower-case hex digits
  std::vector<uint8_t> data;  // only when asked for
};
// Every packet in file order, with data the packets' bytes as well; empty when ffprobe is
// missing or fails.
std::vector<ProbePacket> ProbePackets(const std::string& path, bool withData = false);

// The file's duration as ffprobe reports its format (seconds, to the microsecond); nullopt when
// ffprobe is missing, fails or gives none.
std::optional<double> ProbeDuration(const std::string& path);

}  // namespace vexa::test
