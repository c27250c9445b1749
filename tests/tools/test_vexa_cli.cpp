// The `vexa` commands that put the splitter in a graph: their help and usage errors, `info` in
// text and JSON against what the splitter itself gives, the format blocks of real files decoded
// field by field, and the error lines and exit codes for files that cannot be played.

#include "test_vexa_cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "codecs/codec_guids.h"
#include "filter/codec_table.h"
#include "platform/dshow.h"
#include "support/codec_track.h"
#include "support/ebml_writer.h"
#include "support/temp_file.h"

namespace vexa::test::cli {
namespace {

// Matches upper-case hex digits only, so a GUID printed in lower case or without its braces fails.
const std::regex kBracedGuid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");

// The names come in the order Members() gives them, so comparing the result with a list checks the
// order of the keys as well as their presence.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.Members()) keys.push_back(member.first);
  return keys;
}

// Returns a copy of the first pin with that name; a caller that binds it to a const reference
// keeps it alive for its own scope. A missing pin throws, which ends the test with the name in the
// message.
Json PinNamed(const Json& info, const std::string& name) {
  for (const Json& pin : info["pins"].Array()) {
    if (pin["name"].String() == name) return pin;
  }
  throw std::runtime_error("no pin " + name);
}

// `vexa info --json` on the file (the demo file when none is given).
Json InfoJson(const std::string& path = {}) {
  std::vector<std::string> args = {"info", "--json"};
  if (!path.empty()) args.push_back(path);
  const Result r = RunVexa(args);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void. After a failure the parse below still runs on whatever was printed.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return Json::Parse(r.out);
}

// Every command has its help, and all help fits a terminal of 80 columns.
TEST(VexaCli, HelpDescribesEveryCommand) {
  const Result overview = RunVexa({"--help"});
  ASSERT_EQ(overview.exitCode, 0);
  for (const std::string& line : Lines(overview.out)) EXPECT_LE(line.size(), 80u) << line;
  for (const std::string command : {"info", "samples", "play", "decode", "register", "unregister", "install",
                                    "uninstall", "ebml", "frames"}) {
    SCOPED_TRACE(command);
    // The command must begin a line of its own, indented by two spaces, with spaces and then some
    // description after it. A mention of the name in running text does not count.
    EXPECT_TRUE(std::regex_search(overview.out, std::regex("\n  " + command + " +\\S"))) << overview.out;
    const Result help = RunVexa({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Contains(help.out, "usage: vexa " + command)) << help.out;
    EXPECT_TRUE(Contains(help.out, "Exit status")) << help.out;
    EXPECT_TRUE(help.err.empty());
    for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 80u) << line;
  }
  // The version is the build's project version.
  const Result version = RunVexa({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // VEXA_VERSION_TEXT is a string literal that the preprocessor supplies, joined here to its
  // neighbours; the output must be this one line and nothing more.
  EXPECT_EQ(version.out, "vexa " VEXA_VERSION_TEXT "\n");
}

// A start at or past the end plays nothing: wrong usage, said before anything plays.
TEST(VexaCli, AStartPastTheEndIsRefused) {
  for (const std::string command : {"samples", "play", "decode"}) {
    // The demo file ends at 4.031 s, so the first value tests the boundary itself and the second
    // one far beyond it. A start equal to the end is already refused.
    for (const std::string start : {"4.031", "700"}) {
      SCOPED_TRACE(command + " --start " + start);
      // No file is named, so the command falls back on the demo file; the error line below must
      // still give its path.
      const Result r = RunVexa({command, "--start", start});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(Contains(r.err, "vexa " + command + ": --start ")) << r.err;
      EXPECT_TRUE(Contains(r.err, " is not before the end of " + kDemo + " at 4.0310000 s")) << r.err;
    }
  }
  // Just before the end plays what is left.
  EXPECT_EQ(RunVexa({"play", "--start", "4"}).exitCode, 0);
}

// Tracing is off unless asked for; --trace and VEXA_TRACE show the filter's creation, the file
// it opened, each connection with its media type and each refusal with its reason.
TEST(VexaCli, TraceShowsConnectionsAndRefusals) {
  // An empty VEXA_TRACE counts as not set. Passing it explicitly also keeps a value from the
  // surrounding environment out of the run.
  EXPECT_EQ(RunVexa({"info"}, {{"VEXA_TRACE", ""}}).err, "");
  // Both ways to turn tracing on are run apart: the option with the variable empty, then the
  // variable without the option. They must show the same lines.
  for (const Result& r :
       {RunVexa({"--trace", "info"}, {{"VEXA_TRACE", ""}}), RunVexa({"info"}, {{"VEXA_TRACE", "1"}})}) {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.err, "vexa: splitter ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "vexa: file opened: 2 output pins for 2 tracks")) << r.err;
    EXPECT_TRUE(Contains(r.err, "vexa: pin V_MPEG4/ISO/AVC connected: major " + GuidString(MEDIATYPE_Video)))
        << r.err;
  }
  // 0x42 is the letter B, so the reason quotes the first eight of these 64 bytes both as hex and
  // as text.
  TempFile junk(std::vector<uint8_t>(64, 0x42), ".mkv");
  const Result refused = RunVexa({"--trace", "info", junk.Path()}, {{"VEXA_TRACE", ""}});
  EXPECT_EQ(refused.exitCode, 2);
  const std::string reason = "not an EBML file: it begins with 42 42 42 42 42 42 42 42 (\"BBBBBBBB\")";
  EXPECT_TRUE(Contains(refused.err, "vexa: refused: not a Matroska or WebM file that opens: " + reason + " (0x80004005)"))
      << refused.err;
  // The splitter is connected once: the error line carries the reason it kept, read from it.
  size_t connections = 0;
  // Adds one for each trace line that reports a connection of the input pin. A second attempt made
  // just to learn the reason would raise the count to 2.
  for (const std::string& line : Lines(refused.err)) connections += Contains(line, "vexa: input pin connects") ? 1 : 0;
  EXPECT_EQ(connections, 1u) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "Read(refusal,")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "E_FAIL (" + reason + ")")) << refused.err;
}

