// `vexa decode`: plays a file through the splitter into one libavcodec decoder per output pin,
// set up from the pin's media type alone, and reports what each decoded: frames, errors, the
// MD5 of all its frames as `ffmpeg -f streamhash` hashes them and, with --json, every frame's
// time and MD5 as `ffmpeg -f framemd5` hashes it.

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph_options.h"
#if VEXA_HAVE_DECODER && VEXA_DECODE_IN_PROCESS
#include "host/decoder/decoding_renderer.h"
#endif
#include "json_writer.h"
#include "metadata_view.h"
#include "names.h"
#include "progress_bar.h"
#include "text_lines.h"

namespace {

const char kUsage[] =
    "usage: vexa decode [--json] [--start SECONDS] [--stop SECONDS] [--pin N ...]\n"
    "                   [--select N ...] [FILE]\n"
    "\n"
    "Plays FILE (the bundled demo file when none is given) through the splitter into\n"
    "a decoder per output pin: libavcodec, set up from the pin's media type alone\n"
    "(the codec from the subtype, its configuration from the format block), fed every\n"
    "sample with its times. Prints per pin the codec, the decoded format, the frames\n"
    "decoded, the decode errors and the packets fed, then the MD5 of all its decoded\n"
    "frames end to end, with the encoder that packs them as they are hashed and the\n"
    "file's stream that the pin serves, as ffmpeg numbers the streams (the tracks in\n"
    "file order from 0; `vexa info` shows which track each pin serves). The same MD5\n"
    "comes from ffmpeg's own decode of that stream, with M the stream's number and\n"
    "ENCODER the encoder the line names:\n"
    "  video: ffmpeg -i FILE -map 0:M -c:v rawvideo -fps_mode passthrough\n"
    "           -f streamhash -hash md5 -\n"
    "  audio: ffmpeg -i FILE -map 0:M -c:a ENCODER -f streamhash -hash md5 -\n"
    "A pin whose media type no decoder takes is left unconnected, with the reason.\n"
    VEXA_PLAY_RANGE_HELP
    "  --pin N          decode only output pin N (from 1, as `vexa info` numbers\n"
    "                   them); may be given more than once\n"
    VEXA_SELECT_HELP
    "  --json           JSON Lines: per pin {\"pin\", \"name\", \"stream\", \"codec\",\n"
    "                   \"format\", \"encoder\", \"packets\", \"frames\", \"errors\",\n"
    "                   \"md5\", \"failure\"}, then per decoded frame {\"pin\", \"time\",\n"
    "                   \"samples\", \"size\", \"md5\"}: time in 100-ns counts on the\n"
    "                   stream's clock (null when the frame has none), samples per\n"
    "                   channel for audio, and the MD5 of the frame packed by\n"
    "                   \"encoder\", as `-f framemd5` instead of `-f streamhash` gives\n"
    "                   it in the recipes above\n"
    "\n"
    "Exit status: 0 when the file played to its end, 1 for bad arguments, 2 when the\n"
    "file cannot be read, the splitter refuses it, no pin can be decoded or the\n"
    "stream fails.\n";

// Declared ahead because the command entry below takes its address; exactly one of the three
// preprocessor branches further down defines it.
int RunDecode(const std::vector<std::string>& args);

}  // namespace

// A const object at namespace scope is otherwise private to its source file; this extern
// declaration gives it the external linkage that main.cpp needs.
extern const Command kDecodeCommand;  // listed in main.cpp's command table
const Command kDecodeCommand = {"decode", "decode every pin with libavcodec and report the frames", kUsage,
                                &RunDecode};

