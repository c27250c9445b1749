// `vexa info` on a real multi-track file against ffprobe: the codecs' common names, frame size,
// aspect and rate, channels and rates, flags, languages and names, the statistics tags, the
// title, tags, attachment and chapters with their ends; the text within 80 columns; and a file
// cut short, which says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/codec_track.h"
#include "support/process.h"
#include "support/temp_file.h"
#include "test_vexa_cli.h"

namespace vexa::test::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests skip instead of failing when this is false. The libx264 encoder is looked for separately
// because an ffmpeg build can lack it; the shell reports grep's status for the pipe, so a missing
// encoder counts as a failed command even though ffmpeg itself ran.
bool HaveMultiTrackTools() {
  return HaveProgram("ffmpeg") && HaveProgram("ffprobe") && HaveProgram("mkvmerge") &&
         test::RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264").has_value();
}

Json Probe(const std::string& path) {
  const std::optional<std::string> out = test::RunCommand(
      "ffprobe -v error -show_streams -show_format -show_chapters -of json " + ShellQuote(path));
  // Thrown, not returned as empty JSON: GoogleTest reports the exception as a failure of the
  // running test, with the path in the message.
  if (!out) throw std::runtime_error("ffprobe failed on " + path);
  return Json::Parse(*out);
}

// ffprobe's "10.032000" seconds in 100 ns.
int64_t ProbeTime(const Json& value) { return std::llround(std::stod(value.String()) * 1e7); }

// ffprobe's "HH:MM:SS.nnnnnnnnn" in 100 ns.
int64_t ProbeClock(const std::string& text) {
  unsigned h = 0, m = 0;
  // Read as a double so that the fraction comes along with the seconds: "00:00:10.032000000" gives
  // s = 10.032 and a result of 100320000. The nine decimals are rounded to the seven that 100 ns
  // can hold.
  double s = 0;
  // A missing tag arrives here as an empty string. The expectation then fails, but the function
  // still goes on and returns 0, so the caller's comparison runs too.
  EXPECT_EQ(std::sscanf(text.c_str(), "%u:%u:%lf", &h, &m, &s), 3) << text;
  return std::llround(((h * 60.0 + m) * 60.0 + s) * 1e7);
}

// An absent "tags" object and an absent name both give the empty string, so a caller cannot tell
// them from a tag that is stored empty.
std::string Tag(const Json& stream, const std::string& name) {
  return stream.Has("tags") && stream["tags"].Has(name) ? stream["tags"][name].String() : std::string();
}

// What `vexa info` calls the codec ffprobe names.
std::string ExpectedCodecName(const Json& stream) {
  const std::string codec = stream["codec_name"].String();
  if (codec == "h264") {
    const int64_t level = stream["level"].Int();
    // The level is ten times its printed value and a zero decimal is dropped: 31 becomes "3.1", 40
    // becomes "4".
    return "H.264 " + stream["profile"].String() + "@L" + std::to_string(level / 10) +
           (level % 10 != 0 ? "." + std::to_string(level % 10) : "");
  }
  if (codec == "aac") return stream["profile"].String() == "LC" ? "AAC LC" : stream["profile"].String();
  if (codec == "eac3") return "E-AC-3";
  if (codec == "opus") return "Opus";
  if (codec == "subrip") return "SubRip";
  // A codec without a branch above keeps ffprobe's own name. One added to the sample file needs a
  // branch here if `vexa info` calls it something else.
  return codec;
}

// A 100-ns count as the text output gives it: "4.0320000".
std::string SecondsText(int64_t time) {
  char text[32];
  // The remainder is padded to seven digits: 40320000 splits into 4 and 320000, which without the
  // padding would read as "4.320000".
  std::snprintf(text, sizeof text, "%lld.%07lld", static_cast<long long>(time / 10000000),
                static_cast<long long>(time % 10000000));
  return text;
}

// Only tags whose target is the whole file count, so a track's tag of the same name is passed
// over. The first match wins, and having none throws, which fails the test with the name in the
// message.
Json FileTagNamed(const Json& info, const std::string& name) {
  for (const Json& tag : info["tags"].Array()) {
    if (tag["target"].String() == "file" && tag["name"].String() == name) return tag;
  }
  throw std::runtime_error("no file tag " + name);
}

