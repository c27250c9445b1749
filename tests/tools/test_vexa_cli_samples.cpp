// `vexa samples` and `vexa play`: what they report agrees with ffprobe's packets of real files
// and with what the splitter delivers when the test runs it in a graph itself; positions and
// pin choice reach the graph; a file that ends early plays what it holds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/ebml_writer.h"
#include "support/temp_file.h"
#include "test_vexa_cli.h"

namespace vexa::test::cli {
namespace {

bool HaveFfmpeg() {
  return HaveProgram("ffmpeg") && HaveProgram("ffprobe");
}

// The events of `vexa samples --json`, each pin's in its order.
std::map<int, std::vector<Json>> EventsByPin(const std::vector<Json>& events) {
  std::map<int, std::vector<Json>> byPin;
  for (const Json& event : events) byPin[static_cast<int>(event["pin"].Int())].push_back(event);
  return byPin;
}

std::vector<Json> SamplesJson(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"samples", "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Result r = RunVexa(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  return ParseJsonLines(r.out);
}

bool IsSample(const Json& event) { return event.Has("md5"); }

// One pin's events against the same pin's events in the reference graph, field by field.
void ExpectSameEvents(const std::vector<Json>& events, const std::vector<RenderEvent>& reference) {
  ASSERT_EQ(events.size(), reference.size());
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    const Json& e = events[i];
    const RenderEvent& r = reference[i];
    switch (r.kind) {
      case RenderEventKind::Sample: {
        ASSERT_TRUE(IsSample(e));
        EXPECT_EQ(e.Size(), 8u);  // pin, start, stop, size, sync, preroll, discontinuity, md5
        const RenderedSample& s = r.sample;
        EXPECT_EQ(e["start"].IsNull(), !s.timeValid);
        if (s.timeValid) {
          EXPECT_EQ(e["start"].Int(), s.start);
        }
        EXPECT_EQ(e["stop"].IsNull(), !s.stopValid);
        if (s.stopValid) {
          EXPECT_EQ(e["stop"].Int(), s.stop);
        }
        EXPECT_EQ(e["size"].Int(), s.length);
        EXPECT_EQ(e["sync"].Bool(), s.syncPoint);
        EXPECT_EQ(e["preroll"].Bool(), s.preroll);
        EXPECT_EQ(e["discontinuity"].Bool(), s.discontinuity);
        EXPECT_EQ(e["md5"].String(), s.md5);
        break;
      }
      case RenderEventKind::NewSegment:
        ASSERT_TRUE(e.Has("newsegment"));
        EXPECT_EQ(e["newsegment"]["start"].Int(), r.segmentStart);
        EXPECT_EQ(e["newsegment"]["stop"].Int(), r.segmentStop);
        EXPECT_EQ(e["newsegment"]["rate"].Number(), r.rate);
        break;
      case RenderEventKind::EndOfStream:
        ASSERT_TRUE(e.Has("eos"));
        EXPECT_TRUE(e["eos"].Bool());
        break;
      case RenderEventKind::BeginFlush:
      case RenderEventKind::EndFlush:
        ASSERT_TRUE(e.Has("flush"));
        EXPECT_EQ(e["flush"].String(), r.kind == RenderEventKind::BeginFlush ? "begin" : "end");
        break;
    }
  }
}

TEST(VexaCli, SamplesAgreeWithFfprobePacketsForEveryPin) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const std::string& path : {kDemo, AvFile(), MpegFile(), WebmFile(), MpegVideoFile()}) {
    SCOPED_TRACE(path);
    const Result info = RunVexa({"info", "--json", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const Json tracks = Json::Parse(info.out)["tracks"];
    const std::map<int, std::vector<Json>> byPin = EventsByPin(SamplesJson({"--select", "all", path}));
    const std::vector<ProbeStream> streams = ProbeStreams(path);
    const std::vector<ProbePacket> packets = ProbePackets(path);
    // ffprobe numbers the streams in the order of the file's track entries.
    ASSERT_EQ(streams.size(), tracks.Size());
    size_t pinned = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
      if (tracks[i]["pin"].IsNull()) continue;
      ++pinned;
      const int pin = static_cast<int>(tracks[i]["pin"].Int());
      SCOPED_TRACE("track " + std::to_string(tracks[i]["number"].Int()) + " on pin " + std::to_string(pin));
      std::vector<Json> samples;
      for (const Json& event : byPin.at(pin))
        if (IsSample(event)) samples.push_back(event);
      std::vector<ProbePacket> expected;
      for (const ProbePacket& packet : packets)
        if (packet.stream == static_cast<int>(i)) expected.push_back(packet);
      ASSERT_EQ(samples.size(), expected.size());
      for (size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE("packet " + std::to_string(k));
        EXPECT_EQ(samples[k]["size"].Int(), expected[k].size);
        EXPECT_EQ(samples[k]["md5"].String(), expected[k].md5);
        // Every frame of a laced block has the block's key flag, as ffprobe says.
        EXPECT_EQ(samples[k]["sync"].Bool(), expected[k].key);
        // The times of frames in a laced block lie between the block's, which ffprobe rounds to
        // its time base. ffmpeg writes no lacing; the demo file, from mkvmerge, does.
        if (path == kDemo) continue;
        if (streams[i].timeBase == "1/1000") {
          EXPECT_EQ(samples[k]["start"].Int(), expected[k].pts * 10000);
        }
      }
    }
    EXPECT_EQ(pinned, byPin.size());
  }
}