#if VEXA_HAVE_DECODER && VEXA_DECODE_IN_PROCESS
namespace {

// The pin's stream as ffmpeg numbers them: its track's place in the track table.
std::optional<size_t> StreamOf(const OutputPinInfo& pin, const FileRecords& records) {
  // With track numbers 1, 2 and 5 in the table, a pin that serves track 5 gets stream 2: the
  // position counts, not the number. A pin without a track, or with one that the table lacks, has
  // no stream.
  if (!pin.track) return std::nullopt;
  for (size_t i = 0; i < records.tracks.size(); ++i) {
    if (static_cast<uint32_t>(records.tracks[i].TrackNumber.value) == *pin.track) return i;
  }
  return std::nullopt;
}

// Writes every key for every pin, with null for an absent stream, MD5 or failure, so that a reader
// of the lines can rely on one fixed shape.
void PrintPinJson(const OutputPinInfo& pin, std::optional<size_t> stream, const DecodeReport& report,
                  const std::string& failure) {
  JsonWriter json;
  json.BeginObject();
  json.Key("pin").Int(pin.index);
  json.Key("name").String(pin.name);
  json.Key("stream");
  stream ? json.UInt(*stream) : json.Null();
  json.Key("codec").String(report.codec);
  json.Key("format").String(report.frameFormat);
  json.Key("encoder").String(report.packedEncoder);
  json.Key("packets").UInt(report.packets);
  json.Key("frames").UInt(report.frames.size());
  json.Key("errors").UInt(report.errors);
  json.Key("md5");
  // Without a decoded frame there is nothing to compare, so the MD5 is null whatever the report
  // holds.
  report.frames.empty() ? json.Null() : json.String(report.streamMd5);
  json.Key("failure");
  failure.empty() ? json.Null() : json.String(failure);
  json.EndObject();
  std::printf("%s\n", json.Text().c_str());
}

void PrintFrameJson(int pin, const vexa::DecodedFrame& frame) {
  JsonWriter json;
  json.BeginObject();
  json.Key("pin").Int(pin);
  json.Key("time");
  frame.time ? json.Int(*frame.time) : json.Null();
  json.Key("samples").Int(frame.samples);
  json.Key("size").UInt(frame.size);
  json.Key("md5").String(frame.md5);
  json.EndObject();
  std::printf("%s\n", json.Text().c_str());
}

// Sets the graph up in a fixed order: options, file, start check, decoders, track selection,
// positions. A step that returns a bad status ends the command with it. A pin that fails to
// connect does not: it is noted in failures and the others still play. After the run the reports
// are printed even when playback failed, and only then does the failure decide the exit status.
int RunDecode(const std::vector<std::string>& args) {
  GraphOptions options;
  if (const int status =
          ParseGraphOptions(kDecodeCommand, args, kJsonOption | kRangeOption | kPinOption | kSelectOption, &options);
      status != kExitOk)
    return status;
  SplitterGraph graph;
  if (const int status = OpenGraph(kDecodeCommand, options, &graph); status != kExitOk) return status;
  // Filled in by CheckStart; the progress bar uses it as the end of the range when no --stop is
  // given.
  int64_t duration = 0;
  if (const int status = CheckStart(kDecodeCommand, options, &graph, &duration); status != kExitOk)
    return status;
  const FileRecords records = ReadRecords(graph.Filter());
  // One slot per output pin, at the pin's index less 1. A slot stays null when no renderer is made
  // for its pin, and the loops below skip such pins.
  std::vector<ComPtr<DecodingRenderer>> decoders(graph.Pins().size());
  graph.AddRenderers(options.pins, RenderMode::Null, [&decoders](size_t pin) {
    ComPtr<DecodingRenderer> decoder = DecodingRenderer::Create();
    // The graph gets the decoder only as a RecordingRenderer; this typed pointer is what later
    // gives access to Refusal() and Report().
    decoders[pin] = decoder;
    return ComPtr<RecordingRenderer>(decoder.Get());
  });
  if (const int status = ApplySelection(kDecodeCommand, options, &graph); status != kExitOk) return status;
  // Why each pin that has a decoder but no connection is left out.
  std::vector<std::string> failures(decoders.size());
  for (const OutputPinInfo& pin : graph.Pins()) {
    const ComPtr<DecodingRenderer>& decoder = decoders[static_cast<size_t>(pin.index - 1)];
    if (decoder == nullptr || SUCCEEDED(pin.connect)) continue;
    std::string& why = failures[static_cast<size_t>(pin.index - 1)];
    // The decoder's own reason says more than the connection's HRESULT, which serves only when the
    // decoder gave none.
    why = decoder->Refusal();
    if (why.empty()) why = DescribeHresult(pin.connect);
    // Goes to stderr, so that the JSON Lines on stdout stay parseable.
    std::fprintf(stderr, "vexa decode: %s: pin %d (%s) is not decoded: %s\n", options.path.c_str(), pin.index,
                 pin.name.c_str(), why.c_str());
  }
  if (const HRESULT hr = graph.SetPositions(options.start, options.stop); FAILED(hr))
    return ReportFailure(kDecodeCommand, options.path, {"cannot set the positions", hr, {}});

  ProgressBar bar(graph.Pins(), options.start.value_or(0), options.stop.value_or(duration));
  const bool showProgress = ShowProgress();
  GraphFailure failure;
  // Without a progress display the callback is an empty std::function.
  const bool played =
      graph.Play(showProgress ? std::function<void()>([&] { bar.Draw(); }) : nullptr, &failure);
  // Stopped before the reports are read, so that the decoders are no longer being fed while their
  // results are collected.
  graph.Stop();
  if (showProgress) played ? bar.Finish() : bar.Clear();

  for (const OutputPinInfo& pin : graph.Pins()) {
    const ComPtr<DecodingRenderer>& decoder = decoders[static_cast<size_t>(pin.index - 1)];
    if (decoder == nullptr) continue;
    const DecodeReport report = decoder->Report();
    const size_t at = static_cast<size_t>(pin.index - 1);
    // A refused connection keeps its reason from above; otherwise the decoder's failure during the
    // run, if there was one, takes its place.
    if (failures[at].empty()) failures[at] = report.failure;
    const std::optional<size_t> stream = StreamOf(pin, records);
    if (options.json) {
      PrintPinJson(pin, stream, report, failures[at]);
      continue;
    }
    // A connected pin reads, for example, "pin 2 Audio: pcm_alaw, 10 frames, 0 errors, 10
    // packets", with the frame format after the codec when it is known. For an unconnected pin the
    // line says only "not decoded", since the reason is already on stderr.
    std::string line = "pin " + std::to_string(pin.index) + " " + pin.name + ": ";
    if (!pin.Connected()) {
      line += "not decoded";
    } else {
      line += report.codec.empty() ? std::string("no decoder") : report.codec;
      if (!report.frameFormat.empty()) line += " " + report.frameFormat;
      line += ", " + std::to_string(report.frames.size()) + " frames, " + std::to_string(report.errors) +
              " errors, " + std::to_string(report.packets) + " packets";
      if (!report.failure.empty()) line += " (" + report.failure + ")";
    }
    PrintWrapped(line, 4);
    if (pin.Connected() && !report.frames.empty()) {
      // "stream 0:1" is ffmpeg's notation for stream 1 of its first input, ready for the -map
      // option of the recipes in the usage text.
      PrintWrapped("  md5 " + report.streamMd5 + " (" + report.packedEncoder +
                       (stream ? ", stream 0:" + std::to_string(*stream) : std::string()) + ")",
                   4);
    }
  }
  // A second pass over the pins, so that all pin lines come before the first frame line. The text
  // output lists no single frames.
  if (options.json) {
    for (const OutputPinInfo& pin : graph.Pins()) {
      const ComPtr<DecodingRenderer>& decoder = decoders[static_cast<size_t>(pin.index - 1)];
      if (decoder == nullptr) continue;
      for (const vexa::DecodedFrame& frame : decoder->Report().frames) PrintFrameJson(pin.index, frame);
    }
  }
  // Pushes the buffered report out before a failure is reported, which keeps the two in order when
  // both streams go to the same place.
  std::fflush(stdout);
  if (!played) return ReportFailure(kDecodeCommand, options.path, failure);
  return kExitOk;
}

}  // namespace

