// `vexa samples`: everything the splitter delivers downstream, in the order it arrives: each
// sample with its times, flags, length and MD5, each new segment, each end of stream.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "demux/cluster.h"
#include "graph_options.h"
#include "json_writer.h"
#include "names.h"

namespace {

const char kUsage[] =
    "usage: vexa samples [--json] [--start SECONDS] [--stop SECONDS] [--pin N ...]\n"
    "                    [--select N ...] [FILE]\n"
    "\n"
    "Plays FILE (the bundled demo file when none is given) through the splitter into\n"
    "one recording renderer per output pin and prints every event in the order it\n"
    "arrived, across the pins: each sample with its pin, start and stop time, data\n"
    "length, the sync-point, preroll and discontinuity flags and the MD5 of its\n"
    "bytes; each new segment with its start, stop and rate; each flush; each end of\n"
    "stream. Sample times count from the new segment's start (the start position);\n"
    "the new segment's start and stop, like --start and --stop, count from the start\n"
    "of the file's timeline. Times are in seconds; with --json they are 100-ns\n"
    "counts.\n"
    "\n"
    "  --start SECONDS  set the start position through IMediaSeeking before playing;\n"
    "                   it must lie before the end\n"
    "  --stop SECONDS   set the stop position through IMediaSeeking before playing\n"
    "  --pin N          connect only output pin N (from 1, as `vexa info` numbers\n"
    "                   them); may be given more than once\n"
    VEXA_SELECT_HELP
    "  --json           JSON Lines, one object per event: {\"pin\", \"start\", \"stop\",\n"
    "                   \"size\", \"sync\", \"preroll\", \"discontinuity\", \"md5\"} for a\n"
    "                   sample (start, stop null when the sample has none), {\"pin\",\n"
    "                   \"newsegment\": {\"start\", \"stop\", \"rate\"}}, {\"pin\",\n"
    "                   \"flush\": \"begin\"|\"end\"}, {\"pin\", \"eos\": true}; after them,\n"
    "                   when the file is damaged, {\"damage\": {\"skipped_blocks\",\n"
    "                   \"resynced_gaps\", \"skipped_bytes\", \"gave_up\"}} (gave_up: null,\n"
    "                   or why the rest of the file was given up)\n"
    "\n"
    "Damaged data (malformed blocks dropped, unreadable stretches passed over) is\n"
    "counted in a line on standard error.\n"
    "\n"
    "Exit status: 0 when the file played to its end, 1 for bad arguments, 2 when the\n"
    "file cannot be read, the splitter refuses it, the stream fails or the splitter\n"
    "gave up on the rest of a damaged file (what arrived is printed first).\n";

int RunSamples(const std::vector<std::string>& args);

}  // namespace

// Needed for linkage: a const object is local to its source file unless it was first declared
// extern.
extern const Command kSamplesCommand;  // listed in main.cpp's command table
const Command kSamplesCommand = {
    "samples", "play a file and list every sample, new segment and end of stream", kUsage, &RunSamples};