TEST(VexaCli, SamplesAreWhatTheSplitterDeliversInArrivalOrder) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const std::string& path : {kDemo, AvFile()}) {
    SCOPED_TRACE(path);
    const std::vector<Json> events = SamplesJson({path});
    const std::map<int, std::vector<Json>> byPin = EventsByPin(events);
    const std::vector<ReferencePin> reference = ReferenceRun(path);
    ASSERT_EQ(byPin.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
      SCOPED_TRACE("pin " + std::to_string(i + 1));
      const std::vector<Json>& pinEvents = byPin.at(static_cast<int>(i + 1));
      ExpectSameEvents(pinEvents, reference[i].events);
      // Each pin's stream: a new segment first, the end of stream last.
      EXPECT_TRUE(pinEvents.front().Has("newsegment"));
      EXPECT_TRUE(pinEvents.back().Has("eos"));
    }
    // The text form lists the same events, one line each. The pins' streams interleave
    // differently from run to run, so each pin's lines are compared with its own events.
    const Result text = RunVexa({"samples", path});
    ASSERT_EQ(text.exitCode, 0);
    std::map<int, std::vector<std::string>> linesByPin;
    const std::regex pinLine("pin ([0-9]+) (.*)");
    for (const std::string& line : Lines(text.out)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, pinLine)) << line;
      linesByPin[std::stoi(match[1])].push_back(match[2]);
    }
    const std::regex sample(
        "sample start=-?[0-9]+\\.[0-9]{7} stop=(-?[0-9]+\\.[0-9]{7}|-) size=([0-9]+) "
        "sync=([01]) preroll=[01] discontinuity=([01]) md5=([0-9a-f]{32})");
    for (const auto& [pin, pinEvents] : byPin) {
      SCOPED_TRACE("text of pin " + std::to_string(pin));
      const std::vector<std::string>& lines = linesByPin[pin];
      ASSERT_EQ(lines.size(), pinEvents.size());
      for (size_t k = 0; k < lines.size(); ++k) {
        const Json& event = pinEvents[k];
        std::smatch match;
        if (IsSample(event)) {
          ASSERT_TRUE(std::regex_match(lines[k], match, sample)) << lines[k];
          EXPECT_EQ(std::stoll(match[2]), event["size"].Int());
          EXPECT_EQ(match[3] == "1", event["sync"].Bool());
          EXPECT_EQ(match[4] == "1", event["discontinuity"].Bool());
          EXPECT_EQ(match[5], event["md5"].String());
        } else if (event.Has("eos")) {
          EXPECT_EQ(lines[k], "eos");
        } else if (event.Has("newsegment")) {
          EXPECT_EQ(lines[k].rfind("newsegment start=", 0), 0u) << lines[k];
        }
      }
    }
  }
}

