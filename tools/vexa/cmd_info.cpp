// `vexa info`: what a player learns about a file from the splitter before it plays: the output
// pins with their media types, the duration, the chapters and the tracks' languages.

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "filter/codec_table.h"
#include "filter/metadata_interfaces.h"
#include "format_fields.h"
#include "graph_options.h"
#include "json_writer.h"
#include "metadata_view.h"
#include "names.h"
#include "platform/oleauto.h"
#include "refusal.h"

namespace {

const char kUsage[] =
    "usage: vexa info [--json] [FILE]\n"
    "\n"
    "Opens FILE (the bundled demo file when none is given) through the splitter, as a player\n"
    "does, and prints:\n"
    "  - the document type and the duration the output pins report (IMediaSeeking);\n"
    "  - each output pin: its number, name and track (\"stream_id\"), the major type, subtype and\n"
    "    format type by name and as GUIDs, the fixed-size and temporal-compression flags, the\n"
    "    sample size, and the format block field by field;\n"
    "  - the chapters, with their titles as the splitter's metadata interfaces give them;\n"
    "  - every track of the file: number, type, CodecID, the stored Language and LanguageIETF\n"
    "    (BCP 47) codes, the language identifier and name the metadata interfaces report (a\n"
    "    track without either code is English), and the pin that serves it; for a track the\n"
    "    splitter gives no pin, why (its CodecID is unknown, it is encrypted, ...), and for a pin\n"
    "    that offers no media type, that none could be built.\n"
    "Times are in seconds; with --json they are 100-ns counts.\n"
    "\n"
    "  --json  one JSON object: {\"file\", \"doctype\", \"duration\", \"pins\": [{\"index\", \"name\",\n"
    "          \"track\", \"majortype\", \"subtype\", \"formattype\", \"fixedsize\", \"temporal\",\n"
    "          \"samplesize\", \"format\", \"fields\"}], \"chapters\": [{\"index\", \"start\", \"stop\",\n"
    "          \"title\"}], \"tracks\": [{\"number\", \"type\", \"codec\", \"language\", \"languageietf\",\n"
    "          \"lcid\", \"name\", \"pin\", \"reason\"}], \"tracksnotheld\"}; GUIDs braced in upper\n"
    "          case, \"format\" in hex, a track's \"type\" by name (\"video\", \"audio\", \"subtitle\",\n"
    "          ...), null where there is no value\n"
    "\n"
    "Exit status: 0 when the splitter took the file, 1 for bad arguments, 2 when the file cannot\n"
    "be read or the splitter refuses it (the error line gives the HRESULT, and for a file where no\n"
    "track gets a pin, why each has none).\n";

// Declared here because kInfoCommand needs its address before the body appears, and the body in
// turn passes kInfoCommand to the option and graph helpers.
int RunInfo(const std::vector<std::string>& args);

}  // namespace

// Gives the const object external linkage, which it would otherwise lack in C++, so that the table
// in another source file can refer to it.
extern const Command kInfoCommand;  // listed in main.cpp's command table
const Command kInfoCommand = {"info", "show the splitter's output pins, media types, chapters and tracks",
                              kUsage, &RunInfo};

