// What a player meets: under Wine, a player of our own (tests/windows/dshow_player.cpp) that
// knows only the system's DirectShow lets IGraphBuilder::RenderFile build the graph for files
// whose decoders Wine ships (MS Video 1, RGB24 and YUY2 video; MS ADPCM, A-law and PCM audio, as
// V_MS/VFW/FOURCC, A_MS/ACM and A_PCM tracks made by ffmpeg and mkvmerge), and plays them with
// the graph's clock into Wine's real renderers: a video window on Xvfb and DirectSound into a
// PulseAudio null sink. It checks which filters the graph holds (ours, not Wine's GStreamer
// splitter, which is switched off in the prefix), the duration against ffprobe's, a pause, a
// resume, a seek half-way, EC_COMPLETE after each run, the chapter-change events the
// application receives, and choosing the audio track of a two-language file through
// IAMStreamSelect, counting the samples each audio renderer receives.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filter/splitter.h"
#include "platform/com.h"
#include "support/ffprobe.h"
#include "support/headless_session.h"
#include "support/mkvinfo_tree.h"
#include "support/process.h"
#include "wine/wine_prefix.h"

namespace vexa::test {
namespace {

using nlohmann::json;

// Wine's filters, by the CLSIDs of the Windows SDK.
constexpr const char* kFileSource = "{E436EBB5-524F-11CE-9F53-0020AF0BA770}";
constexpr const char* kAviDecompressor = "{CF49D4E0-1115-11CE-B03A-0020AF0BA770}";
constexpr const char* kAcmWrapper = "{6A08CF80-0E18-11CF-A24D-0020AFD79767}";
constexpr const char* kDirectSound = "{79376820-07D0-11CF-A24D-0020AFD79767}";
constexpr const char* kColourConverter = "{1643E180-90F5-11CE-97D5-00AA0055595A}";
// The Video Renderer and the two Video Mixing Renderers: Wine's graph builder takes one of them.
const std::set<std::string> kVideoRenderers = {"{70E102B0-5556-11CE-97C0-00AA0055595A}",
                                               "{B87BEB7B-8D29-423F-AE4D-6582C10175AC}",
                                               "{51B4ABF3-748F-4E3B-A276-C828330E926A}"};

std::string OurClsid() { return GuidToString(CLSID_VexaMatroskaSplitter); }

// The prefix of this process: a screen and a sound server, and Wine set to use them, with its
// GStreamer plug-in and its ALSA driver switched off in the prefix's registry (DllOverrides), so
// that the graph builder cannot create Wine's GStreamer splitter, and sound goes to PulseAudio.
class PlayerPrefix {
 public:
  static PlayerPrefix& Get() {
    static PlayerPrefix prefix;
    return prefix;
  }

  const std::string& Failure() const { return failure; }
  const WinePrefix& Wine() const { return *wine; }

  // Registers the architecture's DLL and its file types once; false when regsvr32 fails.
  bool Register(const Arch& arch) {
    if (registered.count(arch.name) != 0) return true;
    const std::string dll = ShellQuote(WindowsPath(Dll(arch)));
    if (!wine->Run("wine regsvr32 /s " + dll).Ok() || !wine->Run("wine regsvr32 /s /n /i " + dll).Ok())
      return false;
    registered.insert(arch.name);
    return true;
  }

 private:
  PlayerPrefix() {
    if (!session.Failure().empty()) {
      failure = session.Failure();
      return;
    }
    wine = std::make_unique<WinePrefix>(WinePrefix::Options{"", session.Environment()});
    failure = wine->Failure();
    if (!failure.empty()) return;
    // A program that crashes ends with its backtrace (ShowCrashDialog 0) instead of waiting for a
    // click on Wine's crash dialog.
    const std::string overrides = "HKCU\\Software\\Wine\\DllOverrides";
    if (!wine->SetRegistryValue(overrides, "winegstreamer", "REG_SZ", "") ||
        !wine->SetRegistryValue(overrides, "winealsa.drv", "REG_SZ", "") ||
        !wine->SetRegistryValue("HKCU\\Software\\Wine\\Drivers", "Audio", "REG_SZ", "pulse") ||
        !wine->SetRegistryValue("HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"))
      failure = "reg add cannot set up the prefix";
  }