// An AVC track without CodecPrivate offers no type a renderer takes: its pin stays unconnected,
// the tool says so once, and the audio pin plays to its end.
TEST(VexaCli, APinThatCannotConnectIsNamedAndTheOthersPlay) {
  EbmlWriter w;
  w.EbmlHeader("matroska");
  w.OpenSegment();
  w.Open(0x1549A966).UInt(0x2AD7B1, 1000000).Close();
  w.Open(0x1654AE6B);
  w.Open(0xAE).UInt(0xD7, 1).UInt(0x83, 1).String(0x86, "V_MPEG4/ISO/AVC");
  w.Open(0xE0).UInt(0xB0, 64).UInt(0xBA, 48).Close().Close();
  w.Open(0xAE).UInt(0xD7, 2).UInt(0x83, 2).String(0x86, "A_AC3");
  w.Open(0xE1).Float(0xB5, 48000.0).UInt(0x9F, 2).Close().Close();
  w.Close();
  w.OpenCluster(0);
  for (int16_t i = 0; i < 5; ++i) {
    w.SimpleBlock({1, static_cast<int16_t>(40 * i), i == 0, false, false, Lacing::kNone, {Pattern(32)}, 0});
    w.SimpleBlock({2, static_cast<int16_t>(40 * i), true, false, false, Lacing::kNone, {Pattern(16)}, 0});
  }
  w.Close().Close();
  TempFile file(w.Data());

  const Result r = RunVexa({"samples", "--json", file.Path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "pin 1 (V_MPEG4/ISO/AVC) does not connect")) << r.err;
  const std::map<int, std::vector<Json>> byPin = EventsByPin(ParseJsonLines(r.out));
  ASSERT_EQ(byPin.size(), 1u);
  ASSERT_EQ(byPin.count(2), 1u);
  const std::vector<Json>& audio = byPin.at(2);
  EXPECT_EQ(std::count_if(audio.begin(), audio.end(), IsSample), 5);
  EXPECT_TRUE(audio.back().Has("eos"));
}

TEST(VexaCli, StartStopAndPinReachTheGraph) {
  const std::vector<Json> events = SamplesJson({"--start", "2", "--stop", "3", "--pin", "2"});
  const std::map<int, std::vector<Json>> byPin = EventsByPin(events);
  ASSERT_EQ(byPin.size(), 1u);
  ASSERT_EQ(byPin.count(2), 1u);
  const std::vector<Json>& pin = byPin.at(2);
  ASSERT_TRUE(pin.front().Has("newsegment"));
  EXPECT_EQ(pin.front()["newsegment"]["start"].Int(), 20000000);
  // The segment ends at the stop, not at the end of the file.
  EXPECT_EQ(pin.front()["newsegment"]["stop"].Int(), 30000000);
  ASSERT_GE(pin.size(), 3u);
  EXPECT_TRUE(pin[1]["discontinuity"].Bool());

  const std::vector<ReferencePin> reference = ReferenceRun(kDemo, 20000000, 30000000, {2});
  ASSERT_EQ(reference.size(), 2u);
  EXPECT_TRUE(reference[0].events.empty());
  ExpectSameEvents(pin, reference[1].events);

  // The stop ends the pin: what it delivered is what a play without it delivers up to the
  // first block that starts at or after 3 s (a laced block before it comes whole).
  EXPECT_TRUE(pin.back().Has("eos"));
  const std::vector<Json> whole = EventsByPin(SamplesJson({"--start", "2", "--pin", "2"})).at(2);
  // Without a stop it ends at the duration.
  const Result info = RunVexa({"info", "--json"});
  ASSERT_EQ(info.exitCode, 0);
  EXPECT_EQ(whole.front()["newsegment"]["stop"].Int(), Json::Parse(info.out)["duration"].Int());
  const size_t samples = pin.size() - 2;  // without the new segment and the end of stream
  ASSERT_GT(whole.size(), samples + 2);
  for (size_t i = 1; i <= samples; ++i) EXPECT_EQ(whole[i]["md5"].String(), pin[i]["md5"].String());
  EXPECT_GE(whole[samples + 1]["start"].Int(), 10000000);
  EXPECT_LT(pin[samples]["start"].Int(), whole[samples + 1]["start"].Int());
}

