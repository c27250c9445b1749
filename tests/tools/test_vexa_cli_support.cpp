/*
 * Runs the command-line tool as a child process and supplies what its results are checked against.
 * A run goes through a shell with its output caught in temporary files, which are then split into
 * lines or parsed into JSON values whose accessors throw on a wrong type. The media makers build
 * real files with ffmpeg and mkvmerge once and reuse them from a folder in the build tree, writing
 * under a process-specific name and renaming only on success. For comparison, the splitter module
 * is also loaded into a graph inside the test process, where recording renderers keep what each
 * pin delivers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "filter/splitter.h"
#include "support/graph_helpers.h"
#include "support/temp_file.h"
#include "test_vexa_cli.h"

namespace vexa::test::cli {

#ifdef VEXA_TOOL_PATH
const std::string kTool = VEXA_TOOL_PATH;
#else
const std::string kTool = std::string(VEXA_BINARY_DIR) + "/tools/vexa";
#endif
#ifdef VEXA_SPLITTER_MODULE
const std::string kModule = VEXA_SPLITTER_MODULE;
#else
const std::string kModule = std::string(VEXA_BINARY_DIR) + "/vexa_splitter.so";
#endif
const std::string kDemo = std::string(VEXA_SOURCE_DIR) + "/data/demo.mkv";

// A path that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// Runs a shell command; its standard output, and its wait status in *status.
std::string Capture(const std::string& command, int* status) {
  // The qualified name picks the shared helper; a plain Capture here would call this function
  // again.
  CommandResult result = test::Capture(command);
  *status = result.status;
  // A member of a local is not moved implicitly on return, so the move is spelled out to spare a
  // copy of the output.
  return std::move(result.out);
}

// A folder for the files made by ffmpeg, shared by the test processes of one build.
std::string FilesFolder() {
  const std::string folder = std::string(VEXA_BINARY_DIR) + "/tests/vexa_cli_files";
  // mkdir makes one level at a time, so the parent comes first. The results are ignored because
  // both folders usually exist already; any other failure shows when a file is written there.
  mkdir((std::string(VEXA_BINARY_DIR) + "/tests").c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  return folder;
}

}  // namespace

Result RunVexa(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment) {
  TempFile out({}, ".out");
  TempFile err({}, ".err");
  std::string command = "env";
  for (const auto& [name, value] : environment)
    command += value.empty() ? " -u " + ShellQuote(name) : " " + ShellQuote(name + "=" + value);
  // A tool that hangs is ended after 120 seconds, and timeout then reports exit code 124, so the
  // test fails instead of blocking the suite.
  command += " timeout 120 " + ShellQuote(kTool);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  // Separate files keep the two streams apart and mean that neither is a terminal, which the tests
  // for a silent standard error depend on.
  command += " >" + ShellQuote(out.Path()) + " 2>" + ShellQuote(err.Path()) + " </dev/null";
  const int status = std::system(command.c_str());
  Result result;
  // A shell ended by a signal has no exit code, so 128 plus the signal number stands in, as shells
  // do themselves: signal 11 gives 139.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = Slurp(out.Path());
  result.err = Slurp(err.Path());
  return result;
}

// A final newline adds no empty last line, but empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- JSON ----------------------------------------------------------------------------------

Json Json::Parse(const std::string& text) { return Json(nlohmann::ordered_json::parse(text)); }

// Integers and fractions are both Number here; Int() draws the finer line between them.
Json::Kind Json::GetKind() const {
  if (value.is_boolean()) return Kind::Bool;
  if (value.is_number()) return Kind::Number;
  if (value.is_string()) return Kind::String;
  if (value.is_array()) return Kind::Array;
  if (value.is_object()) return Kind::Object;
  return Kind::Null;
}
bool Json::Bool() const {
  if (!value.is_boolean()) throw std::runtime_error("JSON: not a boolean");
  return value.get<bool>();
}
int64_t Json::Int() const {
  // The library keeps large positive integers as unsigned, and converting one above INT64_MAX
  // would turn it negative, so 9223372036854775808 throws. So does 1.0, which is stored as
  // floating point.
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)))
    throw std::runtime_error("JSON: not an integer");
  return value.get<int64_t>();
}
// Integers are accepted too, so a field written as 0 compares equal to 0.0.
double Json::Number() const {
  if (!value.is_number()) throw std::runtime_error("JSON: not a number");
  return value.get<double>();
}
std::string Json::String() const {
  if (!value.is_string()) throw std::runtime_error("JSON: not a string");
  return value.get<std::string>();
}
std::vector<Json> Json::Array() const {
  if (!value.is_array()) throw std::runtime_error("JSON: not an array");
  std::vector<Json> items;
  for (const auto& item : value) items.push_back(Json(item));
  return items;
}
// The ordered JSON type keeps members in the order they were written, and so does this list.
std::vector<std::pair<std::string, Json>> Json::Members() const {
  if (!value.is_object()) throw std::runtime_error("JSON: not an object");
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [key, item] : value.items()) members.emplace_back(key, Json(item));
  return members;
}
// Asking a value that is no object throws rather than answering false, so an event of the wrong
// shape cannot pass as one that merely lacks the key. A member whose value is null counts as
// present.
bool Json::Has(const std::string& key) const {
  if (!value.is_object()) throw std::runtime_error("JSON: not an object");
  return value.contains(key);
}
Json Json::operator[](const std::string& key) const {
  if (!Has(key)) throw std::out_of_range("JSON: no member '" + key + "'");
  return Json(value.at(key));
}
// An index past the end throws from the library's at().
Json Json::operator[](size_t index) const {
  if (!value.is_array()) throw std::runtime_error("JSON: not an array");
  return Json(value.at(index));
}
// Counts elements or members. A string or null throws, where the library itself would answer 1 or
// 0.
size_t Json::Size() const {
  if (!value.is_array() && !value.is_object()) throw std::runtime_error("JSON: not an array or object");
  return value.size();
}

// Empty lines are skipped; a line that is not valid JSON throws out of the parser.
std::vector<Json> ParseJsonLines(const std::string& text) {
  std::vector<Json> values;
  for (const std::string& line : Lines(text)) {
    if (!line.empty()) values.push_back(Json::Parse(line));
  }
  return values;
}

// ---- Real files ----------------------------------------------------------------------------

std::string MakeFile(const std::string& name, const std::string& arguments) {
  // The mutex holds back other threads of this process only; other processes are handled by the
  // rename below.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // The arguments are part of the name, so a changed recipe makes a new file.
  const std::string path =
      FilesFolder() + "/" + std::to_string(std::hash<std::string>()(arguments) % 1000000007) + "-" + name;
  struct stat info {};
  // An existing file is reused without running ffmpeg, unless it is empty.
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  // Made beside and renamed, so that a test process running at the same time never sees half a file.
  const std::string partial = path + "." + std::to_string(getpid()) + ".part";
  const std::string extension = name.substr(name.rfind('.') + 1);
  // The format must be given outright, since the partial name ends in ".part" and ffmpeg could not
  // tell the container from it.
  const std::string format = extension == "webm" ? "webm" : "matroska";
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " -f " +
                              format + " " + ShellQuote(partial) + " 2>&1";
  int status = 0;
  const std::string output = Capture(command, &status);
  // The rename is tried only if ffmpeg succeeded. On either failure the partial file is removed
  // and the exception carries ffmpeg's messages, which 2>&1 put into the output.
  if (status != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    throw std::runtime_error("ffmpeg failed to make " + name + ": " + output);
  }
  return path;
}

// Explicit maps keep both sine inputs, as ffmpeg would otherwise choose a single audio stream.
// Their order fixes the track order the tests count on: video, AC-3, FLAC.
std::string AvFile() {
  return MakeFile("mjpeg_ac3_flac.mkv",
                  "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 "
                  "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                  "-f lavfi -i sine=frequency=660:sample_rate=44100:duration=2 "
                  "-map 0 -map 1 -map 2 -c:v mjpeg -c:a:0 ac3 -ac:a:0 2 -c:a:1 flac");
}
// The one sine input is mapped twice, giving an MP3 and a PCM track of the same sound.
std::string MpegFile() {
  return MakeFile(
      "mpeg2_mp3_pcm.mkv",
      "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i sine=sample_rate=44100:duration=2 "
      "-map 0 -map 1 -map 1 -c:v mpeg2video -c:a:0 libmp3lame -c:a:1 pcm_s16le");
}
std::string WebmFile() {
  return MakeFile("vp8_vorbis.webm",
                  "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i sine=duration=2 "
                  "-map 0 -map 1 -c:v libvpx -b:v 200k -c:a libvorbis");
}
// 0.2 seconds at 25 frames per second makes five frames.
std::string ProresFile() {
  return MakeFile("prores_only.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 -c:v prores");
}

// ffmpeg writes only a raw MPEG-2 stream here and mkvmerge does the muxing, so the Matroska
// structure differs from MakeFile's files. The name holds no hash of the recipe: after changing
// the commands, delete the old file or it will still be used.
std::string MpegVideoFile() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string path = FilesFolder() + "/mpeg2_mkvmerge.mkv";
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  const std::string stem = path + "." + std::to_string(getpid());
  int status = 0;
  const std::string output = Capture(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
      "-c:v mpeg2video -f mpeg2video " +
          ShellQuote(stem + ".m2v") + " 2>&1 && mkvmerge -q -o " + ShellQuote(stem + ".part") + " " +
          ShellQuote(stem + ".m2v") + " 2>&1",
      &status);
  // The raw stream is only an intermediate, so it goes whether or not the commands succeeded.
  std::remove((stem + ".m2v").c_str());
  if (status != 0 || std::rename((stem + ".part").c_str(), path.c_str()) != 0) {
    std::remove((stem + ".part").c_str());
    throw std::runtime_error("ffmpeg and mkvmerge failed to make " + path + ": " + output);
  }
  return path;
}



// Builds a file with five tracks, chapters, tags and an attachment: ffmpeg encodes the tracks,
// then mkvmerge adds the rest. As with the other fixed name, an existing file is reused even when
// the recipe has changed.
std::string MultiTrackFile() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string path = FilesFolder() + "/multi_track_mkvmerge.mkv";
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  const std::string stem = path + "." + std::to_string(getpid());
  // The stream closes when the lambda returns, so each text is completely on disk before a command
  // reads it.
  const auto write = [](const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
  };
  write(stem + ".srt", "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n");
  write(stem + ".chapters.txt",
        "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Opening\nCHAPTER02=00:00:01.500\nCHAPTER02NAME=Middle\n"
        "CHAPTER03=00:00:03.000\nCHAPTER03NAME=Ending\n");
  write(stem + ".tags.xml",
        "<?xml version=\"1.0\"?>\n<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>\n"
        "<Simple><Name>ARTIST</Name><String>Vexa Tests</String></Simple>\n"
        "<Simple><Name>COMMENT</Name><String>made at test time</String></Simple>\n</Tag></Tags>\n");
  write(stem + ".txt", "an attached note of 31 bytes..\n");
  const std::string source = stem + ".src.mkv";
  // The maps put picture, AAC, E-AC-3, Opus and subtitles at 0 to 4, and the mkvmerge options
  // address tracks by those numbers. Changing the map order means renumbering them. They also have
  // to stand before the source file, because mkvmerge applies them to the file that follows.
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=4 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
      "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=4 -i " + ShellQuote(stem + ".srt") +
      " -map 0 -map 1 -map 2 -map 1 -map 3 -c:v libx264 -profile:v high -level 3.1 -preset veryfast "
      "-pix_fmt yuv420p -c:a:0 aac -ac:a:0 2 -c:a:1 eac3 -ac:a:1 6 -b:a:1 192k -c:a:2 libopus -c:s srt " +
      ShellQuote(source) + " 2>&1 && mkvmerge -q -o " + ShellQuote(stem + ".part") +
      " --title 'Vexa sample' --chapters " + ShellQuote(stem + ".chapters.txt") + " --global-tags " +
      ShellQuote(stem + ".tags.xml") +
      " --attachment-mime-type text/plain --attachment-name note.txt --attach-file " + ShellQuote(stem + ".txt") +
      " --language 0:eng --track-name 0:Picture --default-track-flag 0:yes --aspect-ratio 0:16/9"
      " --language 1:eng --track-name 1:Stereo --default-track-flag 1:yes"
      " --language 2:ger --track-name 2:Surround --default-track-flag 2:no"
      " --language 3:fre --default-track-flag 3:no"
      " --language 4:eng --track-name 4:Subtitles --forced-display-flag 4:yes " +
      ShellQuote(source) + " 2>&1";
  int status = 0;
  const std::string output = Capture(command, &status);
  for (const char* suffix : {".srt", ".chapters.txt", ".tags.xml", ".txt", ".src.mkv"})
    std::remove((stem + suffix).c_str());
  if (status != 0 || std::rename((stem + ".part").c_str(), path.c_str()) != 0) {
    std::remove((stem + ".part").c_str());
    throw std::runtime_error("ffmpeg and mkvmerge failed to make " + path + ": " + output);
  }
  return path;
}

// Keeps the first bytes of the file; a limit at or above its size copies it whole. The process id
// in the name keeps parallel test processes apart, and the caller removes the copy.
std::string TruncatedCopy(const std::string& path, size_t bytes, const std::string& name) {
  std::string content = Slurp(path);
  if (content.size() > bytes) content.resize(bytes);
  const std::string copy = FilesFolder() + "/" + std::to_string(getpid()) + "-" + name;
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  out << content;
  return copy;
}

// ---- The splitter in a graph ---------------------------------------------------------------

std::vector<ReferencePin> ReferenceRun(const std::string& path, int64_t start, int64_t stop,
                                       const std::vector<int>& chosen, bool everyStream) {
  // Holds one entry for each output pin, chosen or not, so index i is always pin i + 1. If the
  // filter or the source cannot be created, the failure is recorded and the list comes back empty.
  std::vector<ReferencePin> result;
  StandardGraph g;
  ComPtr<IBaseFilter> filter;
  const HRESULT created = CreateFilterFromModule(kModule, CLSID_VexaMatroskaSplitter, &filter, &g.module);
  EXPECT_EQ(created, S_OK);
  if (FAILED(created)) return result;
  g.graph = HostGraph::Create();
  ComPtr<AsyncFileSource> source;
  EXPECT_EQ(AsyncFileSource::CreateFromFile(path.c_str(), &source), S_OK);
  if (source == nullptr) return result;
  g.source = source;
  g.filter = filter;
  EXPECT_TRUE(SUCCEEDED(g.graph->AddFilter(g.source, u"File Source")));
  EXPECT_TRUE(SUCCEEDED(g.graph->AddFilter(g.filter, u"Splitter")));
  const std::vector<ComPtr<IPin>> inputs = PinsOf(g.filter, PINDIR_INPUT);
  EXPECT_EQ(g.graph->Connect(g.source->OutputPin(), inputs.at(0)), S_OK);
  // The outputs are listed after the input is connected, because the tracks they stand for come
  // from the file behind it.
  g.outputs = PinsOf(g.filter, PINDIR_OUTPUT);
  for (size_t i = 0; i < g.outputs.size(); ++i) {
    // An empty choice means every pin. With {2}, pin 1 gets no renderer and stays unconnected.
    const bool wanted = chosen.empty() || std::find(chosen.begin(), chosen.end(), int(i + 1)) != chosen.end();
    ComPtr<RecordingRenderer> renderer;
    if (wanted) {
      renderer = RecordingRenderer::Create();
      EXPECT_TRUE(SUCCEEDED(g.graph->AddFilter(renderer, nullptr)));
      EXPECT_EQ(g.graph->Connect(g.outputs[i], renderer->InputPin()), S_OK);
    }
    // A null is stored for an unchosen pin too, to keep renderers and outputs at matching indexes.
    g.renderers.push_back(renderer);
  }
  if (everyStream) {
    EXPECT_EQ(EnableEveryStream(g.filter), S_OK);
  }
  if (start >= 0 || stop >= 0) {
    // Positions are in units of 100 ns, so 20000000 is 2 s. A negative one means not given: its
    // flag is 0, no positioning, and the graph leaves that end as it is.
    LONGLONG current = start, end = stop;
    EXPECT_TRUE(SUCCEEDED(g.graph->SetPositions(&current, start >= 0 ? AM_SEEKING_AbsolutePositioning : 0,
                                                &end, stop >= 0 ? AM_SEEKING_AbsolutePositioning : 0)));
  }
  EXPECT_EQ(RunToCompletion(g.graph, kWaitMs), S_OK);
  // Stopping comes before the events are read, so that no streaming is still adding to them.
  g.graph->Stop();
  for (size_t i = 0; i < g.outputs.size(); ++i) {
    ReferencePin pin;
    pin.name = PinName(g.outputs[i]);
    // A pin without a renderer keeps its name but has a default type and no events.
    if (g.renderers[i] != nullptr) {
      pin.type = g.renderers[i]->ConnectionType();
      pin.events = g.renderers[i]->Events();
    }
    result.push_back(std::move(pin));
  }
  return result;
}

// Gives an empty string if the conversion fails. The text is allocated by StringFromCLSID and has
// to be released with CoTaskMemFree, hence the copy to UTF-8 first.
std::string GuidString(const GUID& guid) {
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(guid, &text))) return {};
  const std::string utf8 = Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
  CoTaskMemFree(text);
  return utf8;
}

// Two lowercase digits per byte, high half first: 0x0A, 0xF3 gives "0af3". With size 0 the pointer
// is not read.
std::string Hex(const BYTE* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xF];
  }
  return hex;
}

}  // namespace vexa::test::cli