// Each case must end before anything is printed on standard output, with the command named in the
// error and a pointer to that command's own help.
TEST(VexaCli, WrongUsageGivesAUsageLineAndStatusOne) {
  // The cases cover unknown options, extra arguments, options without a value, values that are no
  // number or out of range, a stop before the start, and options that belong to another command.
  // "nan" is there because common number parsers accept it. Each case needs at least two
  // arguments, since the trace below reads args[1].
  const std::vector<std::vector<std::string>> cases = {
      {"info", "--bogus"},          {"info", "a.mkv", "b.mkv"},
      {"info", "--start", "1"},  // info plays nothing
      {"samples", "--start"},       {"samples", "--start", "soon"},
      {"samples", "--stop", "-1"},  {"samples", "--start", "2", "--stop", "1"},
      {"samples", "--pin", "0"},    {"samples", "--pin", "x"},
      {"play", "--pin", "1"},       {"play", "--stop", "nan"},
      {"samples", "--null"},        {"register", "--registry"},
      {"install", "extra"},         {"frames", "--bogus"},
      {"frames", "--seek", "soon"}, {"ebml", "a.mkv", "b.mkv"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Result r = RunVexa(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(Contains(r.err, "vexa " + args[0] + ": ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Try 'vexa " + args[0] + " --help'")) << r.err;
  }
  // A pin the file does not have is wrong usage too, found once the file is open.
  const Result r = RunVexa({"samples", "--pin", "3", kDemo});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "has 2 output pins")) << r.err;
}