TEST(VexaCli, OneAudioTrackPlaysAndSelectChoosesWhich) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = AvFile();  // MJPEG, AC-3, FLAC
  const Result info = RunVexa({"info", "--json", path});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const Json streams = Json::Parse(info.out)["streams"];
  ASSERT_EQ(streams.Size(), 3u);
  const bool plays[] = {true, true, false};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(streams[i]["pin"].Int(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(streams[i]["group"].Int(), i == 0 ? 0 : 1);
    EXPECT_EQ(streams[i]["enabled"].Bool(), plays[i]) << i;
  }

  const std::vector<ProbePacket> packets = ProbePackets(path);
  for (const int chosen : {2, 3}) {
    SCOPED_TRACE("--select " + std::to_string(chosen));
    const std::map<int, std::vector<Json>> byPin =
        EventsByPin(SamplesJson({"--select", std::to_string(chosen), path}));
    const int other = chosen == 2 ? 3 : 2;
    const std::vector<Json>& silent = byPin.at(other);
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_TRUE(silent[0].Has("newsegment"));
    EXPECT_TRUE(silent[1].Has("eos"));
    const std::vector<Json>& heard = byPin.at(chosen);
    const auto expected = std::count_if(packets.begin(), packets.end(),
                                        [&](const ProbePacket& p) { return p.stream == chosen - 1; });
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), IsSample), expected);
    EXPECT_EQ(std::count_if(byPin.at(1).begin(), byPin.at(1).end(), IsSample),
              std::count_if(packets.begin(), packets.end(), [](const ProbePacket& p) { return p.stream == 0; }));
  }
  EXPECT_EQ(RunVexa({"samples", "--select", "4", path}).exitCode, 1);
  EXPECT_EQ(RunVexa({"samples", "--select", "some", path}).exitCode, 1);
}

// H.264 with B-frames (a keyframe every 1.2 s) and Opus (SeekPreRoll 80 ms), made by ffmpeg.
std::string H264OpusFile() {
  return MakeFile("h264_bframes_opus.mkv",
                  "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 "
                  "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
                  "-c:v libx264 -bf 2 -x264-params b-adapt=0 -g 30 -c:a libopus");
}

TEST(VexaCli, ASeekToAKeyframeStartsTheVideoThereAndOnlyTheOpusTrackEarlier) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string path = H264OpusFile();
  if (path.empty()) GTEST_SKIP() << "ffmpeg cannot encode H.264 and Opus here";
  const std::vector<ProbePacket> packets = ProbePackets(path);
  std::vector<ProbePacket> keys;
  for (const ProbePacket& p : packets)
    if (p.stream == 0 && p.key && p.pts >= 1000) keys.push_back(p);  // with 80 ms of audio before
  ASSERT_GE(keys.size(), 2u);
  for (const ProbePacket& key : keys) {
    const std::string start = std::to_string(key.pts) + "e-3";
    SCOPED_TRACE("--start " + start);
    const std::map<int, std::vector<Json>> byPin =
        EventsByPin(SamplesJson({"--start", start, "--select", "all", path}));
    // The video starts with that keyframe, and has every frame stored from it on.
    std::vector<Json> video;
    for (const Json& event : byPin.at(1))
      if (IsSample(event)) video.push_back(event);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0]["start"].Int(), 0);
    EXPECT_EQ(video[0]["md5"].String(), key.md5);
    EXPECT_TRUE(video[0]["sync"].Bool());
    EXPECT_EQ(static_cast<int64_t>(video.size()),
              std::count_if(packets.begin(), packets.end(),
                            [&](const ProbePacket& p) { return p.stream == 0 && p.pos >= key.pos; }));
    // Opus starts with the frame that covers 80 ms before the target, as preroll.
    std::vector<Json> audio;
    for (const Json& event : byPin.at(2))
      if (IsSample(event)) audio.push_back(event);
    ASSERT_FALSE(audio.empty());
    const int64_t first = audio[0]["start"].Int();
    EXPECT_LE(first, -800000);
    EXPECT_GT(first, -1200000);
    for (const Json& sample : audio) EXPECT_EQ(sample["preroll"].Bool(), sample["start"].Int() < 0);
  }
}