TEST(VexaInfo, MultiTrackFileAgreesWithFfprobe) {
  if (!HaveMultiTrackTools()) GTEST_SKIP() << "ffmpeg with libx264, ffprobe or mkvmerge is not installed";
  const std::string path = MultiTrackFile();
  const Json probe = Probe(path);
  const Result r = RunVexa({"info", "--json", path});
  // Stops here on failure, since the output is parsed next and every later check reads from it.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Json info = Json::Parse(r.out);

  const Json& format = probe["format"];
  EXPECT_EQ(info["title"].String(), format["tags"]["title"].String());
  EXPECT_EQ(info["duration"].Int(), ProbeTime(format["duration"]));
  // Both sides round a quotient, so they may differ by one bit per second.
  EXPECT_NEAR(static_cast<double>(info["bitrate"].Int()), std::stod(format["bit_rate"].String()), 1.0);
  EXPECT_EQ(info["warnings"].Size(), 0u);
  for (const std::string name : {"ARTIST", "COMMENT"})
    EXPECT_EQ(FileTagNamed(info, name)["value"].String(), format["tags"][name].String()) << name;

  // ffprobe lists attachments among the streams, `vexa info` in a list of their own. Splitting
  // them keeps the order of the rest, which lets tracks[i] be compared with streams[i].
  std::vector<Json> streams, attachments;
  for (const Json& stream : probe["streams"].Array())
    (stream["codec_type"].String() == "attachment" ? attachments : streams).push_back(stream);
  const std::vector<Json> tracks = info["tracks"].Array();
  ASSERT_EQ(tracks.size(), streams.size());
  // The fixed count catches a track that both programs leave out, which comparing their counts
  // with each other would not.
  ASSERT_EQ(tracks.size(), 5u);
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Json& track = tracks[i];
    const Json& stream = streams[i];
    SCOPED_TRACE(track["codec"].String());
    EXPECT_EQ(track["type"].String(), stream["codec_type"].String());
    EXPECT_EQ(track["codecname"].String(), ExpectedCodecName(stream));
    // ffprobe gives the stored ISO 639-2 code, or the format's default.
    EXPECT_EQ(track["language"].IsNull() ? "eng" : track["language"].String(), Tag(stream, "language"));
    EXPECT_EQ(track["name"].IsNull() ? "" : track["name"].String(), Tag(stream, "title"));
    EXPECT_EQ(track["default"].Bool(), stream["disposition"]["default"].Int() == 1);
    EXPECT_EQ(track["forced"].Bool(), stream["disposition"]["forced"].Int() == 1);
    EXPECT_TRUE(track["enabled"].Bool());
    // The statistics are compared as text. A missing tag gives an empty string, which no number
    // prints as, so it fails instead of passing unnoticed.
    EXPECT_EQ(std::to_string(track["bitrate"].Int()), Tag(stream, "BPS"));
    EXPECT_EQ(track["duration"].Int(), ProbeClock(Tag(stream, "DURATION")));
    EXPECT_EQ(std::to_string(track["frames"].Int()), Tag(stream, "NUMBER_OF_FRAMES"));
    if (stream["codec_type"].String() == "video") {
      EXPECT_EQ(track["width"].Int(), stream["width"].Int());
      EXPECT_EQ(track["height"].Int(), stream["height"].Int());
      EXPECT_EQ(track["aspect"].String(), stream["display_aspect_ratio"].String());
      int num = 0, den = 1;
      // The rate is a fraction such as "25/1". It must parse in full before the division below
      // uses it.
      ASSERT_EQ(std::sscanf(stream["avg_frame_rate"].String().c_str(), "%d/%d", &num, &den), 2);
      EXPECT_DOUBLE_EQ(track["framerate"].Number(), static_cast<double>(num) / den);
    } else if (stream["codec_type"].String() == "audio") {
      EXPECT_EQ(track["channels"].Int(), stream["channels"].Int());
      EXPECT_EQ(track["samplerate"].Number(), std::stod(stream["sample_rate"].String()));
    }
    if (stream["codec_type"].String() == "subtitle") {
      EXPECT_TRUE(track["pin"].IsNull());
      EXPECT_EQ(track["reason"].String(), "subtitles are not served yet");
    } else {
      // Pins count from 1 while i counts from 0, so the first track must have pin 1.
      EXPECT_EQ(track["pin"].Int(), static_cast<int64_t>(i + 1));
    }
  }

  // The H.264 pin carries the frame rate and the frame as HEVC's does.
  const Json& avc = info["pins"][0]["fields"]["hdr"];
  // In units of 100 ns: one frame at 25 fps lasts 40 ms, which is 400000.
  EXPECT_EQ(avc["AvgTimePerFrame"].Int(), 400000);
  EXPECT_EQ(avc["rcSource"]["right"].Int(), 320);
  EXPECT_EQ(avc["rcTarget"]["bottom"].Int(), 240);

  ASSERT_EQ(attachments.size(), 1u);
  ASSERT_EQ(info["attachments"].Size(), 1u);
  const Json& attachment = info["attachments"][0];
  EXPECT_EQ(attachment["name"].String(), Tag(attachments[0], "filename"));
  EXPECT_EQ(attachment["mimetype"].String(), Tag(attachments[0], "mimetype"));
  EXPECT_EQ(attachment["size"].Int(), attachments[0]["extradata_size"].Int());

  // mkvmerge stores no chapter ends: each ends where the next starts, the last at the end.
  const std::vector<Json> chapters = probe["chapters"].Array();
  ASSERT_EQ(info["chapters"].Size(), chapters.size());
  // Fixed for the same reason as the track count: two empty lists would otherwise agree.
  ASSERT_EQ(chapters.size(), 3u);
  for (size_t i = 0; i < chapters.size(); ++i) {
    SCOPED_TRACE(i);
    const Json& chapter = info["chapters"][i];
    EXPECT_EQ(chapter["title"].String(), chapters[i]["tags"]["title"].String());
    EXPECT_EQ(chapter["start"].Int(), ProbeTime(chapters[i]["start_time"]));
    EXPECT_EQ(chapter["stop"].Int(), ProbeTime(chapters[i]["end_time"]));
    // The stop is worked out, not read from the file, and the output has to say so.
    EXPECT_FALSE(chapter["stopstored"].Bool());
  }

  // The same in text, within 80 columns.
  const Result text = RunVexa({"info", path});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // size() counts bytes, so a line with non-ASCII text is held to fewer than 80 columns.
  for (const std::string& line : Lines(text.out)) EXPECT_LE(line.size(), 80u) << line;
  // Each entry must equal a whole line, indentation included, but their order is not checked. The
  // end of chapter 3 comes from the JSON run above, which ties the two forms of output together.
  for (const std::string& expected : std::vector<std::string>{
           "title: \"Vexa sample\"",
           "track 1: video, H.264 High@L3.1, 320x240, display 427:240, 25 fps",
           "track 2: audio, AAC LC, 2 channels, 48000 Hz",
           "track 3: audio, E-AC-3, 6 channels, 48000 Hz",
           "  codec \"A_EAC3\", language \"ger\", ietf \"de\", lcid 1031, name \"Surround\"",
           "  enabled yes, default no, forced no",
           "track 5: subtitle, SubRip",
           "  enabled yes, default no, forced yes",
           "  no pin (subtitles are not served yet)",
           "chapter 3: 3.0000000 to " + SecondsText(info["duration"].Int()) + " \"Ending\"",
           "tag file: ARTIST \"Vexa Tests\"",
           "attachment 1: \"note.txt\", text/plain, 31 bytes",
           "  subtype: MEDIASUBTYPE_DOLBY_DDPLUS {A7FB87AF-2D02-42FB-A4D4-05CD93843BDD}",
       }) {
    const std::vector<std::string> lines = Lines(text.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << " in\n" << text.out;
  }
}