// Compares the JSON with what ReferenceRun reports for the same file, pin by pin, and then checks
// known facts of the demo file. The key lists are compared whole, so adding, removing or moving a
// key in the output means changing them here too.
TEST(VexaCli, InfoJsonIsWhatTheSplitterGives) {
  const Json info = InfoJson();
  EXPECT_EQ(Keys(info),
            (std::vector<std::string>{"file", "doctype", "title", "duration", "declaredduration", "bitrate",
                                      "warnings", "tracks", "chapters", "tags", "attachments", "pins",
                                      "tracksnotheld", "streams"}));
  EXPECT_EQ(info["file"].String(), kDemo);  // no FILE: the demo file
  EXPECT_EQ(info["doctype"].String(), "matroska");
  // Four seconds of video and audio.
  EXPECT_GE(info["duration"].Int(), 40000000);
  // Times are in units of 100 ns: the demo's 4.031 s is 40310000, between the two bounds.
  EXPECT_LT(info["duration"].Int(), 41000000);

  const std::vector<ReferencePin> reference = ReferenceRun(kDemo);
  // Fatal checks, because the loop below indexes both lists by the same i and must not run past
  // the shorter one.
  ASSERT_EQ(info["pins"].Size(), reference.size());
  ASSERT_EQ(reference.size(), 2u);
  for (size_t i = 0; i < reference.size(); ++i) {
    SCOPED_TRACE("pin " + std::to_string(i + 1));
    const Json& pin = info["pins"][i];
    EXPECT_EQ(Keys(pin),
              (std::vector<std::string>{"index", "name", "track", "majortype", "subtype", "formattype",
                                        "fixedsize", "temporal", "samplesize", "format", "fields"}));
    const CMediaType& type = reference[i].type;
    // Pins and tracks are numbered from 1 and the arrays from 0. Both tracks of the demo file get
    // a pin, so pin and track numbers coincide here; they part as soon as a track goes without a
    // pin.
    EXPECT_EQ(pin["index"].Int(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(pin["name"].String(), reference[i].name);
    EXPECT_EQ(pin["track"].Int(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(pin["majortype"].String(), GuidString(type.majortype));
    EXPECT_EQ(pin["subtype"].String(), GuidString(type.subtype));
    EXPECT_EQ(pin["formattype"].String(), GuidString(type.formattype));
    EXPECT_TRUE(std::regex_match(pin["subtype"].String(), kBracedGuid));
    // bFixedSizeSamples is a BOOL, an integer type, so it is compared with FALSE to get a real
    // bool before the two are matched.
    EXPECT_EQ(pin["fixedsize"].Bool(), type.bFixedSizeSamples != FALSE);
    EXPECT_EQ(pin["temporal"].Bool(), type.bTemporalCompression != FALSE);
    EXPECT_EQ(pin["samplesize"].Int(), static_cast<int64_t>(type.lSampleSize));
    // The whole format block as hex. This catches a difference in any byte, including those that
    // the decoded fields checked below do not show.
    EXPECT_EQ(pin["format"].String(), Hex(type.pbFormat, type.cbFormat));
  }

  const Json& video = info["pins"][0]["fields"];
  // The format block is an MPEG2VIDEOINFO, which nests its VIDEOINFOHEADER2 as hdr; that is why
  // the bitmap header sits one level deeper here than in a plain VIDEOINFOHEADER.
  EXPECT_EQ(video["hdr"]["bmiHeader"]["biWidth"].Int(), 160);
  EXPECT_EQ(video["hdr"]["bmiHeader"]["biHeight"].Int(), 120);
  EXPECT_EQ(video["dwProfile"].Int(), 100);  // High, as the demo was encoded
  const std::string sequence = video["dwSequenceHeader"].String();
  // Bytes are printed as two hex digits each, so the string must be twice as long as the byte
  // count that the block itself declares.
  EXPECT_EQ(static_cast<int64_t>(sequence.size()), 2 * video["cbSequenceHeader"].Int());
  const Json& audio = info["pins"][1]["fields"];
  // 0xFF is the format tag for raw AAC, whose extra bytes carry the decoder's configuration; the
  // check two lines down ties their length to cbSize.
  EXPECT_EQ(audio["wFormatTag"].Int(), 0xFF);
  EXPECT_EQ(audio["nSamplesPerSec"].Int(), 48000);
  EXPECT_EQ(static_cast<int64_t>(audio["extra"].String().size()), 2 * audio["cbSize"].Int());

  ASSERT_EQ(info["chapters"].Size(), 2u);
  // Chapter times use the same 100 ns units as the duration: 20000000 is 2 s. The second chapter
  // starts where the first one stops.
  const struct {
    int64_t start, stop;
    const char* title;
  } chapters[] = {{0, 20000000, "Opening"}, {20000000, 40000000, "Finale"}};
  for (size_t i = 0; i < 2; ++i) {
    const Json& chapter = info["chapters"][i];
    EXPECT_EQ(Keys(chapter), (std::vector<std::string>{"index", "start", "stop", "stopstored", "title"}));
    EXPECT_TRUE(chapter["stopstored"].Bool());
    EXPECT_EQ(chapter["index"].Int(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(chapter["start"].Int(), chapters[i].start);
    EXPECT_EQ(chapter["stop"].Int(), chapters[i].stop);
    EXPECT_EQ(chapter["title"].String(), chapters[i].title);
  }

  ASSERT_EQ(info["tracks"].Size(), 2u);
  const Json& track1 = info["tracks"][0];
  EXPECT_EQ(Keys(track1),
            (std::vector<std::string>{"number", "uid", "type", "codec", "codecname", "language", "languageietf",
                                      "lcid", "name", "enabled", "default", "forced", "width", "height",
                                      "displaywidth", "displayheight", "aspect", "framerate", "defaultduration",
                                      "channels", "samplerate", "bitdepth", "bitrate", "duration", "frames",
                                      "bytes", "pin", "reason"}));
  EXPECT_EQ(track1["number"].Int(), 1);
  EXPECT_EQ(track1["type"].String(), "video");
  EXPECT_EQ(track1["codec"].String(), "V_MPEG4/ISO/AVC");
  EXPECT_EQ(track1["codecname"].String(), "H.264 High@L1.1");
  // 25 frames a second agrees with the AvgTimePerFrame of 400000 that the text output shows for
  // this track: 10000000 / 25.
  EXPECT_EQ(track1["framerate"].Number(), 25.0);
  EXPECT_TRUE(track1["lcid"].IsNull());  // only audio and subtitle tracks have one
  EXPECT_EQ(track1["name"].String(), "Test pattern");
  EXPECT_EQ(track1["pin"].Int(), 1);
  // A track that is served and has a media type gives no reason. The reason does not simply mirror
  // the pin: InfoSaysWhyATrackHasNoPin has a track with both.
  EXPECT_TRUE(track1["reason"].IsNull());
  const Json& track2 = info["tracks"][1];
  EXPECT_EQ(track2["type"].String(), "audio");
  EXPECT_EQ(track2["codec"].String(), "A_AAC");
  EXPECT_EQ(track2["language"].String(), "ger");
  EXPECT_EQ(track2["languageietf"].String(), "de");
  // 1031 is 0x0407, the Windows locale identifier for German as spoken in Germany.
  EXPECT_EQ(track2["lcid"].Int(), 1031);
  EXPECT_EQ(track2["name"].String(), "Sinuston");
  EXPECT_EQ(track2["pin"].Int(), 2);
}

// Checks the human-readable form of the same facts as the JSON test, as a sequence of lines that
// must appear in this order.
TEST(VexaCli, InfoTextShowsPinsChaptersAndTracks) {
  const Result r = RunVexa({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.empty());
  // Each pattern has to match a whole line, and the leading spaces count, since they tell the line
  // "  pin 1" inside a track from the heading "pin 1: ..." of a pin. Sizes and rates that depend
  // on how the demo file was encoded are left open as digits. Pin 2 lists few of its lines,
  // because others may stand in between.
  const std::vector<std::string> expected = {
      "^file: .*/data/demo\\.mkv$",
      "^doctype: matroska$",
      "^title: .*$",
      "^duration: 4\\.0[0-9]{6} s$",
      "^bit rate: [0-9]+ b/s$",
      "^tracks: 2$",
      "^track 1: video, H\\.264 High@L1\\.1, 160x120, display 4:3, 25 fps$",
      "^  codec \"V_MPEG4/ISO/AVC\", language -, ietf \"en\", lcid -, name \"Test pattern\"$",
      "^  pin 1$",
      "^track 2: audio, AAC LC, 1 channel, 48000 Hz$",
      "^  codec \"A_AAC\", language \"ger\", ietf \"de\", lcid 1031, name \"Sinuston\"$",
      "^  pin 2$",
      "^chapters: 2$",
      "^chapter 1: 0\\.0000000 to 2\\.0000000 \"Opening\"$",
      "^chapter 2: 2\\.0000000 to 4\\.0000000 \"Finale\"$",
      "^tags: [0-9]+$",
      "^attachments: 0$",
      "^pins: 2$",
      "^pin 1: V_MPEG4/ISO/AVC$",
      "^  track: 1$",
      "^  majortype: MEDIATYPE_Video \\{73646976-0000-0010-8000-00AA00389B71\\}$",
      "^  subtype: FOURCC 'AVC1' \\{31435641-0000-0010-8000-00AA00389B71\\}$",
      "^  formattype: FORMAT_MPEG2Video \\{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA\\}$",
      "^  fixedsize: no$",
      "^  temporal: yes$",
      "^  format: [0-9]+ bytes$",
      "^      AvgTimePerFrame: 400000$",
      "^        biWidth: 160$",
      "^    dwProfile: 100$",
      "^pin 2: A_AAC$",
      "^  majortype: MEDIATYPE_Audio \\{73647561-0000-0010-8000-00AA00389B71\\}$",
      "^  subtype: WAVE_FORMAT 0x00FF \\(AAC\\) \\{000000FF-0000-0010-8000-00AA00389B71\\}$",
      "^    nSamplesPerSec: 48000$",
  };
  // Each line in this order, others between them allowed.
  const std::vector<std::string> lines = Lines(r.out);
  // Moves forward only, across all patterns, and that is what enforces the order: a line that
  // stands before the previous match is not seen again.
  size_t at = 0;
  for (const std::string& pattern : expected) {
    const std::regex line(pattern);
    while (at < lines.size() && !std::regex_match(lines[at], line)) ++at;
    EXPECT_LT(at, lines.size()) << "no line " << pattern << " in order in\n" << r.out;
    // After a miss no lines remain, so every later pattern would fail as well; stopping here
    // leaves one failure, the one that matters.
    if (at == lines.size()) break;
    // Steps past the matched line so that it cannot satisfy the next pattern too.
    ++at;
  }
}

// One file holds a track for each reason a pin can be missing or incomplete here. The text output
// is checked for all of them, the JSON for a selection, and then a second file in which no track
// is served at all.
TEST(VexaCli, InfoSaysWhyATrackHasNoPin) {
  using vexa::test::FixtureTrack;
  // Types are Matroska's numbers: 1 video, 2 audio, 17 subtitles. Only the properties that suit
  // the type are set, and WriteTrackEntry leaves out a Video or Audio element whose values are all
  // zero, so the subtitle track gets neither.
  auto track = [](uint64_t number, uint64_t type, const std::string& codecId) {
    FixtureTrack t;
    t.number = number;
    t.type = type;
    t.codecId = codecId;
    t.rate = type == 2 ? 48000 : 0;
    t.channels = type == 2 ? 2 : 0;
    t.width = type == 1 ? 64 : 0;
    t.height = type == 1 ? 48 : 0;
    return t;
  };
  FixtureTrack encrypted = track(2, 2, "A_AC3");
  // This is the payload of a single ContentEncoding, which WriteTrackEntry wraps in its two parent
  // elements. Type 1 means encryption and algorithm 5 is AES.
  encrypted.contentEncoding = EbmlWriter()
                                  .UInt(ids::kContentEncodingType, 1)
                                  .Master(ids::kContentEncryption, EbmlWriter().UInt(ids::kContentEncAlgo, 5))
                                  .Data();
  FixtureTrack lzo = track(3, 2, "A_AC3");
  // Algorithm 2 is LZO in Matroska. No type is written, so the default, compression, applies.
  lzo.contentEncoding =
      EbmlWriter().Master(ids::kContentCompression, EbmlWriter().UInt(ids::kContentCompAlgo, 2)).Data();
  // AVC without CodecPrivate whose first frame holds no parameter sets: a pin, but no type.
  // zlib whose scope is the next encoding's settings; a second entry with track 1's number.
  FixtureTrack nextScope = track(6, 2, "A_AC3");
  // The empty ContentCompression leaves the algorithm at its default of 0, zlib, which makes the
  // scope of 4 the odd thing about this track.
  nextScope.contentEncoding =
      EbmlWriter().UInt(ids::kContentEncodingScope, 4).Master(ids::kContentCompression, EbmlWriter()).Data();
  // The order matters: the second entry numbered 1 comes last, so that the audio track has already
  // taken the number when the video track claims it.
  const std::vector<FixtureTrack> tracks = {track(1, 2, "A_AC3"), encrypted, lzo, track(4, 17, "S_TEXT/UTF8"),
                                            track(5, 1, "V_MPEG4/ISO/AVC"), nextScope, track(1, 1, "V_VP8")};
  std::vector<vexa::test::FixtureFrame> frames;
  // Every track gets the same bytes: a start code, then 0x65, whose low five bits are 5, a slice
  // of an IDR picture. For the AVC track that means no SPS or PPS to build a type from. The two
  // entries numbered 1 both add their frame to track 1.
  for (const FixtureTrack& t : tracks) frames.push_back({t.number, {0, 0, 1, 0x65, 0x88}});
  TempFile file(vexa::test::MakeTrackFile(tracks, frames), ".mkv");

  const Result r = RunVexa({"info", file.Path()});
  // Most of these tracks go without a pin, yet the file opens: one that is served is enough.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each track's lines end with the pin that serves it, or why there is none.
  const std::vector<std::pair<std::string, std::string>> served = {
      {"track 1: audio", "pin 1"},
      {"track 2: audio", "no pin (encrypted)"},
      {"track 3: audio", "no pin (compressed with an algorithm the splitter does not inflate)"},
      {"track 4: subtitle", "no pin (subtitles are not served yet)"},
      {"track 5: video", "pin 2 (no media type could be built)"},
      {"track 6: audio", "no pin (a ContentEncoding scope, type or count the splitter does not undo)"},
      {"track 1: video", "no pin (its TrackNumber is an earlier track's)"},
  };
  const std::vector<std::string> lines = Lines(r.out);
  for (const auto& [start, end] : served) {
    // rfind with position 0 can match only at the start of the line, so it serves as a prefix
    // test. The type belongs to the prefix because two tracks carry the number 1.
    const auto line =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    ASSERT_NE(line, lines.end()) << start << " in\n" << r.out;
    // Searches on from the track's own line and takes the first pin line it meets. Had a track no
    // such line, the next track's would be found and its text would differ from the expected one.
    const auto pin = std::find_if(line, lines.end(), [](const std::string& l) {
      return l.rfind("  pin ", 0) == 0 || l.rfind("  no pin", 0) == 0;
    });
    ASSERT_NE(pin, lines.end()) << start << " in\n" << r.out;
    EXPECT_EQ(*pin, "  " + end);
  }

  const Json info = InfoJson(file.Path());
  // All seven entries are listed, the one with the repeated number included, so the indexes below
  // follow the order in the file rather than the track numbers.
  ASSERT_EQ(info["tracks"].Size(), 7u);
  EXPECT_TRUE(info["tracks"][0]["reason"].IsNull());
  EXPECT_EQ(info["tracks"][1]["reason"].String(), "encrypted");
  EXPECT_TRUE(info["tracks"][1]["pin"].IsNull());
  EXPECT_EQ(info["tracks"][3]["reason"].String(), "subtitles are not served yet");
  EXPECT_EQ(info["tracks"][4]["reason"].String(), "no media type could be built");
  // Pin numbers count the pins, not the tracks: tracks 2 to 4 have none, which makes track 5 the
  // second pin. It has a reason as well, since the pin exists but offers no type.
  EXPECT_EQ(info["tracks"][4]["pin"].Int(), 2);

  // A file where no track gets a pin is refused, and the error line says why.
  TempFile refused(vexa::test::MakeTrackFile({encrypted, track(4, 17, "S_TEXT/UTF8")}, {{2, {1, 2}}, {4, {3}}}),
                   ".mkv");
  // The file holds the encrypted track and the subtitle track alone. The single error line has to
  // name both, each with its CodecID and its own reason, in file order.
  const Result e = RunVexa({"info", refused.Path()});
  EXPECT_EQ(e.exitCode, 2);
  EXPECT_TRUE(Contains(e.err,
                       "VFW_E_CANNOT_CONNECT (no track gets a pin: track 2 \"A_AC3\": encrypted; track 4 "
                       "\"S_TEXT/UTF8\": subtitles are not served yet)"))
      << e.err;
}

// The format blocks of real files, field by field, as the structures define them.
TEST(VexaCli, InfoDecodesTheFormatBlocksOfRealFiles) {
  // Leaves the test here and reports it as skipped, not failed, on a machine without ffmpeg.
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string videoInfo = GuidString(FORMAT_VideoInfo);
  const std::string waveFormat = GuidString(FORMAT_WaveFormatEx);

  const Json av = InfoJson(AvFile());
  EXPECT_EQ(av["doctype"].String(), "matroska");
  ASSERT_EQ(av["pins"].Size(), 3u);
  const Json& mjpeg = PinNamed(av, "V_MJPEG");
  EXPECT_EQ(mjpeg["formattype"].String(), videoInfo);
  EXPECT_EQ(mjpeg["fields"]["bmiHeader"]["biWidth"].Int(), 64);
  EXPECT_EQ(mjpeg["fields"]["bmiHeader"]["biHeight"].Int(), 48);
  // biCompression holds its four characters in memory order, so read as a little-endian number the
  // bytes 4D 4A 50 47 give 0x47504A4D.
  EXPECT_EQ(mjpeg["fields"]["bmiHeader"]["biCompression"].Int(), 0x47504A4D);  // 'MJPG'
  EXPECT_EQ(mjpeg["fields"]["AvgTimePerFrame"].Int(), 1000000);                // 10 frames a second
  const Json& ac3 = PinNamed(av, "A_AC3");
  EXPECT_EQ(ac3["formattype"].String(), waveFormat);
  EXPECT_EQ(ac3["fields"]["wFormatTag"].Int(), 0x2000);
  EXPECT_EQ(ac3["fields"]["nChannels"].Int(), 2);
  EXPECT_EQ(ac3["fields"]["nSamplesPerSec"].Int(), 48000);
  const Json& flac = PinNamed(av, "A_FLAC");
  EXPECT_EQ(flac["fields"]["wFormatTag"].Int(), 0xF1AC);
  EXPECT_EQ(flac["fields"]["nSamplesPerSec"].Int(), 44100);
  const std::string streamInfo = flac["fields"]["extra"].String();
  // The same rule as for the demo file's AAC track: two hex digits for each of the cbSize bytes.
  // Here they begin with the FLAC stream marker, whose four bytes take up eight digits.
  EXPECT_EQ(static_cast<int64_t>(streamInfo.size()), 2 * flac["fields"]["cbSize"].Int());
  EXPECT_EQ(streamInfo.substr(0, 8), "664c6143");  // "fLaC"

  // MPEG-2 video without CodecPrivate: a VIDEOINFOHEADER2 from the frame size.
  const Json mpeg = InfoJson(MpegFile());
  const Json& plain = PinNamed(mpeg, "V_MPEG2");
  EXPECT_EQ(plain["formattype"].String(), GuidString(FORMAT_VideoInfo2));
  // The source rectangle has to come from the track's frame size, because this file has no
  // sequence header in CodecPrivate to take it from.
  EXPECT_EQ(plain["fields"]["rcSource"]["right"].Int(), 64);
  EXPECT_EQ(plain["fields"]["rcSource"]["bottom"].Int(), 48);
  EXPECT_EQ(plain["fields"]["AvgTimePerFrame"].Int(), 400000);
  EXPECT_EQ(plain["fields"]["bmiHeader"]["biCompression"].Int(), 0x3267706D);  // 'mpg2'
  // With its sequence header in CodecPrivate: MPEG2VIDEOINFO with the header, profile and level.
  const Json remuxed = InfoJson(MpegVideoFile());
  const Json& mpeg2 = PinNamed(remuxed, "V_MPEG2");
  EXPECT_EQ(mpeg2["formattype"].String(), GuidString(FORMAT_MPEG2Video));
  EXPECT_EQ(mpeg2["subtype"].String(), GuidString(MEDIASUBTYPE_MPEG2_VIDEO));
  EXPECT_EQ(mpeg2["fields"]["hdr"]["bmiHeader"]["biWidth"].Int(), 64);
  const std::string sequence = mpeg2["fields"]["dwSequenceHeader"].String();
  // 00 00 01 B3 is the start code of an MPEG-2 sequence header, so the field must begin with the
  // header itself and not with something placed before it.
  EXPECT_EQ(sequence.substr(0, 8), "000001b3");
  EXPECT_EQ(static_cast<int64_t>(sequence.size()), 2 * mpeg2["fields"]["cbSequenceHeader"].Int());
  // First makes sure through another tool what the file holds. The numbers are not the same on
  // both sides: the stream codes Main level as 8, whereas AM_MPEG2Level_Main is 2, so a value
  // copied unconverted from the stream would fail below.
  const ProbeStream probe = ProbeStreams(MpegVideoFile()).at(0);
  ASSERT_EQ(probe.profile, "Main");
  ASSERT_EQ(probe.level, 8);  // Main level
  EXPECT_EQ(mpeg2["fields"]["dwProfile"].Int(), AM_MPEG2Profile_Main);
  EXPECT_EQ(mpeg2["fields"]["dwLevel"].Int(), AM_MPEG2Level_Main);
  const Json& mp3 = PinNamed(mpeg, "A_MPEG/L3");
  EXPECT_EQ(mp3["fields"]["wFormatTag"].Int(), 0x55);
  EXPECT_EQ(mp3["fields"]["nSamplesPerSec"].Int(), 44100);
  const Json& pcm = PinNamed(mpeg, "A_PCM/INT/LIT");
  EXPECT_EQ(pcm["fields"]["wFormatTag"].Int(), 1);
  EXPECT_EQ(pcm["fields"]["wBitsPerSample"].Int(), 16);
  EXPECT_EQ(pcm["fields"]["nChannels"].Int(), 1);

  const Json webm = InfoJson(WebmFile());
  EXPECT_EQ(webm["doctype"].String(), "webm");
  const Json& vorbis = PinNamed(webm, "A_VORBIS");
  EXPECT_EQ(vorbis["formattype"].String(), GuidString(FORMAT_VorbisFormat2));
  const Json& fields = vorbis["fields"];
  // Collects the sizes of the three header packets, for the check of the whole block's length
  // after the loop.
  int64_t headerBytes = 0;
  for (int i = 1; i <= 3; ++i) {
    const std::string header = fields["header" + std::to_string(i)].String();
    EXPECT_EQ(static_cast<int64_t>(header.size()), 2 * fields["dwHeaderSize" + std::to_string(i)].Int());
    // Vorbis header packets: type 1, 3, 5 and "vorbis".
    EXPECT_EQ(header.substr(0, 14), "0" + std::to_string(2 * i - 1) + "766f72626973");
    headerBytes += fields["dwHeaderSize" + std::to_string(i)].Int();
  }
  // The fixed part of VORBISFORMAT2 is six 32-bit values, 24 bytes: channels, sample rate, bits
  // per sample and three header sizes. The three packets must follow it directly, with nothing
  // before, between or after them.
  EXPECT_EQ(static_cast<int64_t>(vorbis["format"].String().size()), 2 * (24 + headerBytes));
  EXPECT_EQ(PinNamed(webm, "V_VP8")["fields"]["bmiHeader"]["biWidth"].Int(), 64);
}

// A Matroska file with one A_MS/ACM track whose CodecPrivate, a WAVEFORMATEX with its extra
// bytes, becomes the pin's format block.
Bytes AcmFile(const Bytes& waveFormat) {
  EbmlWriter w;
  w.EbmlHeader("matroska");
  w.OpenSegment();
  w.Open(ids::kInfo).UInt(ids::kTimecodeScale, 1000000).Close();
  w.Open(ids::kTracks).Open(ids::kTrackEntry);
  w.UInt(ids::kTrackNumber, 1).UInt(ids::kTrackType, 2).String(ids::kCodecId, "A_MS/ACM");
  w.Binary(ids::kCodecPrivate, waveFormat);
  w.Open(ids::kAudio).Float(ids::kSamplingFrequency, 48000.0).UInt(ids::kChannels, 2).Close();
  // The Audio element has closed itself on the line above, so these two end the TrackEntry and
  // Tracks.
  w.Close().Close();
  w.OpenCluster(0);
  // One keyframe of 64 bytes for track 1, at the Cluster's own time.
  w.SimpleBlock({1, 0, true, false, false, Lacing::kNone, {Pattern(64)}, 0});
  w.Close().Close();
  return w.Data();
}

// More A_AC3 tracks than the splitter serves pins: the tracks past the last pin say why they
// have none.
TEST(VexaCli, InfoSaysWhichTracksArePastThePinBound) {
  EbmlWriter w;
  w.EbmlHeader("matroska");
  w.OpenSegment();
  // The element IDs are written as numbers in this test. They are the same elements that AcmFile
  // writes by name: Info with its TimecodeScale, then Tracks.
  w.Open(0x1549A966).UInt(0x2AD7B1, 1000000).Close();
  w.Open(0x1654AE6B);
  // Six tracks beyond the bound, so that the limit shows on more than one track. With the 64 pins
  // named in the expected reason below, that makes 70 tracks.
  const int tracks = kMaxOutputPins + 6;
  for (int n = 1; n <= tracks; ++n) {
    w.Open(0xAE).UInt(0xD7, static_cast<uint64_t>(n)).UInt(0x83, 2).String(0x86, "A_AC3");
    // The first Close ends the Audio element and the second the TrackEntry, which leaves Tracks
    // open for the next round.
    w.Open(0xE1).Float(0xB5, 48000.0).UInt(0x9F, 2).Close().Close();
  }
  w.Close();
  w.OpenCluster(0);
  // Only track 1 has any data. The other tracks up to the bound must get their pins all the same,
  // from their TrackEntry alone.
  w.SimpleBlock({1, 0, true, false, false, Lacing::kNone, {Pattern(64)}, 0});
  w.Close().Close();
  TempFile file(w.Data());
  const Json info = InfoJson(file.Path());
  ASSERT_EQ(info["pins"].Size(), static_cast<size_t>(kMaxOutputPins));
  ASSERT_EQ(info["tracks"].Size(), static_cast<size_t>(tracks));
  // The tracks past the bound lose their pin but not their place in the list, so none counts as
  // left out.
  EXPECT_EQ(info["tracksnotheld"].Int(), 0);
  for (int i = 0; i < tracks; ++i) {
    SCOPED_TRACE(i);
    const Json& track = info["tracks"][static_cast<size_t>(i)];
    // The boundary in numbers: index 63 is track 64 with pin 64, index 64 is track 65 without one.
    if (i < kMaxOutputPins) {
      EXPECT_EQ(track["pin"].Int(), i + 1);
      EXPECT_TRUE(track["reason"].IsNull());
    } else {
      EXPECT_TRUE(track["pin"].IsNull());
      // The expected text spells out 64 on its own, apart from the constant that the loop uses;
      // the two have to agree.
      EXPECT_EQ(track["reason"].String(), "the splitter serves at most 64 output pins");
    }
  }
}

// WAVEFORMATEX with the tag, 2 channels at 48000 Hz, 16 bits, and cbSize, then the extra bytes.
Bytes WaveFormat(uint16_t tag, uint16_t cbSize, const Bytes& extra) {
  // Little-endian throughout, 18 bytes before the extra ones. 80 BB 00 00 is 48000 Hz, and 00 EE
  // 02 00 is 192000 bytes a second, which is 48000 times the block size of 4. cbSize is taken as
  // given and not derived from extra, so a caller can declare more bytes than it supplies.
  Bytes bytes = {static_cast<uint8_t>(tag),
                 static_cast<uint8_t>(tag >> 8),
                 2,
                 0,
                 0x80,
                 0xBB,
                 0,
                 0,
                 0x00,
                 0xEE,
                 0x02,
                 0,
                 4,
                 0,
                 16,
                 0,
                 static_cast<uint8_t>(cbSize),
                 static_cast<uint8_t>(cbSize >> 8)};
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  return bytes;
}

// The extensions of WAVEFORMATEX are decoded when the block holds them whole, and their bytes
// are shown as they are when it does not.
TEST(VexaCli, InfoDecodesWaveFormatExtensionsOnlyWhenTheyAreWhole) {
  // A GUID as it lies in memory: the first three groups are little-endian and the last eight bytes
  // stand in order, so this reads {00000001-0000-0010-8000-00AA00389B71}.
  const Bytes pcmGuid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  Bytes extensible = {16, 0, 0x03, 0, 0, 0};  // wValidBitsPerSample 16, front left and right
  // 6 bytes and the 16 of the GUID make the 22 that the case below declares as cbSize.
  extensible.insert(extensible.end(), pcmGuid.begin(), pcmGuid.end());
  // MPEGLAYER3WAVEFORMAT: wID 1, fdwFlags 2, nBlockSize 417, nFramesPerBlock 1, nCodecDelay 1393.
  const Bytes layer3 = {1, 0, 2, 0, 0, 0, 0xA1, 0x01, 1, 0, 0x71, 0x05};
  // In fields, "-" stands for a field that must be absent, and string values carry their JSON
  // quotes. The pairs marked "cut short" declare the full cbSize but hold fewer bytes: the first
  // declares 22 and holds 10, so cbSize must come out as 10, the ten bytes as extra, and no
  // extension field at all.
  const struct {
    const char* what;
    Bytes waveFormat;
    std::map<std::string, std::string> fields;  // name -> value as JSON text
  } cases[] = {
      {"extensible",
       WaveFormat(0xFFFE, 22, extensible),
       {{"wFormatTag", "65534"},
        {"cbSize", "22"},
        {"wValidBitsPerSample", "16"},
        {"dwChannelMask", "3"},
        {"SubFormat", "\"" + GuidString(KSDATAFORMAT_SUBTYPE_PCM) + "\""}}},
      {"extensible cut short",
       WaveFormat(0xFFFE, 22, Bytes(extensible.begin(), extensible.begin() + 10)),
       {{"cbSize", "10"}, {"extra", "\"10000300000001000000\""}, {"wValidBitsPerSample", "-"}}},
      {"layer 3",
       WaveFormat(0x55, 12, layer3),
       {{"wID", "1"},
        {"fdwFlags", "2"},
        {"nBlockSize", "417"},
        {"nFramesPerBlock", "1"},
        {"nCodecDelay", "1393"}}},
      {"layer 3 cut short",
       WaveFormat(0x55, 12, {1, 0, 2}),
       {{"cbSize", "3"}, {"extra", "\"010002\""}, {"wID", "-"}}},
      {"other tag", WaveFormat(0x11, 2, {0xF9, 0x07}), {{"nSamplesPerSec", "48000"}, {"extra", "\"f907\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(AcmFile(c.waveFormat));
    const Json info = InfoJson(file.Path());
    ASSERT_EQ(info["pins"].Size(), 1u);
    const Json& pin = info["pins"][0];
    // The block is the CodecPrivate, with cbSize set to the extra bytes it really holds.
    EXPECT_EQ(pin["format"].String().size(), 2 * c.waveFormat.size());
    const Json& fields = pin["fields"];
    for (const auto& [name, value] : c.fields) {
      // The check for absence comes first, because the lines below need the field to exist.
      if (value == "-") {
        EXPECT_FALSE(fields.Has(name)) << name;
        continue;
      }
      ASSERT_TRUE(fields.Has(name)) << name;
      const Json& field = fields[name];
      // Strings get their quotes back and anything else is read as an integer, so one map of texts
      // can describe both kinds. A field of another kind, such as a boolean, would need a case of
      // its own.
      const std::string text =
          field.GetKind() == Json::Kind::String ? "\"" + field.String() + "\"" : std::to_string(field.Int());
      EXPECT_EQ(text, value) << name;
    }
  }

  // Shorter than a WAVEFORMATEX: the pin offers a type without a format block.
  TempFile tooShort(AcmFile({0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE}));
  const Json info = InfoJson(tooShort.Path());
  // The pin is still there; what is missing is the block, hence an empty format and no decoded
  // fields.
  ASSERT_EQ(info["pins"].Size(), 1u);
  EXPECT_EQ(info["pins"][0]["format"].String(), "");
  EXPECT_EQ(info["pins"][0]["fields"].Size(), 0u);
}

// Damage: what was passed over is counted on standard error and in the JSON; a file whose
// blocks are all malformed ends quickly, with the reason on the error line.
TEST(VexaCli, DamagedFilesAreCountedAndGarbageEndsWithItsReason) {
  FixtureTrack audio;
  audio.number = 1;
  audio.type = 2;
  audio.codecId = "A_AC3";
  audio.rate = 48000;
  audio.channels = 2;
  Block good;
  good.keyframe = true;
  good.frames = {Pattern(16)};
  // Builds one file in two strengths of damage: a good block, badBlocks malformed ones after it,
  // noise, and a second Cluster with another good block. The calls below differ in nothing but
  // that count.
  const auto file = [&](int badBlocks) {
    EbmlWriter w;
    w.EbmlHeader().OpenSegment();
    w.Open(ids::kInfo).UInt(ids::kTimecodeScale, 1000000).Close();
    w.Open(ids::kTracks);
    WriteTrackEntry(w, audio);
    w.Close();
    w.OpenCluster(0).SimpleBlock(good);
    // Track 1 (81), relative timecode 0, then flags 84: a keyframe with fixed-size lacing. The
    // last byte, 1, is the number of frames less one, so the block promises two frames and holds
    // no data for them.
    for (int i = 0; i < badBlocks; ++i) w.Element(ids::kSimpleBlock, {0x81, 0, 0, 0x84, 1});
    w.Close();
    // Pattern gives exactly the 300 bytes that the reports below must count as one stretch.
    w.Raw(Pattern(300, 7));  // noise between the Clusters
    // Something to find again after the noise, so that delivery has to resume instead of ending
    // there.
    w.OpenCluster(100).SimpleBlock(good).Close();
    w.Close();
    return w.Data();
  };
  TempFile damaged(file(2));
  for (const std::string command : {"samples", "play"}) {
    SCOPED_TRACE(command);
    const Result r = RunVexa({command, "--json", damaged.Path()});
    // Damage alone is no failure: as long as delivery reaches the end, the command succeeds and
    // merely reports what it dropped.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Compared whole, so the report must be one line, with its plural and singular forms right: "2
    // malformed blocks" but "1 unreadable stretch". Standard output carries the same counts as
    // JSON.
    EXPECT_EQ(r.err, "vexa " + command + ": " + damaged.Path() +
                         ": damaged data: 2 malformed blocks dropped, 1 unreadable stretch (300 bytes) passed over\n");
    EXPECT_TRUE(Contains(r.out, "\"skipped_blocks\":2,\"resynced_gaps\":1,\"skipped_bytes\":300,\"gave_up\":null"))
        << r.out;
  }
  // 5000 malformed blocks in a row are more than the splitter puts up with, so the good block in
  // the second Cluster is not reached.
  TempFile garbage(file(5000));
  const Result r = RunVexa({"samples", garbage.Path()});
  EXPECT_EQ(r.exitCode, 2);
  // The position depends on where the limit falls, so it is left open; the reason after it is
  // checked up to the end of the line.
  EXPECT_TRUE(Contains(r.err, ": delivery gave up at byte ")) << r.err;
  EXPECT_TRUE(Contains(r.err, ": too many malformed blocks in a row\n")) << r.err;
}

// Runs each unplayable file through three commands, with and without JSON, which makes 6 runs a
// case. Scripts can rely on the same outcome in all of them: status 2, nothing on standard output
// and one line on standard error that starts with the command and the path.
TEST(VexaCli, FilesThatCannotBePlayedGiveOneErrorLineAndStatusTwo) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempFile noise(Pattern(4096, 7), ".mkv");
  // A valid header and a Segment with Info, closed without Tracks, so the search for them runs to
  // the end of the file.
  EbmlWriter webmWithoutTracks;
  webmWithoutTracks.EbmlHeader("webm")
      .OpenSegment()
      .Open(ids::kInfo)
      .UInt(ids::kTimecodeScale, 1000000)
      .Close()
      .Close();
  TempFile noTracks(webmWithoutTracks.Data(), ".webm");
  TempFile text(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, ".mkv");
  // The header is all there is. The expected reason names the DocType and not the Segment that is
  // absent too, so the DocType has to be judged first.
  TempFile otherDocType(EbmlWriter().EbmlHeader("foo").Data(), ".mkv");
  // A Void element may stand before the Segment and is passed over. The failure is then the end of
  // the file and not an element in the wrong place, which is the case of the next file.
  TempFile noSegment(EbmlWriter().EbmlHeader().Void(4).Data(), ".mkv");
  // The EBML header takes 40 bytes, hence "Tags at byte 40" in the reason. The Segment that
  // follows does not help, because Tags already stands in its place.
  TempFile tagsFirst(EbmlWriter().EbmlHeader().Element(ids::kTags, {}).OpenSegment().Close().Data(), ".mkv");
  // A TrackNumber of 9 bytes, more than any integer holds: the Tracks element does not load.
  EbmlWriter badTrackNumber;
  badTrackNumber.EbmlHeader().OpenSegment().Open(ids::kTracks).Open(ids::kTrackEntry);
  // EBML integers have at most 8 bytes. The reason gives byte 52 for Tracks: 40 for the EBML
  // header, then 4 for the Segment's ID and 8 for its size.
  badTrackNumber.Element(ids::kTrackNumber, Bytes(9, 0)).Close().Close();
  badTrackNumber.OpenCluster(0).Close().Close();
  TempFile wideTrackNumber(badTrackNumber.Data(), ".mkv");
  // The space in the name also checks that the path reaches the error line in one piece.
  const std::string missing = std::string(VEXA_BINARY_DIR) + "/no such file.mkv";
  // failure is a fragment of the line. Several entries stop just before a byte position or a
  // detail that is not checked here.
  const struct {
    std::string path;
    std::string failure;
  } cases[] = {
      {missing, "cannot open the file: 0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (No such file"},
      {VEXA_BINARY_DIR, "cannot open the file: 0x80070005 E_ACCESSDENIED"},
      // A refusal says why.
      {noise.Path(), "the splitter refused the file: 0x80004005 E_FAIL (not an EBML file: it begins with "},
      {text.Path(), "E_FAIL (not an EBML file: it begins with 68 65 6C 6C 6F 20 77 6F (\"hello wo\"))"},
      {otherDocType.Path(), "E_FAIL (DocType \"foo\" is neither \"matroska\" nor \"webm\")"},
      {noSegment.Path(), "E_FAIL (no Segment after the EBML header: the file ends at byte "},
      {tagsFirst.Path(), "E_FAIL (no Segment after the EBML header: Tags at byte 40 stands where the Segment must)"},
      {wideTrackNumber.Path(), "E_FAIL (no Tracks element: Tracks at byte 52 cannot be read: its TrackNumber at byte "},
      {noTracks.Path(), "the splitter refused the file: 0x80004005 E_FAIL (no Tracks element: the file ends at byte "},
      {ProresFile(),
       "the splitter refused the file: 0x80040217 VFW_E_CANNOT_CONNECT (no track gets a pin: track 1 "
       "\"V_PRORES\": unknown CodecID)"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"info", "samples", "play"}) {
      for (const bool json : {false, true}) {
        SCOPED_TRACE(command + " " + c.path + (json ? " --json" : ""));
        std::vector<std::string> args = {command, c.path};
        if (json) args.push_back("--json");
        const Result r = RunVexa(args);
        EXPECT_EQ(r.exitCode, 2);
        // This holds with --json too: a failure writes no partial or empty JSON document.
        EXPECT_TRUE(r.out.empty()) << r.out;
        // Fatal, because the prefix check below takes the whole of standard error for a single
        // line.
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("vexa " + command + ": " + c.path + ": ", 0), 0u) << r.err;
        EXPECT_TRUE(Contains(r.err, c.failure)) << r.err;
      }
    }
  }
}

// The commands that read the file themselves refuse it with the same kind of line: what failed,
// the HRESULT and the reason; frames says why as `info` does.
TEST(VexaCli, EbmlAndFramesRefusalsGiveTheHresultAndTheReason) {
  TempFile text(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, ".mkv");
  TempFile noSegment(EbmlWriter().EbmlHeader().Void(4).Data(), ".mkv");
  const std::string missing = std::string(VEXA_BINARY_DIR) + "/no such file.mkv";
  // Whole lines this time, compared for equality. The noSegment file ends at byte 46: 40 for the
  // EBML header and 6 for the Void element, which has one byte of ID, one of size and 4 of
  // content. ebml quotes four bytes of the text file, as many as the EBML signature has, where
  // frames quotes eight.
  const struct {
    std::string command;
    std::string path;
    std::string line;  // after "vexa COMMAND: PATH: "
  } cases[] = {
      {"frames", missing,
       "cannot open the file: 0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (No such file or directory)"},
      {"frames", text.Path(),
       "the file does not open as the splitter opens it: 0x80004005 E_FAIL (not an EBML file: it begins with "
       "68 65 6C 6C 6F 20 77 6F (\"hello wo\"))"},
      {"frames", noSegment.Path(),
       "the file does not open as the splitter opens it: 0x80004005 E_FAIL (no Segment after the EBML header: "
       "the file ends at byte 46)"},
      {"ebml", missing,
       "cannot open the file: 0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (No such file or directory)"},
      {"ebml", text.Path(), "not an EBML file: 0x80004005 E_FAIL (it begins with 68 65 6C 6C, not 1A 45 DF A3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path);
    const Result r = RunVexa({c.command, c.path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexa " + c.command + ": " + c.path + ": " + c.line + "\n");
  }
}

// `frames` gives the duration the splitter's pins report, the one `info` gives.
TEST(VexaCli, FramesAndInfoGiveOneDuration) {
  // Without ffmpeg the demo file is simply checked twice, so the test still runs.
  for (const std::string& path : {kDemo, HaveProgram("ffmpeg") ? AvFile() : kDemo}) {
    SCOPED_TRACE(path);
    const int64_t duration = InfoJson(path)["duration"].Int();
    const Result frames = RunVexa({"frames", path});
    ASSERT_EQ(frames.exitCode, 0) << frames.err;
    char seconds[40];
    // Turns units of 100 ns into seconds with seven decimals: 40310000 gives 4 and 310000, printed
    // as 4.0310000. Without the zero padding it would read 4.310000.
    std::snprintf(seconds, sizeof seconds, "%lld.%07lld", static_cast<long long>(duration / 10000000),
                  static_cast<long long>(duration % 10000000));
    // Looks at the first line only. The spaces on both sides keep the value from matching as a
    // part of a longer one.
    EXPECT_TRUE(Contains(Lines(frames.out).at(0), " duration=" + std::string(seconds) + "s ")) << frames.out;
  }
}

// VEXA_MODULE points the command at a module that does not exist. The failure must be reported
// like an unplayable file, with status 2, and not like wrong usage.
TEST(VexaCli, AModuleThatCannotBeLoadedIsAnError) {
  const Result r = RunVexa({"info"}, {{"VEXA_MODULE", std::string(VEXA_BINARY_DIR) + "/no_such_module.so"}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.err, "cannot load the splitter module")) << r.err;
  // 0x8007007E is Windows error 126 wrapped as an HRESULT: 0x8007 in the upper half, 0x7E in the
  // lower.
  EXPECT_TRUE(Contains(r.err, "0x8007007E HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)")) << r.err;
}

}  // namespace
}  // namespace vexa::test::cli