TEST(VexaCli, AStopDeliversEveryFrameBeforeItInPresentationOrder) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // H.264 with B-frames: frames shown before a stop are stored after frames shown after it.
  const std::string path = H264OpusFile();
  if (path.empty()) GTEST_SKIP() << "ffmpeg cannot encode H.264 and Opus here";
  const std::vector<ProbePacket> packets = ProbePackets(path);
  ASSERT_FALSE(packets.empty());
  // Stops just after a B-frame that is stored after a frame shown later: one in each second.
  std::vector<std::string> stops;
  int64_t previous = -1;
  for (const ProbePacket& p : packets) {
    if (p.stream != 0) continue;
    if (p.pts < previous && p.pts / 1000 == static_cast<int64_t>(stops.size()) + 1)
      stops.push_back(std::to_string(p.pts + 1) + "e-3");
    previous = p.pts;
  }
  ASSERT_EQ(stops.size(), 3u) << "the encode has no B-frames stored after later frames";
  const auto audio = std::find_if(packets.begin(), packets.end(), [](const ProbePacket& p) { return p.stream == 1; });
  ASSERT_NE(audio, packets.end());
  const int64_t firstAudio = audio->pts;
  for (const std::string& stop : stops) {
    SCOPED_TRACE("--stop " + stop);
    const int64_t stopMs = std::llround(std::stod(stop) * 1000);
    const std::map<int, std::vector<Json>> byPin =
        EventsByPin(SamplesJson({"--stop", stop, "--select", "all", path}));
    for (int stream : {0, 1}) {
      SCOPED_TRACE("stream " + std::to_string(stream));
      // ffprobe gives Opus packets its codec delay earlier; the splitter's times start at 0.
      const int64_t shift = stream == 1 ? -firstAudio : 0;
      std::vector<int64_t> expected, delivered;
      for (const ProbePacket& p : packets)
        if (p.stream == stream && p.pts + shift < stopMs) expected.push_back((p.pts + shift) * 10000);
      for (const Json& event : byPin.at(stream + 1))
        if (IsSample(event)) delivered.push_back(event["start"].Int());
      std::sort(expected.begin(), expected.end());
      std::sort(delivered.begin(), delivered.end());
      EXPECT_EQ(delivered, expected);
      EXPECT_TRUE(byPin.at(stream + 1).back().Has("eos"));
    }
  }
}

TEST(VexaCli, PlayProgressBarReachesTheEndOnATerminal) {
  // The demo file's last frame starts 21 ms before its end: the bar stood at 99 % when the play
  // was over. script gives the tool a terminal for its standard error.
  if (!HaveProgram("script")) GTEST_SKIP() << "needs script (util-linux)";
  const std::optional<std::string> out =
      RunCommand("script -qec " + ShellQuote(ShellQuote(VEXA_TOOL_PATH) + " play") + " /dev/null");
  ASSERT_TRUE(out);
  const std::vector<std::string> drawn = Lines(std::regex_replace(*out, std::regex("\r"), "\n"));
  std::string last;
  for (const std::string& line : drawn) {
    if (Contains(line, "%  ")) last = line;
  }
  EXPECT_TRUE(Contains(last, "] 100%  4.0310000 / 4.0310000 s")) << last;
}

