// vexa decode: each pin's frames as the tool reports them, against ffmpeg's framemd5 of the same
// stream; the text lines; a pin whose media type no decoder takes.
#include <gtest/gtest.h>

#include <map>
#include <regex>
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
  const Result r = RunVexa({"decode", "--json", "--select", "all", path});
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

  // In text, a line per pin and its MD5 line; after --start 1 each pin decodes about half as
  // many frames.
  const Result text = RunVexa({"decode", "--start", "1", "--select", "all", path});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(Contains(lines[0], "pin 1 V_MJPEG: mjpeg")) << lines[0];
  EXPECT_TRUE(Contains(lines[2], "pin 2 A_AC3: ac3 fltp")) << lines[2];
  EXPECT_TRUE(Contains(lines[4], ", 0 errors")) << lines[4];
  const Result later = RunVexa({"decode", "--json", "--start", "1", "--pin", "1", path});
  ASSERT_EQ(later.exitCode, 0) << later.err;
  const std::vector<Json> laterLines = ParseJsonLines(later.out);
  ASSERT_FALSE(laterLines.empty());
  EXPECT_EQ(laterLines[0]["pin"].Int(), 1);
  const int64_t laterFrames = laterLines[0]["frames"].Int();
  EXPECT_GT(laterFrames, 0);
  EXPECT_LT(laterFrames, static_cast<int64_t>(frames[1].size()));
}

// The MD5 line of each pin is what the help's ffmpeg recipe gives, run as written with the
// stream and encoder that line names.
TEST(VexaCli, DecodeMd5sAreWhatTheHelpsRecipeGives) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = AvFile();  // MJPEG, AC-3, FLAC
  const Result help = RunVexa({"decode", "--help"});
  const std::string usage = help.out;
  // The recipes, their continuation lines joined.
  const auto recipe = [&usage](const std::string& kind) {
    const size_t at = usage.find("  " + kind + ": ffmpeg ");
    EXPECT_NE(at, std::string::npos) << usage;
    if (at == std::string::npos) return std::string();
    std::string text = usage.substr(at + kind.size() + 4, usage.find('\n', at) - at - kind.size() - 4);
    const size_t next = usage.find('\n', at) + 1;
    if (usage.compare(next, 10, std::string(10, ' ')) == 0) {
      std::string more = usage.substr(next, usage.find('\n', next) - next);
      text += " " + more.substr(more.find_first_not_of(' '));
    }
    return text;
  };
  const std::string video = recipe("video");
  const std::string audio = recipe("audio");
  const Result r = RunVexa({"decode", "--select", "all", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::regex md5Line("  md5 ([0-9a-f]{32}) \\(([a-z0-9_]+), stream 0:([0-9]+)\\)");
  int checked = 0;
  for (const std::string& line : Lines(r.out)) {
    std::smatch m;
    if (!std::regex_match(line, m, md5Line)) continue;
    std::string command = m[2] == "rawvideo" ? video : audio;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"FILE", ShellQuote(path)}, {"0:M", "0:" + m[3].str()}, {"ENCODER", m[2].str()}}) {
      const size_t at = command.find(from);
      if (from == "ENCODER" && m[2] == "rawvideo") continue;
      ASSERT_NE(at, std::string::npos) << from << " in " << command;
      command.replace(at, from.size(), to);
    }
    const std::optional<std::string> out = RunCommand(command + " 2>/dev/null");
    ASSERT_TRUE(out.has_value()) << command;
    EXPECT_TRUE(Contains(*out, "MD5=" + m[1].str())) << command << ": " << *out;
    ++checked;
  }
  EXPECT_EQ(checked, 3) << r.out;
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
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "pin 1 A_PCM/INT/LIT: pcm_s16le s16, 47 frames, 0 errors, 47 packets");
  EXPECT_EQ(lines[1].rfind("  md5 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "pin 2 A_MS/ACM: not decoded");

  // With only that pin, nothing can be decoded: an error line and status 2.
  const Result alone = RunVexa({"decode", "--pin", "2", path});
  EXPECT_EQ(alone.exitCode, 2);
  EXPECT_TRUE(Contains(alone.err, "no output pin could be connected")) << alone.err;
}