namespace {

// Ties an event to the number of the pin it came from, because the events of all connected pins
// end up in one list before they are printed.
struct PinEvent {
  int pin = 0;
  RenderEvent event;
};

// A sample may lack a time, and its numeric field then means nothing. The dash keeps that apart
// from a real time of zero. REFERENCE_TIME counts 100-ns units, so 10000000 is one second.
std::string TimeText(bool valid, REFERENCE_TIME time) { return valid ? Seconds(time) : std::string("-"); }

// The switch has no default case. A new RenderEventKind would print nothing here, and in PrintJson
// an object with just the pin, so both functions need a case for it.
void PrintText(const PinEvent& item) {
  const RenderEvent& event = item.event;
  switch (event.kind) {
    case RenderEventKind::Sample: {
      const RenderedSample& s = event.sample;
      std::printf("pin %d sample start=%s stop=%s size=%ld sync=%d preroll=%d discontinuity=%d md5=%s\n",
                  item.pin, TimeText(s.timeValid, s.start).c_str(), TimeText(s.stopValid, s.stop).c_str(),
                  static_cast<long>(s.length), s.syncPoint ? 1 : 0, s.preroll ? 1 : 0,
                  s.discontinuity ? 1 : 0, s.md5.c_str());
      break;
    }
    case RenderEventKind::NewSegment:
      std::printf("pin %d newsegment start=%s stop=%s rate=%g\n", item.pin,
                  Seconds(event.segmentStart).c_str(), Seconds(event.segmentStop).c_str(), event.rate);
      break;
    case RenderEventKind::BeginFlush:
      std::printf("pin %d flush begin\n", item.pin);
      break;
    case RenderEventKind::EndFlush:
      std::printf("pin %d flush end\n", item.pin);
      break;
    case RenderEventKind::EndOfStream:
      std::printf("pin %d eos\n", item.pin);
      break;
  }
}

void PrintJson(const PinEvent& item) {
  const RenderEvent& event = item.event;
  // A fresh writer per event gives a complete object on its own line, as JSON Lines requires, and
  // lets a reader process the output line by line.
  JsonWriter json;
  json.BeginObject();
  json.Key("pin").Int(item.pin);
  switch (event.kind) {
    case RenderEventKind::Sample: {
      const RenderedSample& s = event.sample;
      // Both keys are written even when the sample has no such time, with null in place of a
      // number, so sample objects have the same set of fields. Times stay in 100-ns units here,
      // unlike in PrintText.
      json.Key("start");
      s.timeValid ? json.Int(s.start) : json.Null();
      json.Key("stop");
      s.stopValid ? json.Int(s.stop) : json.Null();
      json.Key("size").Int(s.length);
      json.Key("sync").Bool(s.syncPoint);
      json.Key("preroll").Bool(s.preroll);
      json.Key("discontinuity").Bool(s.discontinuity);
      json.Key("md5").String(s.md5);
      break;
    }
    case RenderEventKind::NewSegment:
      json.Key("newsegment").BeginObject();
      json.Key("start").Int(event.segmentStart);
      json.Key("stop").Int(event.segmentStop);
      json.Key("rate").Double(event.rate);
      json.EndObject();
      break;
    case RenderEventKind::BeginFlush:
      json.Key("flush").String("begin");
      break;
    case RenderEventKind::EndFlush:
      json.Key("flush").String("end");
      break;
    case RenderEventKind::EndOfStream:
      json.Key("eos").Bool(true);
      break;
  }
  json.EndObject();
  std::printf("%s\n", json.Text().c_str());
}

// Opens the file, connects recording renderers, plays to the end and prints afterwards, not while
// the stream runs. The steps before Play return at once on failure with nothing listed; from Play
// on, what arrived is printed before a failure is reported.
int RunSamples(const std::vector<std::string>& args) {
  GraphOptions options;
  if (const int status =
          ParseGraphOptions(kSamplesCommand, args, kJsonOption | kRangeOption | kPinOption | kSelectOption, &options);
      status != kExitOk)
    return status;
  SplitterGraph graph;
  if (const int status = OpenGraph(kSamplesCommand, options, &graph); status != kExitOk) return status;
  int64_t duration = 0;
  // Checked before any renderer is attached, so a start position that cannot be used ends the
  // command early.
  if (const int status = CheckStart(kSamplesCommand, options, &graph, &duration); status != kExitOk)
    return status;
  graph.AddRenderers(options.pins, RenderMode::Record);
  if (const int status = ApplySelection(kSamplesCommand, options, &graph); status != kExitOk) return status;
  // A pin that refuses its renderer is reported on standard error but does not end the command;
  // the other pins still play. Pins without a renderer are passed over in silence.
  for (const OutputPinInfo& pin : graph.Pins()) {
    if (pin.renderer != nullptr && FAILED(pin.connect)) {
      std::fprintf(stderr, "vexa samples: %s: pin %d (%s) does not connect: %s\n", options.path.c_str(),
                   pin.index, pin.name.c_str(), DescribeHresult(pin.connect).c_str());
    }
  }
  // Set after the pins are connected and before Play, so that playback begins at the requested
  // position and not at the start of the file.
  if (const HRESULT hr = graph.SetPositions(options.start, options.stop); FAILED(hr))
    return ReportFailure(kSamplesCommand, options.path, {"cannot set the positions", hr, {}});

  GraphFailure failure;
  // The result is kept and not acted on yet: the graph has to be stopped and the recorded events
  // printed whether or not playback succeeded.
  const bool played = graph.Play(nullptr, &failure);
  graph.Stop();

  std::vector<PinEvent> events;
  for (const OutputPinInfo& pin : graph.Pins()) {
    // Guards the use of pin.renderer on the next line; a pin that was left out or did not connect
    // has no events to collect.
    if (!pin.Connected()) continue;
    for (RenderEvent& event : pin.renderer->Events()) events.push_back({pin.index, std::move(event)});
  }
  // The events were gathered pin by pin, and sequence restores their order of arrival across the
  // pins. If pin 1 recorded 0, 2 and 5 and pin 2 recorded 1 and 3, the list becomes 0, 1, 2, 3, 5.
  std::sort(events.begin(), events.end(),
            [](const PinEvent& a, const PinEvent& b) { return a.event.sequence < b.event.sequence; });
  for (const PinEvent& event : events) options.json ? PrintJson(event) : PrintText(event);
  const DamageReport damage = graph.Damage();
  // Follows the last event, and appears only when there is damage, so the output for an intact
  // file holds nothing but events.
  if (options.json && damage.Any()) {
    JsonWriter json;
    json.BeginObject();
    json.Key("damage").BeginObject();
    json.Key("skipped_blocks").UInt(damage.skippedBlocks);
    json.Key("resynced_gaps").UInt(damage.resyncedGaps);
    json.Key("skipped_bytes").UInt(damage.skippedBytes);
    json.Key("gave_up");
    // An end of 0 means the rest of the file was not given up, and gives null. Other values are
    // ClusterDamage::GiveUp reasons kept as a number, hence the cast.
    damage.end != 0 ? json.String(DamageEndText(static_cast<ClusterDamage::GiveUp>(damage.end))) : json.Null();
    json.EndObject();
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
  }
  std::fflush(stdout);
  // A failed playback decides the exit status ahead of damage, and ReportDamage is then not
  // reached. Its result is the command's status when playback succeeded.
  if (!played) return ReportFailure(kSamplesCommand, options.path, failure);
  return ReportDamage(kSamplesCommand, options.path, damage);
}

}  // namespace
