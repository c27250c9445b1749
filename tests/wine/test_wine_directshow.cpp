// The Windows DLLs in a real DirectShow graph: Wine's (quartz: Filter Graph Manager, File Source
// (Async), Sample Grabber, Null Renderer). In a fresh Wine prefix each DLL is registered with
// regsvr32, its keys are read back with reg, the test program (tests/windows/dshow_play.cpp)
// plays the demo file and real files made by ffmpeg, and every sample must equal what the Linux
// module delivers for the same file (`vexa samples --json`), with and without a seek; then the
// filter mapper, the source filter the graph picks, unloading, and unregistration.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "filter/splitter.h"
#include "platform/com.h"
#include "support/process.h"
#include "wine/wine_prefix.h"

namespace vexa::test {
namespace {

size_t Count(const PinSamples& pins) {
  size_t n = 0;
  for (const auto& [pin, samples] : pins) n += samples.size();
  return n;
}

std::string GuidText(REFGUID guid) { return GuidToString(guid); }

// Samples compared in this run, for the summary line.
size_t g_samplesCompared = 0;
size_t g_filesPlayed = 0;

struct PlayFile {
  const char* name;  // under the run folder; "demo" is the bundled file
  const char* arguments;
  double seekTo;  // seconds
  // When given, ffmpeg's file is remuxed by mkvmerge with these options into the one played.
  const char* mkvmerge = nullptr;
};

const PlayFile kFiles[] = {
    {"demo", "", 2.5},
    {"wine-h264-aac.mkv",
     "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=3 "
     "-c:v libx264 -g 12 -c:a aac -cluster_time_limit 400",
     1.5},
    {"wine-vp8-vorbis.webm",
     "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=3 "
     "-c:v libvpx -g 10 -deadline realtime -c:a libvorbis",
     1.2},
    {"wine-mpeg2-mp3-vorbis.mkv",
     "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:sample_rate=44100:duration=3 "
     "-map 0 -map 1 -map 1 -c:v mpeg2video -g 10 -c:a:0 libmp3lame -c:a:1 libvorbis -cluster_time_limit 300",
     2.0},
    {"wine-mjpeg-ac3-flac-pcm.mkv",
     "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=660:sample_rate=44100:duration=3 "
     "-map 0 -map 1 -map 1 -map 1 -c:v mjpeg -q:v 8 -c:a:0 ac3 -c:a:1 flac -c:a:2 pcm_s16le "
     "-cluster_time_limit 300",
     1.0},
    // The newer rows.
    {"wine-vp9-opus.webm",
     "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=3 "
     "-c:v libvpx-vp9 -g 10 -deadline realtime -cpu-used 8 -c:a libopus",
     1.2},
    {"wine-hevc-eac3-alac.mkv",
     "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=3 "
     "-map 0 -map 1 -map 1 -c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:keyint=10 "
     "-c:a:0 eac3 -c:a:1 alac -cluster_time_limit 300",
     1.5},
    {"wine-av1-opus.mkv",
     "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=3 "
     "-c:v libaom-av1 -cpu-used 8 -g 10 -c:a libopus",
     1.2},
    // Both tracks zlib-compressed: the DLL inflates with the zlib it links.
    {"wine-zlib.mkv",
     "-f lavfi -i testsrc=size=96x64:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -g 12 -c:a ac3",
     1.5, "--compression 0:zlib --compression 1:zlib"},
};

std::string FilePath(const PlayFile& file) {
  if (std::string(file.name) == "demo") return std::string(VEXA_SOURCE_DIR) + "/data/demo.mkv";
  if (file.mkvmerge == nullptr) return MakeFfmpegFile(file.name, file.arguments);
  const std::string source = MakeFfmpegFile(std::string("source-") + file.name, file.arguments);
  if (source.empty() || !HaveProgram("mkvmerge")) return {};
  const std::string path = RunDirectory() + "/" + file.name;
  if (!RunQuietly("mkvmerge -q -o " + ShellQuote(path) + " " + file.mkvmerge + " " + ShellQuote(source)))
    return {};
  return path;
}

std::string Seconds(double seconds) {
  std::ostringstream text;
  text << seconds;
  return text.str();
}

class WineDirectShow : public ::testing::TestWithParam<Arch> {
 protected:
  void SetUp() override {
    const std::string& failure = WinePrefix::Get().Failure();
    if (!failure.empty()) GTEST_SKIP() << "Wine cannot run here: " << failure;
    if (!WinePrefix::Get().RunsPrograms(GetParam()))
      GTEST_SKIP() << GetParam().name << " Wine cannot run programs here (wine32:i386 missing?); the "
                   << GetParam().name << " DLL is built and its exports checked only";
  }