TEST(VexaCli, PlayReportsWhatEachPinDelivered) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // --null renderers read nothing but see the same samples.
  for (const std::string& path : {kDemo, AvFile()})
    for (const bool null : {false, true}) {
      SCOPED_TRACE(path + (null ? " --null" : ""));
      const Result r =
          RunVexa(null ? std::vector<std::string>{"play", "--json", "--null", "--select", "all", path}
                       : std::vector<std::string>{"play", "--json", "--select", "all", path});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(r.err.empty()) << r.err;  // no progress bar when standard error is not a terminal
      const Json play = Json::Parse(r.out);
      ASSERT_EQ(play.Size(), 7u);
      EXPECT_GT(play["seconds"].Number(), 0.0);
      EXPECT_EQ(play["skipped_blocks"].Number(), 0.0);
      EXPECT_EQ(play["resynced_gaps"].Number(), 0.0);
      const std::vector<ReferencePin> reference = ReferenceRun(path, -1, -1, {}, true);
      ASSERT_EQ(play["pins"].Size(), reference.size());
      int64_t total = 0;
      for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE("pin " + std::to_string(i + 1));
        std::vector<RenderedSample> samples;
        int64_t bytes = 0;
        for (const RenderEvent& event : reference[i].events) {
          if (event.kind != RenderEventKind::Sample) continue;
          samples.push_back(event.sample);
          bytes += event.sample.length;
        }
        ASSERT_FALSE(samples.empty());
        const Json& pin = play["pins"][i];
        EXPECT_EQ(pin.Size(), 5u);
        EXPECT_EQ(pin["index"].Int(), static_cast<int64_t>(i + 1));
        EXPECT_EQ(pin["samples"].Int(), static_cast<int64_t>(samples.size()));
        EXPECT_EQ(pin["bytes"].Int(), bytes);
        EXPECT_EQ(pin["first"].Int(), samples.front().start);
        EXPECT_EQ(pin["last"].Int(), samples.back().start);
        total += bytes;
      }
      EXPECT_EQ(play["bytes"].Int(), total);
    }

  // The README's main command: the demo file's pins, chapters and play-through.
  const Result text = RunVexa({"play"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::vector<std::string> expected = {
      "pin 1: V_MPEG4/ISO/AVC, MEDIATYPE_Video, FOURCC 'AVC1'",
      "pin 2: A_AAC, MEDIATYPE_Audio, WAVE_FORMAT 0x00FF \\(AAC\\)",
      "chapter 1: 0\\.0000000 to 2\\.0000000 \"Opening\"",
      "chapter 2: 2\\.0000000 to 4\\.0000000 \"Finale\"",
      "pin 1: 100 samples, [0-9]+ bytes, first 0\\.[0-9]{7} s, last 3\\.[0-9]{7} s",
      "pin 2: [0-9]+ samples, [0-9]+ bytes, first 0\\.0000000 s, last 4\\.[0-9]{7} s",
      "entered chapter 1 \"Opening\"",
      "entered chapter 2 \"Finale\"",
      "played [0-9]+ samples, [0-9]+ bytes in [0-9]+\\.[0-9]{3} s( \\([0-9.]+ MB/s\\))?",
  };
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), expected.size()) << text.out;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
}

// A file cut short plays the samples it holds whole, the same as the whole file's, and ends
// every pin's stream cleanly.
TEST(VexaCli, AFileThatEndsEarlyPlaysWhatItHolds) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string whole = AvFile();
  struct stat info {};
  ASSERT_EQ(stat(whole.c_str(), &info), 0);
  const std::map<int, std::vector<Json>> full = EventsByPin(SamplesJson({whole}));
  for (const double fraction : {0.6, 0.25}) {
    SCOPED_TRACE(fraction);
    const std::string cut = TruncatedCopy(whole, static_cast<size_t>(info.st_size * fraction),
                                          "cut" + std::to_string(static_cast<int>(fraction * 100)) + ".mkv");
    const std::map<int, std::vector<Json>> part = EventsByPin(SamplesJson({cut}));
    size_t delivered = 0, all = 0;
    for (const auto& [pin, events] : part) {
      SCOPED_TRACE("pin " + std::to_string(pin));
      ASSERT_FALSE(events.empty());
      EXPECT_TRUE(events.back().Has("eos"));
      const std::vector<Json>& reference = full.at(pin);
      ASSERT_LE(events.size(), reference.size());
      // Everything but the end of stream is what the whole file gives at the same place.
      for (size_t k = 0; k + 1 < events.size(); ++k) {
        if (!IsSample(events[k])) continue;
        ++delivered;
        EXPECT_EQ(events[k]["md5"].String(), reference[k]["md5"].String()) << k;
        EXPECT_EQ(events[k]["start"].Int(), reference[k]["start"].Int()) << k;
      }
    }
    for (const auto& [pin, events] : full)
      for (const Json& event : events) all += IsSample(event) ? 1 : 0;
    EXPECT_GT(delivered, 0u);
    EXPECT_LT(delivered, all);
    const Result play = RunVexa({"play", cut});
    EXPECT_EQ(play.exitCode, 0) << play.err;
    std::remove(cut.c_str());
  }
}

}  // namespace
}  // namespace vexa::test::cli