#elif VEXA_HAVE_DECODER
namespace {

// The decoder lives in a program of its own beside this one, the same tool linked with
// libavcodec, so that the other commands do not load libavcodec and the many libraries it
// needs (tens of milliseconds and megabytes at every start). This command runs it in place.
int RunDecode(const std::vector<std::string>& args) {
  // Stays as it is when the program's own path cannot be read; execv does not search PATH, so a
  // name without a folder would then be looked up in the current directory.
  std::string helper = VEXA_DECODE_HELPER;
  char self[4096];
  // readlink writes no terminating zero, so one byte is kept free for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    const char* slash = std::strrchr(self, '/');
    // The + 1 keeps the slash: from "/usr/bin/vexa" the first 9 characters, "/usr/bin/", go in
    // front of the helper's name.
    if (slash != nullptr) helper = std::string(self, static_cast<size_t>(slash - self) + 1) + helper;
  }
  // The arguments as the helper's main sees them: its own path, the command name, then the user's
  // arguments and the null that execv requires. The pointers refer to helper and args, so neither
  // may change before the call; execv does not write through them, which makes the const_casts
  // harmless.
  std::vector<char*> argv;
  argv.push_back(helper.data());
  argv.push_back(const_cast<char*>("decode"));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // A successful execv replaces the process and drops whatever is still in the stdio buffers, so
  // all output streams are flushed first.
  std::fflush(nullptr);
  execv(helper.c_str(), argv.data());
  // Reached only when execv failed, because on success it does not return.
  std::fprintf(stderr, "vexa decode: cannot run %s: %s\n", helper.c_str(), std::strerror(errno));
  return kExitUsage;
}

}  // namespace

#else
namespace {

// A tool built where libavcodec was not installed has every command but this one.
int RunDecode(const std::vector<std::string>&) {
  // Takes no notice of the arguments: even a request for help gets this message and the status for
  // bad arguments.
  std::fprintf(stderr,
               "vexa decode: this vexa was built without libavcodec; install pkg-config,\n"
               "libavcodec-dev and libavutil-dev (bash scripts/setup.sh installs them) and build again\n");
  return kExitUsage;
}

}  // namespace
#endif