namespace {

// Goes through c_str(), so the copy ends at the first NUL character, and padding after a NUL in
// the stored element does not reach the output.
std::string TextOf(const StringElement& element) { return std::string(element.value.c_str()); }

// A null BSTR is a valid empty string by COM convention, hence the first test. Only the pointer is
// passed on, not the length stored in front of the text, so the conversion has to rely on the
// terminating NUL. The caller keeps ownership and still has to free the BSTR.
std::string FromBstr(BSTR text) {
  if (text == nullptr) return {};
  return vexa::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
}

// One track as both output forms show it. An empty optional means there is no value and is printed
// as "-" in text or null in JSON, which keeps it distinct from an empty string or a zero.
struct TrackLine {
  uint64_t number = 0;
  std::string type;
  std::string codec;
  std::optional<std::string> language;
  std::optional<std::string> languageIetf;
  std::optional<LONG> lcid;
  std::optional<std::string> name;
  std::optional<int> pin;
  std::optional<std::string> reason;  // why the track has no pin, or its pin no media type
};

// Joins three sources for each track: the file's own records, the languages and names that the
// filter reports through IAviInfo2, and the pin list. The result keeps the order of the records,
// and the reasoning about the pin limit depends on that order.
std::vector<TrackLine> ReadTracks(IBaseFilter* filter, const FileRecords& records,
                                  const std::vector<OutputPinInfo>& pins) {
  ComPtr<IAviInfo2> info;
  // The interface is optional here. Without it the lines still carry the stored codes and names,
  // and lcid stays empty.
  if (FAILED(filter->QueryInterface(IID_IAviInfo2, reinterpret_cast<void**>(&info)))) info = nullptr;
  // The filter stops building pins at its bound: every track after the last pin's track then
  // goes without one for that reason.
  size_t lastServed = records.tracks.size();
  // Only when the pin list has reached its bound can a track have missed out for lack of room.
  // Below the bound, NoPinReason explains every track without a pin.
  const bool pinsFull = pins.size() >= static_cast<size_t>(kMaxOutputPins);
  std::vector<TrackLine> tracks;
  for (const TrackEntry& entry : records.tracks) {
    TrackLine line;
    line.number = entry.TrackNumber.value;
    line.type = TrackTypeName(entry.Kind());
    line.codec = TextOf(entry.CodecID);
    // An element with no text leaves the optional empty, so the output shows a missing code
    // instead of an empty one. The same holds for the two fields after it.
    if (!TextOf(entry.Language).empty()) line.language = TextOf(entry.Language);
    if (!TextOf(entry.LanguageIETF).empty()) line.languageIetf = TextOf(entry.LanguageIETF);
    if (!TextOf(entry.Name).empty()) line.name = TextOf(entry.Name);
    // The metadata calls and the pins identify tracks by a ULONG, while line.number keeps the full
    // 64-bit value for printing.
    const auto number = static_cast<ULONG>(entry.TrackNumber.value);
    if (info != nullptr) {
      LONG lcid = 0;
      // The test is for S_OK exactly, not SUCCEEDED, so a success code such as S_FALSE leaves lcid
      // empty instead of reporting the initial 0 as a language.
      if (entry.Kind() == TrackKind::kAudio && info->GetAudioLanguage(number, &lcid) == S_OK) line.lcid = lcid;
      if (entry.Kind() == TrackKind::kSubtitle && info->GetSubtitleLanguage(number, &lcid) == S_OK) line.lcid = lcid;
      BSTR name = nullptr;
      // For audio tracks the name from the interface replaces the stored one, even when it is
      // empty, in which case the track is shown without a name. If the call gives nothing, the
      // stored name stays.
      if (entry.Kind() == TrackKind::kAudio && info->GetAudioName(number, &name) == S_OK && name != nullptr) {
        const std::string text = FromBstr(name);
        line.name = text.empty() ? std::nullopt : std::optional<std::string>(text);
      }
      // Runs for every kind of track, since SysFreeString accepts the null that remains when no
      // name was fetched.
      SysFreeString(name);
    }
    // Pins without a track number are passed over, and the first match ends the search, so a track
    // is tied to one pin at most.
    for (const OutputPinInfo& pin : pins) {
      if (pin.track && *pin.track == number) {
        line.pin = pin.index;
        if (!pin.type) line.reason = "no media type could be built";
        // Pin indexes count from 1, so an index equal to the number of pins marks the last pin. At
        // this point tracks.size() is the position of the current track, because its line has not
        // been appended yet.
        if (pin.index == static_cast<int>(pins.size())) lastServed = tracks.size();
        break;
      }
    }
    // lastServed starts as the number of records, which no position exceeds, so the limit is not
    // given as a reason until the last pin's track has been met. With the bound reached and the
    // last pin on position 70, an unserved track at 40 gets its own reason and one at 71 gets the
    // limit.
    if (!line.pin) {
      line.reason = pinsFull && tracks.size() > lastServed
                        ? "the splitter serves at most " + std::to_string(kMaxOutputPins) + " output pins"
                        : NoPinReason(entry);
    }
    tracks.push_back(std::move(line));
  }
  return tracks;
}

// "pin 2", "pin 2 (no media type could be built)", "no pin (encrypted)", "no pin (the splitter
// serves at most 64 output pins)".
std::string ServedBy(const TrackLine& track) {
  std::string text = track.pin ? "pin " + std::to_string(*track.pin) : "no pin";
  if (track.reason) text += " (" + *track.reason + ")";
  return text;
}

// Writes the report for people. The many c_str() calls on temporaries are valid because a
// temporary lives until the end of the full expression, here the whole printf call. Keeping such a
// pointer in a variable would leave it dangling.
void PrintText(const std::string& path, const FileRecords& records, HRESULT durationResult, int64_t duration,
               const std::vector<OutputPinInfo>& pins, const std::vector<ChapterLine>& chapters,
               const std::vector<TrackLine>& tracks) {
  std::printf("file: %s\n", path.c_str());
  std::printf("doctype: %s\n", records.opened ? records.doctype.c_str() : "-");
  // The HRESULT travels beside the value so that a failed query shows its error instead of a
  // duration of 0.
  if (SUCCEEDED(durationResult)) {
    std::printf("duration: %s s\n", Seconds(duration).c_str());
  } else {
    std::printf("duration: - (%s)\n", DescribeHresult(durationResult).c_str());
  }
  std::printf("pins: %zu\n", pins.size());
  for (const OutputPinInfo& pin : pins) {
    std::printf("pin %d: %s\n", pin.index, pin.name.c_str());
    if (pin.track) {
      std::printf("  track: %" PRIu32 "\n", *pin.track);
    } else {
      std::printf("  track: -\n");
    }
    if (!pin.type) {
      std::printf("  media type: none offered\n");
    } else {
      const CMediaType& type = *pin.type;
      std::printf("  majortype: %s\n", DescribeGuid(type.majortype).c_str());
      std::printf("  subtype: %s\n", DescribeGuid(type.subtype).c_str());
      std::printf("  formattype: %s\n", DescribeGuid(type.formattype).c_str());
      std::printf("  fixedsize: %s\n", type.bFixedSizeSamples ? "yes" : "no");
      std::printf("  temporal: %s\n", type.bTemporalCompression ? "yes" : "no");
      std::printf("  samplesize: %" PRIu32 "\n", static_cast<uint32_t>(type.lSampleSize));
      std::printf("  format: %" PRIu32 " bytes\n", static_cast<uint32_t>(type.cbFormat));
      // An empty result means the block could not be split into fields. The raw bytes are then
      // shown in hex as a single field, provided there are any, so an unfamiliar format is still
      // visible.
      const std::vector<FormatField> fields = DecodeFormat(type.formattype, type.pbFormat, type.cbFormat);
      if (!fields.empty()) {
        PrintFields(fields, 4);
      } else if (type.cbFormat > 0 && type.pbFormat != nullptr) {
        PrintFields(
            {FormatField{
                "bytes", FormatField::Kind::Text, 0, 0, 0.0, HexString(type.pbFormat, type.cbFormat), {}}},
            4);
      }
    }
    // Printed only when a renderer was attached and its connection failed, since without a
    // renderer there is no connection attempt to report.
    if (pin.renderer != nullptr && FAILED(pin.connect))
      std::printf("  connection: refused, %s\n", DescribeHresult(pin.connect).c_str());
  }
  std::printf("chapters: %zu\n", chapters.size());
  for (const ChapterLine& chapter : chapters) {
    std::printf("chapter %d: %s to %s %s\n", chapter.index, Seconds(chapter.start).c_str(),
                Seconds(chapter.stop).c_str(), Quoted(chapter.title).c_str());
  }
  std::printf("tracks: %zu\n", tracks.size());
  for (const TrackLine& track : tracks) {
    std::printf("track %" PRIu64 ": %s %s, language %s, ietf %s, lcid %s, name %s, %s\n", track.number,
                track.type.c_str(), Quoted(track.codec).c_str(),
                track.language ? Quoted(*track.language).c_str() : "-",
                track.languageIetf ? Quoted(*track.languageIetf).c_str() : "-",
                track.lcid ? std::to_string(*track.lcid).c_str() : "-",
                track.name ? Quoted(*track.name).c_str() : "-",
                ServedBy(track).c_str());
  }
  // Shown only when it applies, whereas the JSON form writes the count even when it is 0.
  if (records.tracksNotHeld != 0)
    std::printf("tracks not held: %" PRIu64 " (the splitter reads at most %zu TrackEntries)\n",
                records.tracksNotHeld, kMaxTrackEntries);
}

// Writes the same data for programs. Times stay as raw 100-ns counts, and a key whose value is
// missing is written as null instead of being left out, so a reader finds the same keys in each
// object.
void PrintJson(const std::string& path, const FileRecords& records, HRESULT durationResult, int64_t duration,
               const std::vector<OutputPinInfo>& pins, const std::vector<ChapterLine>& chapters,
               const std::vector<TrackLine>& tracks) {
  JsonWriter json;
  json.BeginObject();
  json.Key("file").String(path);
  json.Key("doctype");
  // The conditional is used as a statement: exactly one of the two calls runs and supplies the
  // value for the key just written. The same pattern recurs for the optional values below.
  records.opened ? json.String(records.doctype) : json.Null();
  json.Key("duration");
  SUCCEEDED(durationResult) ? json.Int(duration) : json.Null();
  json.Key("pins").BeginArray();
  for (const OutputPinInfo& pin : pins) {
    json.BeginObject();
    json.Key("index").Int(pin.index);
    json.Key("name").String(pin.name);
    json.Key("track");
    pin.track ? json.UInt(*pin.track) : json.Null();
    if (pin.type) {
      const CMediaType& type = *pin.type;
      json.Key("majortype").String(GuidText(type.majortype));
      json.Key("subtype").String(GuidText(type.subtype));
      json.Key("formattype").String(GuidText(type.formattype));
      // BOOL is an integer type, and comparing it with FALSE turns any nonzero value into a true
      // boolean.
      json.Key("fixedsize").Bool(type.bFixedSizeSamples != FALSE);
      json.Key("temporal").Bool(type.bTemporalCompression != FALSE);
      json.Key("samplesize").UInt(type.lSampleSize);
      // A format block without data becomes an empty string, while null is kept for a pin with no
      // media type at all.
      json.Key("format").String(type.pbFormat != nullptr ? HexString(type.pbFormat, type.cbFormat) : "");
      json.Key("fields");
      WriteFields(json, DecodeFormat(type.formattype, type.pbFormat, type.cbFormat));
    } else {
      // These are the eight keys of the branch above, in the same order. A key added there has to
      // be added here too, or pin objects would differ in shape.
      for (const char* key :
           {"majortype", "subtype", "formattype", "fixedsize", "temporal", "samplesize", "format", "fields"})
        json.Key(key).Null();
    }
    json.EndObject();
  }
  json.EndArray();
  json.Key("chapters").BeginArray();
  for (const ChapterLine& chapter : chapters) {
    json.BeginObject();
    json.Key("index").Int(chapter.index);
    json.Key("start").Int(chapter.start);
    json.Key("stop").Int(chapter.stop);
    json.Key("title").String(chapter.title);
    json.EndObject();
  }
  json.EndArray();
  json.Key("tracks").BeginArray();
  for (const TrackLine& track : tracks) {
    json.BeginObject();
    json.Key("number").UInt(track.number);
    json.Key("type").String(track.type);
    json.Key("codec").String(track.codec);
    json.Key("language");
    track.language ? json.String(*track.language) : json.Null();
    json.Key("languageietf");
    track.languageIetf ? json.String(*track.languageIetf) : json.Null();
    json.Key("lcid");
    track.lcid ? json.Int(*track.lcid) : json.Null();
    json.Key("name");
    track.name ? json.String(*track.name) : json.Null();
    json.Key("pin");
    track.pin ? json.Int(*track.pin) : json.Null();
    json.Key("reason");
    track.reason ? json.String(*track.reason) : json.Null();
    json.EndObject();
  }
  json.EndArray();
  json.Key("tracksnotheld").UInt(records.tracksNotHeld);
  json.EndObject();
  // The document is built in memory and printed in one go, so standard output carries a single
  // JSON object and a newline.
  std::printf("%s\n", json.Text().c_str());
}

// Options and graph come first, since each can end the command with its own exit status. Once the
// graph is open, a failed duration query or unreadable records only leave gaps in the report, and
// the status is still 0.
int RunInfo(const std::vector<std::string>& args) {
  GraphOptions options;
  if (const int status = ParseGraphOptions(kInfoCommand, args, kJsonOption, &options); status != kExitOk)
    return status;
  SplitterGraph graph;
  if (const int status = OpenGraph(kInfoCommand, options, &graph); status != kExitOk) return status;
  // Connected as a player would connect them, so the types are those a renderer gets.
  graph.AddRenderers({}, RenderMode::Null);
  int64_t duration = 0;
  const HRESULT durationResult = graph.Duration(&duration);

  // The records come from a separate read of the path, beside the graph. The chapters and tracks
  // are then built by combining them with what the filter answers.
  const FileRecords records = ReadRecords(options.path);
  const std::vector<ChapterLine> chapters = ReadChapters(graph.Filter(), records);
  const std::vector<TrackLine> tracks = ReadTracks(graph.Filter(), records, graph.Pins());
  if (options.json) {
    PrintJson(options.path, records, durationResult, duration, graph.Pins(), chapters, tracks);
  } else {
    PrintText(options.path, records, durationResult, duration, graph.Pins(), chapters, tracks);
  }
  return kExitOk;
}

}  // namespace