  CommandResult Play(const std::string& arguments) const {
    return WinePrefix::Get().Run("wine " + ShellQuote(Player(GetParam())) + " " + arguments);
  }

  // Plays the file under Wine with the options; a hang or failure fails the test naming the file.
  PinSamples WineSamples(const std::string& path, const std::string& options) const {
    const CommandResult r = Play("play " + options + " " + ShellQuote(WindowsPath(path)));
    EXPECT_NE(WEXITSTATUS(r.status), 124)
        << "timed out after " << kWineTimeoutSeconds << " s playing " << path;
    EXPECT_TRUE(r.Ok()) << "playing " << path << " " << options << " under Wine";
    return SamplesOf(r.out);
  }

  void ExpectRegistered() const {
    const Arch& arch = GetParam();
    const std::string clsid = GuidText(CLSID_VexaMatroskaSplitter);
    const std::string stream = GuidText(MEDIATYPE_Stream);
    const std::string subtype = GuidText(MEDIASUBTYPE_VexaMatroska);
    const std::string asyncReader = GuidText(CLSID_AsyncReader);
    const std::string classKey = "HKCR\\CLSID\\" + clsid;
    EXPECT_EQ(RegValue(arch, classKey, ""), "Vexa Matroska Splitter");
    EXPECT_EQ(RegValue(arch, classKey + "\\InprocServer32", ""), WindowsPath(Dll(arch)));
    EXPECT_EQ(RegValue(arch, classKey + "\\InprocServer32", "ThreadingModel"), "Both");
    // The filter in the DirectShow filter category, with its binary FilterData.
    const std::string instance = "HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + clsid;
    EXPECT_EQ(RegValue(arch, instance, "FriendlyName"), "Vexa Matroska Splitter");
    EXPECT_EQ(RegValue(arch, instance, "CLSID"), clsid);
    const std::optional<std::string> filterData = RegValue(arch, instance, "FilterData");
    ASSERT_TRUE(filterData.has_value());
    // Version 2, merit 0x600000, two pins, as little-endian words.
    EXPECT_EQ(filterData->substr(0, 24), "020000000000600002000000");
    for (const char* extension : {".mkv", ".webm"}) {
      const std::string key = std::string("HKCR\\Media Type\\Extensions\\") + extension;
      EXPECT_EQ(RegValue(arch, key, "Source Filter"), asyncReader) << key;
      EXPECT_EQ(RegValue(arch, key, "Media Type"), stream) << key;
      EXPECT_EQ(RegValue(arch, key, "Subtype"), subtype) << key;
    }
    const std::string checkBytes = "HKCR\\Media Type\\" + stream + "\\" + subtype;
    EXPECT_EQ(RegValue(arch, checkBytes, "0"), "0,4,,1A45DFA3");
    EXPECT_EQ(RegValue(arch, checkBytes, "Source Filter"), asyncReader);
  }