// The common names from the exact bytes that carry the profile: the AudioSpecificConfig (with
// SBR and PS signalled explicitly or after the core's config), the avcC and hvcC records, the
// VfW and ACM headers; the CodecID where nothing more is known.
TEST(VexaInfo, CodecNamesFromTheSetUpBytes) {
  using vexa::test::FixtureTrack;
  const Bytes hevc = vexa::test::HevcRecordFixture();
  Bytes hevcHigh = hevc;
  // This byte holds two bits of profile space, the tier bit and five bits of profile. Setting only
  // 0x20 leaves the profile as it was, so the expected names differ by the tier alone.
  hevcHigh[1] |= 0x20;  // general_tier_flag
  // A BITMAPINFOHEADER: its own size, 40, comes first in little-endian order, and the compression
  // code is at offset 16.
  Bytes bitmap(40, 0);
  bitmap[0] = 40;
  const char xvid[] = "XVID";
  std::copy(xvid, xvid + 4, bitmap.begin() + 16);
  // Types are Matroska's: 1 video, 2 audio, 17 subtitle. An AudioSpecificConfig starts with five
  // bits of object type: 0x11 is 00010 001, type 2, LC; 0x2B gives 5, SBR; 0xEB gives 29, PS. The
  // avcC bytes are version, profile, constraint flags and level, so 77 with flag 0x10 and level 11
  // is Main at level 1b, not 1.1. ACM tags are little-endian: 0x34, 0x12 is 0x1234.
  const struct {
    uint64_t type;
    std::string codecId;
    Bytes codecPrivate;
    std::string name;
  } cases[] = {
      {2, "A_AAC", {0x11, 0x90}, "AAC LC"},
      {2, "A_AAC", {0x09, 0x90}, "AAC Main"},
      {2, "A_AAC", {0x2B, 0x11, 0x88, 0x00}, "HE-AAC"},
      {2, "A_AAC", {0xEB, 0x09, 0x88, 0x00}, "HE-AACv2"},
      {2, "A_AAC", {0x13, 0x10, 0x56, 0xE5, 0x98}, "HE-AAC"},
      {2, "A_AAC", {0x13, 0x08, 0x56, 0xE5, 0x9D, 0x48, 0x80}, "HE-AACv2"},
      {2, "A_AAC/MPEG4/LC/SBR", {}, "HE-AAC"},
      {2, "A_AAC", {0x11}, "AAC"},  // too short to say
      {1, "V_MPEG4/ISO/AVC", {1, 66, 0x40, 30, 0xFF, 0xE0, 0}, "H.264 Constrained Baseline@L3"},
      {1, "V_MPEG4/ISO/AVC", {1, 77, 0x10, 11, 0xFF, 0xE0, 0}, "H.264 Main@L1b"},
      {1, "V_MPEG4/ISO/AVC", {1, 100, 0, 51, 0xFF, 0xE0, 0}, "H.264 High@L5.1"},
      {1, "V_MPEG4/ISO/AVC", {1, 110, 0x10, 40, 0xFF, 0xE0, 0}, "H.264 High 10 Intra@L4"},
      {1, "V_MPEG4/ISO/AVC", {}, "H.264"},
      {1, "V_MPEGH/ISO/HEVC", hevc, "HEVC Main@L3.1"},
      {1, "V_MPEGH/ISO/HEVC", hevcHigh, "HEVC Main@L3.1@High"},
      {1, "V_MS/VFW/FOURCC", bitmap, "Video for Windows 'XVID'"},
      {2, "A_MS/ACM", {0x61, 0x01, 2, 0}, "WMA 2"},
      {2, "A_MS/ACM", {0x34, 0x12, 2, 0}, "ACM audio 0x1234"},
      {2, "A_EAC3", {}, "E-AC-3"},
      {17, "S_HDMV/PGS", {}, "PGS"},
      {1, "V_QUUX", {}, "V_QUUX"},
  };
  std::vector<FixtureTrack> tracks;
  std::vector<vexa::test::FixtureFrame> frames;
  for (const auto& c : cases) {
    FixtureTrack track;
    // Taken before the push, so numbers run from 1 in the order of the cases. The final loop
    // relies on that order to match tracks[i] with cases[i].
    track.number = tracks.size() + 1;
    track.type = c.type;
    track.codecId = c.codecId;
    track.codecPrivate = c.codecPrivate;
    // Audio and video properties are filled only for their own type; the subtitle case keeps zeros
    // in all four.
    track.rate = c.type == 2 ? 48000 : 0;
    track.channels = c.type == 2 ? 2 : 0;
    track.width = c.type == 1 ? 64 : 0;
    track.height = c.type == 1 ? 48 : 0;
    tracks.push_back(track);
    // Every track gets one frame with the same bytes, so a difference between names can only come
    // from the CodecID and the private data.
    frames.push_back({track.number, {0, 0, 1, 0x65, 0x88}});
  }
  TempFile file(vexa::test::MakeTrackFile(tracks, frames), ".mkv");
  const Result r = RunVexa({"info", "--json", file.Path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json info = Json::Parse(r.out);
  // Must hold before the loop, which indexes the tracks by case.
  ASSERT_EQ(info["tracks"].Size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(info["tracks"][i]["codecname"].String(), cases[i].name);
  }
}

// A file whose data ends before the duration its Info declares plays what it has, and info
// says that it was cut short.
TEST(VexaInfo, AFileCutShortSaysSo) {
  if (!HaveMultiTrackTools()) GTEST_SKIP() << "ffmpeg with libx264, ffprobe or mkvmerge is not installed";
  const std::string whole = MultiTrackFile();
  // Half the bytes, not half the playing time: the two need not match, as the bit rate varies.
  const std::string cut = TruncatedCopy(whole, Slurp(whole).size() / 2, "cut_short.mkv");
  const Json full = Json::Parse(RunVexa({"info", "--json", whole}).out);
  const Result r = RunVexa({"info", "--json", cut});
  // Removed before the first assertion, since a failing ASSERT returns at once and would leave the
  // file behind. Only the name is used from here on.
  std::remove(cut.c_str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json info = Json::Parse(r.out);
  // The declared duration survives the cut and must still be that of the whole file.
  EXPECT_EQ(info["declaredduration"].Int(), full["duration"].Int());
  // Three quarters leaves room for uneven data around the halfway cut. Multiplying before dividing
  // keeps the integer arithmetic exact to the last unit.
  EXPECT_LT(info["duration"].Int(), info["declaredduration"].Int() * 3 / 4);
  ASSERT_EQ(info["warnings"].Size(), 1u);
  EXPECT_TRUE(Contains(info["warnings"][0].String(), "cut short")) << info["warnings"][0].String();
  // The warning also goes to stderr, as one line, while stdout remains JSON that parses.
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  // rfind with position 0 matches only at the start, so this is a prefix test. The time that
  // follows depends on where the cut fell and is left open.
  EXPECT_EQ(r.err.rfind("vexa info: " + cut + ": warning: the data ends at ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vexa::test::cli
