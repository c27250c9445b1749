// `vexa play`: a play-through as fast as the graph goes, into renderers that read every byte
// and keep only counts: how much each pin delivered and how long it took.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "demux/cluster.h"
#include "graph_options.h"
#include "json_writer.h"
#include "metadata_view.h"
#include "names.h"
#include "progress_bar.h"

namespace {

// Plays a file through the splitter graph into counting renderers and reports what arrived at each
// pin and how fast. RunPlay does all of it in one pass: options, opening, start check, renderers,
// stream selection and positions come first, then the timed play, and only after the graph has
// stopped are the counters and the damage report read. The pin list belongs to the graph and is
// shared by the listing, the progress bar and the final counts. Text output goes out in two parts,
// before and after the play, while JSON is written once at the end.
const char kUsage[] =
    "usage: vexa play [--json] [--null] [--start SECONDS] [--stop SECONDS]\n"
    "                 [--select N ...] [FILE]\n"
    "\n"
    "Opens FILE (the bundled demo file when none is given) through the splitter,\n"
    "prints one line per output pin (its number, name, major type and subtype) and\n"
    "the chapters, plays the file to its end into renderers that read every byte but\n"
    "record nothing, and prints for each pin the number of samples, their bytes and\n"
    "the start times of the first and last sample (counted from the start position),\n"
    "the chapters the splitter announced, then the wall time and the throughput.\n"
    VEXA_PLAY_RANGE_HELP
    "  --null           renderers that take and release every sample without reading\n"
    "                   it, as DirectShow's Null Renderer does: the time is the\n"
    "                   splitter's own\n"
    VEXA_SELECT_HELP
    "  --json           one JSON object: {\"seconds\", \"bytes\", \"skipped_blocks\",\n"
    "                   \"resynced_gaps\", \"skipped_bytes\", \"gave_up\", \"pins\":\n"
    "                   [{\"index\", \"samples\", \"bytes\", \"first\", \"last\"}]}, times as\n"
    "                   100-ns counts (null for a pin that delivered no timed sample)\n"
    "\n"
    "Damaged data that the splitter passed over is counted in a line on standard\n"
    "error.\n"
    "\n"
    "Exit status: 0 when the file played to its end, 1 for bad arguments, 2 when the\n"
    "file cannot be read, the splitter refuses it, the stream fails or the splitter\n"
    "gave up on the rest of a damaged file.\n";

int RunPlay(const std::vector<std::string>& args);

}  // namespace

// The extern declaration gives the const object external linkage, which a const at namespace scope
// would not have by itself.
extern const Command kPlayCommand;  // listed in main.cpp's command table
const Command kPlayCommand = {"play", "play a file through the splitter and report what each pin delivered",
                              kUsage, &RunPlay};