  HeadlessSession session;
  std::unique_ptr<WinePrefix> wine;
  std::set<std::string> registered;
  std::string failure;
};

// The JSON lines a run printed; lines that are not JSON are kept as strings.
std::vector<json> Lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(json::parse(line, nullptr, false));
    if (lines.back().is_discarded()) lines.back() = line;
  }
  return lines;
}

// The line whose key has the value (the first such), or null.
json Find(const std::vector<json>& lines, const std::string& key, const std::string& value) {
  for (const json& line : lines) {
    if (line.is_object() && line.contains(key) && line[key] == value) return line;
  }
  return nullptr;
}

std::multiset<std::string> FilterClsids(const std::vector<json>& lines) {
  std::multiset<std::string> clsids;
  for (const json& line : lines) {
    if (line.is_object() && line.contains("filter") && line.contains("clsid"))
      clsids.insert(line["clsid"].get<std::string>());
  }
  return clsids;
}

// The graph holds our splitter once behind File Source (Async), the decoders expected, and
// otherwise only Wine's renderers and converters: no other splitter claimed the file.
void ExpectGraph(const std::vector<json>& lines, const std::vector<std::string>& decoders, size_t audioRenderers) {
  const std::multiset<std::string> clsids = FilterClsids(lines);
  EXPECT_EQ(clsids.count(OurClsid()), 1u);
  EXPECT_EQ(clsids.count(kFileSource), 1u);
  EXPECT_EQ(clsids.count(kDirectSound), audioRenderers);
  for (const std::string& decoder : decoders) EXPECT_GE(clsids.count(decoder), 1u) << decoder;
  size_t video = 0;
  for (const std::string& clsid : clsids) {
    if (kVideoRenderers.count(clsid) != 0) {
      ++video;
      continue;
    }
    const bool known = clsid == OurClsid() || clsid == kFileSource || clsid == kDirectSound ||
                       clsid == kAviDecompressor || clsid == kAcmWrapper || clsid == kColourConverter;
    EXPECT_TRUE(known) << "a filter of no expected kind in the graph: " << clsid;
  }
  EXPECT_EQ(video, 1u);
}

std::vector<std::string> CodecIds(const std::string& path) {
  std::vector<std::string> ids;
  const std::optional<MkvinfoNode> tree = RunMkvinfo(path);
  const MkvinfoNode* segment = tree ? tree->Find("Segment") : nullptr;
  const MkvinfoNode* tracks = segment ? segment->Find("Tracks") : nullptr;
  if (tracks == nullptr) return ids;
  for (const MkvinfoNode* track : tracks->FindAll("Track")) {
    const MkvinfoNode* id = track->Find("Codec ID");
    ids.push_back(id ? id->value : "");
  }
  return ids;
}

constexpr const char* kVideo = "-f lavfi -i testsrc=size=64x48:rate=25:duration=";
constexpr const char* kTone = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=";

// A file ffmpeg makes and mkvmerge remuxes into the one played. mkvmerge reads raw video and
// PCM from an AVI, but refuses MS ADPCM and A-law there: those ffmpeg writes as Matroska itself
// (as A_MS/ACM), and mkvmerge keeps the CodecIDs of a Matroska input.
struct PlayerFile {
  const char* name;
  const char* source;     // ffmpeg's file, under the run folder
  std::string arguments;  // ffmpeg's
  bool withChapters;      // mkvmerge adds three chapters of a second each
  std::vector<std::string> codecIds;
  std::vector<std::string> decoders;  // Wine's filters that must decode it
  size_t audioTracks;
  std::vector<long> chapters;           // the chapter-change events of the run from the start
  std::vector<long> chaptersAfterSeek;  // of the run from half-way
};