  void ExpectUnregistered() const {
    const Arch& arch = GetParam();
    const std::string clsid = GuidText(CLSID_VexaMatroskaSplitter);
    EXPECT_FALSE(KeyExists(arch, "HKCR\\CLSID\\" + clsid));
    EXPECT_FALSE(KeyExists(arch, "HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + clsid));
    EXPECT_FALSE(KeyExists(arch, "HKCR\\Media Type\\Extensions\\.mkv"));
    EXPECT_FALSE(KeyExists(arch, "HKCR\\Media Type\\Extensions\\.webm"));
    EXPECT_FALSE(KeyExists(arch, "HKCR\\Media Type\\" + GuidText(MEDIATYPE_Stream) + "\\" +
                                     GuidText(MEDIASUBTYPE_VexaMatroska)));
    EXPECT_TRUE(KeyExists(arch, "HKCR\\Media Type\\" + GuidText(MEDIATYPE_Stream)));
  }
};

// Registration, every playing check and removal, in this order, in one prefix per architecture.
TEST_P(WineDirectShow, RegistersPlaysLikeTheLinuxModuleAndUnregisters) {
  const Arch& arch = GetParam();
  const std::string dll = ShellQuote(WindowsPath(Dll(arch)));
  ASSERT_TRUE(WinePrefix::Get().Run("wine regsvr32 /s " + dll).Ok()) << "regsvr32 " << Dll(arch);
  ASSERT_TRUE(WinePrefix::Get().Run("wine regsvr32 /s /n /i " + dll).Ok()) << "regsvr32 /n /i " << Dll(arch);
  {
    SCOPED_TRACE("registry after regsvr32 and regsvr32 /n /i");
    ExpectRegistered();
  }

  {
    SCOPED_TRACE("IFilterMapper2::EnumMatchingFilters for MEDIATYPE_Stream with the Matroska subtype");
    const CommandResult r = Play("mapper");
    ASSERT_TRUE(r.Ok());
    const PinSamples none = SamplesOf(r.out);
    EXPECT_TRUE(none.empty());
    EXPECT_NE(r.out.find("{\"clsid\":\"" + GuidText(CLSID_VexaMatroskaSplitter) +
                         "\",\"name\":\"Vexa Matroska Splitter\"}"),
              std::string::npos)
        << r.out;
  }
  for (const char* name : {"demo.mkv", "demo.webm"}) {
    SCOPED_TRACE(std::string("AddSourceFilter on ") + name);
    // The graph picks the source by the extension, so the demo file under either name.
    const std::string path = WriteRunFile(name, {});
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(RunQuietly("cp " + ShellQuote(std::string(VEXA_SOURCE_DIR) + "/data/demo.mkv") + " " +
                           ShellQuote(path)));
    const CommandResult r = Play("source " + ShellQuote(WindowsPath(path)));
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.out, "{\"clsid\":\"" + GuidText(CLSID_AsyncReader) + "\",\"majortype\":\"" +
                         GuidText(MEDIATYPE_Stream) + "\",\"subtype\":\"" +
                         GuidText(MEDIASUBTYPE_VexaMatroska) + "\"}\n");
  }

  for (const PlayFile& file : kFiles) {
    const std::string path = FilePath(file);
    if (path.empty()) {
      ADD_FAILURE() << "ffmpeg cannot make " << file.name;
      continue;
    }
    SCOPED_TRACE(path);
    const PinSamples onLinux = LinuxSamples(path, "");
    ASSERT_FALSE(onLinux.empty());
    EXPECT_EQ(WineSamples(path, ""), onLinux) << "whole file";

    const std::string seek = "--start " + Seconds(file.seekTo);
    const PinSamples linuxSeek = LinuxSamples(path, seek);
    EXPECT_EQ(WineSamples(path, seek), linuxSeek) << seek;

    // A seek while running: each pin's list is a start of the whole file's, then exactly the list
    // from the seek target. The graph tells every renderer of the new position in its own order;
    // a pin told before the first goes on delivering the old position until the first pin's seek
    // flushes it, with the times of the old segment.
    const PinSamples during = WineSamples(path, "--seek-after 3 --seek-to " + Seconds(file.seekTo));
    for (const auto& [pin, samples] : onLinux) {
      const auto found = during.find(pin);
      ASSERT_NE(found, during.end()) << "pin " << pin << " delivered nothing around the seek";
      const std::vector<std::string>& got = found->second;
      const std::vector<std::string>& after = linuxSeek.at(pin);
      ASSERT_GE(got.size(), after.size()) << "pin " << pin;
      const size_t before = got.size() - after.size();
      EXPECT_TRUE(std::equal(after.begin(), after.end(), got.begin() + static_cast<long>(before)))
          << "pin " << pin << ": after the seek";
      ASSERT_LE(before, samples.size()) << "pin " << pin << ": before the seek";
      for (size_t i = 0; i < before; ++i)
        EXPECT_EQ(got[i], samples[i]) << "pin " << pin << ", sample " << i << " before the seek";
    }
    g_samplesCompared += Count(onLinux) + 2 * Count(linuxSeek);
    ++g_filesPlayed;
  }

  {
    SCOPED_TRACE("IAviInfo and IAviInfo2 through the filter in the graph");
    const std::string demo = std::string(VEXA_SOURCE_DIR) + "/data/demo.mkv";
    const CommandResult r = Play("info " + ShellQuote(WindowsPath(demo)));
    ASSERT_TRUE(r.Ok());
    const auto wine = nlohmann::json::parse(r.out);
    const auto onLinux =
        nlohmann::json::parse(Capture(std::string(VEXA_TOOL_PATH) + " info --json " + ShellQuote(demo)).out);
    ASSERT_EQ(wine["chapters"].size(), onLinux["chapters"].size());
    for (size_t i = 0; i < onLinux["chapters"].size(); ++i)
      EXPECT_EQ(wine["chapters"][i]["title"], onLinux["chapters"][i]["title"]);
    nlohmann::json expected = nlohmann::json::array();
    for (const auto& track : onLinux["tracks"]) {
      if (track["lcid"].is_null()) continue;
      nlohmann::json line = {{"number", track["number"]}, {"type", track["type"]}, {"lcid", track["lcid"]}};
      if (track["type"] == "audio" && !track["name"].is_null()) line["name"] = track["name"];
      expected.push_back(line);
    }
    EXPECT_EQ(wine["tracks"], expected);
  }

  {
    SCOPED_TRACE("create, release and unload three times");
    const CommandResult r = Play("unload");
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.out,
              "{\"round\":1,\"alive\":\"0x00000001\",\"released\":\"0x00000000\",\"unloaded\":true}\n"
              "{\"round\":2,\"alive\":\"0x00000001\",\"released\":\"0x00000000\",\"unloaded\":true}\n"
              "{\"round\":3,\"alive\":\"0x00000001\",\"released\":\"0x00000000\",\"unloaded\":true}\n");
  }