namespace {

// Falls back to the GUID's own text when the table has no name for it, so an unfamiliar type can
// still be identified.
std::string TypeName(const GUID& guid) {
  const std::string name = GuidName(guid);
  return name.empty() ? GuidText(guid) : name;
}

int RunPlay(const std::vector<std::string>& args) {
  GraphOptions options;
  if (const int status =
          ParseGraphOptions(kPlayCommand, args, kJsonOption | kRangeOption | kNullOption | kSelectOption, &options);
      status != kExitOk)
    return status;
  SplitterGraph graph;
  if (const int status = OpenGraph(kPlayCommand, options, &graph); status != kExitOk) return status;
  int64_t duration = 0;
  if (const int status = CheckStart(kPlayCommand, options, &graph, &duration); status != kExitOk) return status;
  GraphFailure failure;
  // The mode decides what the timing means: Touch adds the cost of reading every byte, Null leaves
  // that out.
  graph.AddRenderers({}, options.nullRender ? RenderMode::Null : RenderMode::Touch);
  if (const int status = ApplySelection(kPlayCommand, options, &graph); status != kExitOk) return status;
  // A reference to the graph's own list, not a copy, so the renderers counted after the play are
  // the ones connected here.
  std::vector<OutputPinInfo>& pins = graph.Pins();
  // Filled for the text output only, and kept past the play so that the announced chapters can be
  // printed with their titles.
  std::vector<ChapterLine> chapters;
  if (!options.json) {
    for (const OutputPinInfo& pin : pins) {
      std::string line = "pin " + std::to_string(pin.index) + ": " + pin.name;
      if (pin.type) {
        line += ", " + TypeName(pin.type->majortype) + ", " + TypeName(pin.type->subtype);
      } else {
        line += ", no media type";
      }
      if (pin.renderer != nullptr && FAILED(pin.connect))
        line += ", not connected: " + DescribeHresult(pin.connect);
      std::printf("%s\n", line.c_str());
    }
    chapters = ReadChapters(graph.Filter(), duration);
    for (const ChapterLine& chapter : chapters) {
      std::printf("chapter %d: %s to %s %s\n", chapter.index, Seconds(chapter.start).c_str(),
                  Seconds(chapter.stop).c_str(), Quoted(chapter.title).c_str());
    }
    // Standard output may be buffered; flushing here makes the pins and chapters appear before a
    // play that can take long.
    std::fflush(stdout);
  }
  if (const HRESULT hr = graph.SetPositions(options.start, options.stop); FAILED(hr))
    return ReportFailure(kPlayCommand, options.path, {"cannot set the positions", hr, {}});

  // Without a range the bar runs from 0 to the duration that CheckStart supplied.
  ProgressBar bar(pins, options.start.value_or(0), options.stop.value_or(duration));
  const bool showProgress = ShowProgress();

  // A steady clock is not moved by changes to the system time. Only Play lies between the two
  // readings, so opening the file and stopping the graph do not count towards the throughput.
  const auto begin = std::chrono::steady_clock::now();
  const bool played =
      graph.Play(showProgress ? std::function<void()>([&] { bar.Draw(); }) : nullptr, &failure);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Runs for a failed play as well, before the failure is reported and before any counter is read.
  graph.Stop();
  if (showProgress) played ? bar.Finish() : bar.Clear();
  if (!played) return ReportFailure(kPlayCommand, options.path, failure);

  uint64_t totalBytes = 0;
  uint64_t totalSamples = 0;
  std::vector<RenderCounts> counts;
  for (const OutputPinInfo& pin : pins) {
    // A pin without a renderer gets an entry of zeros instead of being skipped, because the loops
    // below pair counts[i] with pins[i].
    counts.push_back(pin.renderer != nullptr ? pin.renderer->Counts() : RenderCounts{});
    totalBytes += counts.back().bytes;
    totalSamples += counts.back().samples;
  }

  const DamageReport damage = graph.Damage();
  // Called for both outputs. Its status becomes the exit status, so a play that reached this point
  // can still end in an error when the splitter gave up on the file.
  const int damageStatus = ReportDamage(kPlayCommand, options.path, damage);
  if (options.json) {
    JsonWriter json;
    json.BeginObject();
    json.Key("seconds").Double(seconds);
    json.Key("bytes").UInt(totalBytes);
    json.Key("skipped_blocks").UInt(damage.skippedBlocks);
    json.Key("resynced_gaps").UInt(damage.resyncedGaps);
    json.Key("skipped_bytes").UInt(damage.skippedBytes);
    json.Key("gave_up");
    damage.end != 0 ? json.String(DamageEndText(static_cast<ClusterDamage::GiveUp>(damage.end))) : json.Null();
    json.Key("pins").BeginArray();
    for (size_t i = 0; i < pins.size(); ++i) {
      json.BeginObject();
      json.Key("index").Int(pins[i].index);
      json.Key("samples").UInt(counts[i].samples);
      json.Key("bytes").UInt(counts[i].bytes);
      json.Key("first");
      // A separate flag is needed because 0 is a valid start time; a pin without timed samples
      // gives null.
      counts[i].haveTimes ? json.Int(counts[i].firstStart) : json.Null();
      json.Key("last");
      counts[i].haveTimes ? json.Int(counts[i].lastStart) : json.Null();
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
    return damageStatus;
  }

  for (size_t i = 0; i < pins.size(); ++i) {
    const RenderCounts& c = counts[i];
    // The strings made for the times are temporaries, but they live until the end of this whole
    // statement, so the pointers from c_str() stay valid during the call.
    std::printf("pin %d: %" PRIu64 " samples, %" PRIu64 " bytes, first %s, last %s\n", pins[i].index,
                c.samples, c.bytes, c.haveTimes ? (Seconds(c.firstStart) + " s").c_str() : "-",
                c.haveTimes ? (Seconds(c.lastStart) + " s").c_str() : "-");
  }
  // The chapters the splitter announced as the first pin's frames entered them (0 stands for
  // the time before the first chapter, or a file without chapters).
  for (const GraphEvent& event : graph.Graph()->Events()) {
    if (event.code != EC_DVD_CHAPTER_START || event.param1 == 0) continue;
    std::string title;
    for (const ChapterLine& chapter : chapters) {
      // The title is looked up by chapter index; when none matches, the line is printed with the
      // number alone.
      if (chapter.index == event.param1) title = " " + Quoted(chapter.title);
    }
    std::printf("entered chapter %ld%s\n", static_cast<long>(event.param1), title.c_str());
  }
  std::printf("played %" PRIu64 " samples, %" PRIu64 " bytes in %.3f s", totalSamples, totalBytes, seconds);
  // Left out when the measured time is 0, to avoid dividing by it. A megabyte is 1,000,000 bytes
  // here: 50,000,000 bytes in 2 s prints as 25.0 MB/s.
  if (seconds > 0) std::printf(" (%.1f MB/s)", static_cast<double>(totalBytes) / seconds / 1e6);
  std::printf("\n");
  return damageStatus;
}

}  // namespace