std::string ChapterFile() {
  const std::string text =
      "CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:00:01.000\nCHAPTER02NAME=Two\n"
      "CHAPTER03=00:00:02.000\nCHAPTER03NAME=Three\n";
  return WriteRunFile("player-chapters.txt", std::vector<uint8_t>(text.begin(), text.end()));
}

const std::vector<PlayerFile>& Files() {
  static const std::vector<PlayerFile> files = {
      // The events name chapters 1 to 3, and from half-way (1.5 s) the second and the third.
      {"player-msvideo1-adpcm-chapters.mkv",
       "player-msvideo1-adpcm.mkv",
       std::string(kVideo) + "3 " + kTone + "3 -c:v msvideo1 -c:a adpcm_ms",
       true,
       {"V_MS/VFW/FOURCC", "A_MS/ACM"},
       {kAviDecompressor, kAcmWrapper},
       1,
       {1, 2, 3},
       {2, 3}},
      // Without chapters, the chapter that holds the first frame (none: 0) is announced by every
      // run.
      {"player-rgb24-alaw.mkv",
       "player-rgb24-alaw-source.mkv",
       std::string(kVideo) + "2 " + kTone + "2 -c:v rawvideo -pix_fmt bgr24 -allow_raw_vfw 1 -c:a pcm_alaw",
       false,
       {"V_MS/VFW/FOURCC", "A_MS/ACM"},
       {kAcmWrapper},
       1,
       {0},
       {0}},
      // mkvmerge gives raw video from an AVI a Cluster per frame.
      {"player-yuy2-pcm.mkv",
       "player-yuy2-pcm.avi",
       std::string(kVideo) + "2 " + kTone + "2 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le",
       false,
       {"V_MS/VFW/FOURCC", "A_PCM/INT/LIT"},
       {},
       1,
       {0},
       {0}},
  };
  return files;
}

// The file played; empty when ffmpeg or mkvmerge cannot make it.
std::string MakeFile(const PlayerFile& file) {
  const std::string source = MakeFfmpegFile(file.source, file.arguments);
  if (source.empty() || !HaveProgram("mkvmerge")) return {};
  std::string options;
  if (file.withChapters) {
    const std::string chapters = ChapterFile();
    if (chapters.empty()) return {};
    options = "--chapters " + ShellQuote(chapters);
  }
  const std::string path = RunDirectory() + "/" + file.name;
  if (!RunQuietly("mkvmerge -q -o " + ShellQuote(path) + " " + options + " " + ShellQuote(source))) return {};
  return path;
}

// Two audio tracks, English at 22050 Hz and French at 11025 Hz, the French one the default: the
// rates tell the renderers apart, the flags make the French track the first choice.
std::string TwoLanguageFile() {
  const std::string source = MakeFfmpegFile(
      "player-two-languages.avi", std::string(kVideo) + "2 " + kTone +
                                      "2 -f lavfi -i sine=frequency=880:sample_rate=11025:duration=2 "
                                      "-map 0 -map 1 -map 2 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le");
  if (source.empty() || !HaveProgram("mkvmerge")) return {};
  const std::string path = RunDirectory() + "/player-two-languages.mkv";
  if (!RunQuietly("mkvmerge -q -o " + ShellQuote(path) +
                  " --language 1:eng --default-track-flag 1:0 --language 2:fre --default-track-flag 2:1 " +
                  ShellQuote(source)))
    return {};
  return path;
}

class WinePlayer : public ::testing::TestWithParam<Arch> {
 protected:
  void SetUp() override {
    PlayerPrefix& prefix = PlayerPrefix::Get();
    if (!prefix.Failure().empty()) GTEST_SKIP() << "Wine cannot play here: " << prefix.Failure();
    if (!prefix.Wine().RunsPrograms(GetParam()))
      GTEST_SKIP() << GetParam().name << " Wine cannot run programs here (wine32:i386 missing?); the "
                   << GetParam().name << " DLL is built and its exports checked only";
    ASSERT_TRUE(prefix.Register(GetParam())) << "regsvr32 " << Dll(GetParam());
    if (!HaveProgram("ffmpeg") || !HaveProgram("mkvmerge") || !HaveProgram("ffprobe"))
      GTEST_SKIP() << "ffmpeg, ffprobe and mkvmerge make and measure the files";
  }

