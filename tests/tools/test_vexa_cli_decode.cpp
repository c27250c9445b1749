// vexa decode: each pin's frames as the tool reports them, against ffmpeg's framemd5 of the same
// stream; the text lines; a pin whose media type no decoder takes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/process.h"
#include "test_vexa_cli.h"

using namespace vexa::test;
using namespace vexa::test::cli;

namespace {

bool HaveFfmpeg() { return HaveProgram("ffmpeg"); }

// ffmpeg's MD5 of each frame of stream N, packed by encoder.
std::vector<std::string> FfmpegMd5s(const std::string& path, int stream, bool video,
                                    const std::string& encoder) {
  const std::string codec = video ? "-c:v " + encoder + " -fps_mode passthrough" : "-c:a " + encoder;
  const std::optional<std::string> text =
      RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -map 0:" + std::to_string(stream) +
                 " " + codec + " -f framemd5 - 2>/dev/null");
  std::vector<std::string> md5s;
  if (!text) return md5s;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(' ') + 1));
  }
  return md5s;
}

}  // namespace

TEST(VexaCli, DecodeGivesFfmpegsFramesForEveryPin) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = AvFile();  // MJPEG, AC-3, FLAC
  const Result r = RunVexa({"decode", "--json", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  std::vector<Json> pins;
  std::map<int64_t, std::vector<std::string>> frames;
  for (const Json& line : ParseJsonLines(r.out)) {
    if (line.Has("codec")) {
      pins.push_back(line);
    } else {
      EXPECT_TRUE(line["time"].IsInteger());
      frames[line["pin"].Int()].push_back(line["md5"].String());
    }
  }
  ASSERT_EQ(pins.size(), 3u);
  const char* const codecs[] = {"mjpeg", "ac3", "flac"};
  for (size_t i = 0; i < pins.size(); ++i) {
    SCOPED_TRACE(codecs[i]);
    const Json& pin = pins[i];
    EXPECT_EQ(pin["pin"].Int(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(pin["codec"].String(), codecs[i]);
    EXPECT_EQ(pin["errors"].Int(), 0);
    EXPECT_TRUE(pin["failure"].IsNull());
    EXPECT_EQ(pin["frames"].Int(), static_cast<int64_t>(frames[pin["pin"].Int()].size()));
    EXPECT_EQ(frames[pin["pin"].Int()],
              FfmpegMd5s(path, static_cast<int>(i), i == 0, pin["encoder"].String()));
  }

  // In text, one line per pin; after --start 1 each pin decodes about half as many frames.
  const Result text = RunVexa({"decode", "--start", "1", path});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(Contains(lines[0], "pin 1 V_MJPEG: mjpeg")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "pin 2 A_AC3: ac3 fltp")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], ", 0 errors")) << lines[2];
  const Result later = RunVexa({"decode", "--json", "--start", "1", "--pin", "1", path});
  ASSERT_EQ(later.exitCode, 0) << later.err;
  const std::vector<Json> laterLines = ParseJsonLines(later.out);
  ASSERT_FALSE(laterLines.empty());
  EXPECT_EQ(laterLines[0]["pin"].Int(), 1);
  const int64_t laterFrames = laterLines[0]["frames"].Int();
  EXPECT_GT(laterFrames, 0);
  EXPECT_LT(laterFrames, static_cast<int64_t>(frames[1].size()));
}

TEST(VexaCli, DecodeNamesWhyAPinIsNotDecoded) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // G.726 goes into Matroska as A_MS/ACM with a wave format tag no decoder here takes; the PCM
  // beside it still decodes.
  const std::string path = MakeFile("pcm_g726.mkv",
                                    "-f lavfi -i sine=sample_rate=48000:duration=1 -f lavfi -i "
                                    "sine=sample_rate=8000:duration=1 -map 0 -map 1 -c:a:0 pcm_s16le "
                                    "-c:a:1 adpcm_g726");
  const Result r = RunVexa({"decode", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "pin 2 (A_MS/ACM) is not decoded: a wave format tag no decoder here knows"))
      << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "pin 1 A_PCM/INT/LIT: pcm_s16le s16, 47 frames, 0 errors, 47 packets");
  EXPECT_EQ(lines[1], "pin 2 A_MS/ACM: not decoded");

  // With only that pin, nothing can be decoded: an error line and status 2.
  const Result alone = RunVexa({"decode", "--pin", "2", path});
  EXPECT_EQ(alone.exitCode, 2);
  EXPECT_TRUE(Contains(alone.err, "no output pin could be connected")) << alone.err;
}