  ASSERT_TRUE(WinePrefix::Get().Run("wine regsvr32 /s /u /i " + dll).Ok()) << "regsvr32 /u /i " << Dll(arch);
  {
    SCOPED_TRACE("registry after regsvr32 /u /i");
    ExpectUnregistered();
  }
  std::printf("%s: %zu files played under Wine, %zu samples compared with the Linux module\n", arch.name,
              g_filesPlayed, g_samplesCompared);
  g_filesPlayed = 0;
  g_samplesCompared = 0;
}

// The subtypes and wave format tags of the newer rows are the values of the Windows SDK's own
// headers (tests/windows/sdk_values.cpp compares them).
TEST_P(WineDirectShow, NewerRowsUseTheSdksValues) {
  const CommandResult r = WinePrefix::Get().Run("wine " + ShellQuote(SdkValues(GetParam())));
  EXPECT_TRUE(r.Ok()) << r.out;
  size_t ok = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_TRUE(line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0) << line;
    ++ok;
  }
  EXPECT_EQ(ok, 8u) << r.out;
}

// The DLL exports exactly the five entry points, by their plain names, and imports only system
// DLLs (the C++ runtime is linked in). Needs no Wine.
class WindowsDll : public ::testing::TestWithParam<Arch> {};

TEST_P(WindowsDll, ExportsFiveEntryPointsAndImportsOnlySystemDlls) {
  const Arch& arch = GetParam();
  if (!HaveProgram(arch.objdump)) GTEST_SKIP() << arch.objdump << " missing (scripts/setup_windows.sh)";
  const CommandResult r = Capture(std::string(arch.objdump) + " -p " + ShellQuote(Dll(arch)));
  ASSERT_TRUE(r.Ok()) << Dll(arch);
  std::vector<std::string> exports;
  std::vector<std::string> imports;
  std::istringstream lines(r.out);
  std::string line;
  bool inNames = false;
  while (std::getline(lines, line)) {
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      inNames = true;
      continue;
    }
    if (inNames) {
      const size_t close = line.find("] ");
      if (line.empty() || close == std::string::npos) {
        inNames = false;
      } else {
        exports.push_back(line.substr(close + 2));
      }
    }
    const size_t dllName = line.find("DLL Name: ");
    if (dllName != std::string::npos) imports.push_back(line.substr(dllName + 10));
  }
  EXPECT_EQ(exports, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                               "DllRegisterServer", "DllUnregisterServer"}));
  const std::vector<std::string> system = {"ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll", "ole32.dll",
                                           "OLEAUT32.dll"};
  for (const std::string& dll : imports)
    EXPECT_NE(std::find(system.begin(), system.end(), dll), system.end()) << "imports " << dll;
}

INSTANTIATE_TEST_SUITE_P(Arch, WindowsDll, ::testing::ValuesIn(kArchs),
                         [](const auto& param) { return std::string(param.param.name); });
INSTANTIATE_TEST_SUITE_P(Arch, WineDirectShow, ::testing::ValuesIn(kArchs),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vexa::test