  std::string Player() const { return TestProgram(GetParam(), "dshow_player"); }

  // Runs the player; its lines, and whether it ended with 0.
  std::vector<json> Run(const std::string& command, const std::string& path, bool* ok) const {
    const CommandResult r = PlayerPrefix::Get().Wine().Run("wine " + ShellQuote(Player()) + " " + command + " " +
                                                           ShellQuote(WindowsPath(path)));
    EXPECT_NE(WEXITSTATUS(r.status), 124) << "timed out after " << kWineTimeoutSeconds << " s";
    *ok = r.Ok();
    return Lines(r.out);
  }
};

TEST_P(WinePlayer, RenderFilePlaysToTheEndPausesResumesAndSeeks) {
  for (const PlayerFile& file : Files()) {
    SCOPED_TRACE(file.name);
    const std::string path = MakeFile(file);
    ASSERT_FALSE(path.empty()) << "ffmpeg and mkvmerge cannot make " << file.name;
    ASSERT_EQ(CodecIds(path), file.codecIds);
    const std::optional<double> probed = ProbeDuration(path);
    ASSERT_TRUE(probed.has_value());

    bool ok = false;
    const std::vector<json> lines = Run("play", path, &ok);
    std::ostringstream all;
    for (const json& line : lines) all << line.dump() << "\n";
    SCOPED_TRACE(all.str());
    EXPECT_TRUE(ok);
    EXPECT_EQ(Find(lines, "step", "render")["hr"], "0x00000000");
    ExpectGraph(lines, file.decoders, file.audioTracks);

    // Both give the file's Duration (the filter the end of the data instead when the Duration
    // overstates it by more than 1 %), ffprobe to the microsecond: 1 ms leaves room for rounding
    // only, far below a frame (40 ms), so that a duration one frame short fails.
    const json duration = Find(lines, "step", "duration");
    ASSERT_TRUE(duration.is_object());
    EXPECT_NEAR(duration["duration"].get<double>() / 1e7, *probed, 0.001);

    const json pause = Find(lines, "step", "pause");
    ASSERT_TRUE(pause.is_object());
    EXPECT_EQ(pause["state"], 1) << "State_Paused";
    EXPECT_EQ(pause["position"], pause["later"]) << "the position moves while paused";

    const json complete = Find(lines, "step", "complete");
    ASSERT_TRUE(complete.is_object()) << "no EC_COMPLETE after the resume";
    EXPECT_EQ(complete["hr"], "0x00000000");
    EXPECT_EQ(complete["chapters"].get<std::vector<long>>(), file.chapters);

    const json seek = Find(lines, "step", "seek");
    ASSERT_TRUE(seek.is_object()) << "no EC_COMPLETE after the seek";
    EXPECT_EQ(seek["hr"], "0x00000000");
    EXPECT_EQ(seek["chapters"].get<std::vector<long>>(), file.chaptersAfterSeek);
  }
}

// The audio renderer of the given rate in a pass's list, or null.
json RendererOfRate(const json& renderers, long rate) {
  for (const json& renderer : renderers) {
    if (renderer["rate"] == rate) return renderer;
  }
  return nullptr;
}

TEST_P(WinePlayer, StreamSelectPlaysOneAudioTrackAtATime) {
  const std::string path = TwoLanguageFile();
  ASSERT_FALSE(path.empty()) << "ffmpeg and mkvmerge cannot make the two-language file";
  bool ok = false;
  const std::vector<json> lines = Run("select", path, &ok);
  std::ostringstream all;
  for (const json& line : lines) all << line.dump() << "\n";
  SCOPED_TRACE(all.str());
  EXPECT_EQ(Find(lines, "step", "render")["hr"], "0x00000000");
  // RenderFile renders both audio pins; only the enabled one may deliver samples.
  ExpectGraph(lines, {}, 2);
  const json select = Find(lines, "step", "IAMStreamSelect");
  ASSERT_TRUE(select.is_object());
  const json firstPass = Find(lines, "pass", "first choice");
  ASSERT_EQ(select["hr"], "0x00000000") << "no filter of the graph offers IAMStreamSelect; without it "
                                        << (firstPass.is_object() ? firstPass["renderers"].dump() : "nothing");
  EXPECT_EQ(select["filter"], "Vexa Matroska Splitter");
  EXPECT_TRUE(ok);

  // One entry per track: the video group 0, both audio tracks in group 1 with their languages;
  // the default (French) track is the first choice.
  std::vector<json> streams;
  for (const json& line : lines) {
    if (line.is_object() && line.contains("stream") && line.contains("group")) streams.push_back(line);
  }
  ASSERT_EQ(streams.size(), 6u) << "three entries, listed before and after Enable";
  constexpr long kEnabled = 1;  // AMSTREAMSELECTINFO_ENABLED
  EXPECT_EQ(streams[0]["group"], 0);
  EXPECT_EQ(streams[1]["group"], 1);
  EXPECT_EQ(streams[2]["group"], 1);
  EXPECT_EQ(streams[1]["lcid"], 1033);
  EXPECT_EQ(streams[1]["rate"], 22050);
  EXPECT_EQ(streams[2]["lcid"], 1036);
  EXPECT_EQ(streams[2]["rate"], 11025);
  EXPECT_EQ(streams[1]["flags"].get<long>() & kEnabled, 0);
  EXPECT_EQ(streams[2]["flags"].get<long>() & kEnabled, kEnabled);
  // After Enable of the English track: it alone is enabled in its group.
  EXPECT_EQ(streams[4]["flags"].get<long>() & kEnabled, kEnabled);
  EXPECT_EQ(streams[5]["flags"].get<long>() & kEnabled, 0);

  struct Pass {
    const char* name;
    long playing;
    long silent;
  };
  for (const Pass& pass : {Pass{"first choice", 11025, 22050}, Pass{"enabled while stopped", 22050, 11025}}) {
    SCOPED_TRACE(pass.name);
    const json line = Find(lines, "pass", pass.name);
    ASSERT_TRUE(line.is_object());
    EXPECT_EQ(line["hr"], "0x00000000") << "EC_COMPLETE";
    ASSERT_EQ(line["renderers"].size(), 2u);
    EXPECT_GT(RendererOfRate(line["renderers"], pass.playing)["samples"], 0);
    EXPECT_EQ(RendererOfRate(line["renderers"], pass.silent)["samples"], 0);
  }
  // Switched back to French half-way through a run: English played up to the switch, French
  // after it, from where the playback was (fewer samples than from the start), and the run still
  // completes. English may have had one sample on its way when the switch came.
  const json running = Find(lines, "pass", "enabled while running");
  ASSERT_TRUE(running.is_object());
  EXPECT_EQ(running["hr"], "0x00000000") << "EC_COMPLETE";
  EXPECT_GT(RendererOfRate(running["before"], 22050)["samples"], 0);
  EXPECT_EQ(RendererOfRate(running["before"], 11025)["samples"], 0);
  const long french = RendererOfRate(running["renderers"], 11025)["samples"].get<long>();
  EXPECT_GT(french, 0);
  EXPECT_LT(french, RendererOfRate(Find(lines, "pass", "first choice")["renderers"], 11025)["samples"].get<long>());
  EXPECT_LE(RendererOfRate(running["renderers"], 22050)["samples"], 1);
}

INSTANTIATE_TEST_SUITE_P(Arch, WinePlayer, ::testing::ValuesIn(kArchs),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vexa::test
