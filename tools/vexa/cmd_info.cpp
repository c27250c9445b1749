// `vexa info`: what people ask of a file (its tracks with their codecs, sizes, rates, languages
// and flags; the title, chapters, tags and attachments; the duration) and what a player learns
// from the splitter before it plays: the output pins with their media types.

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "codec_names.h"
#include "demux/matroska_file.h"
#include "demux/open_failure.h"
#include "filter/codec_table.h"
#include "filter/metadata_interfaces.h"
#include "format_fields.h"
#include "graph_options.h"
#include "json_writer.h"
#include "metadata_view.h"
#include "names.h"
#include "platform/oleauto.h"
#include "schema/element_table.h"
#include "stream_view.h"
#include "text_lines.h"

namespace {

// Opens one file through a splitter graph, gathers what it holds into an InfoView, and prints that
// view as text or as one JSON object. RunInfo drives the work: it parses the options, opens the
// graph, adds renderers, then reads the records, which the bit rate, the cut-short check, the
// chapters and the track lines are all worked out from. ReadTracks joins the stored track entries
// with what the live filter and its pins report. PrintText and PrintJson only read the finished
// view and the pin list, so both outputs rest on the same values; TrackOfTag searches view.tracks,
// so the tracks must be filled before anything is printed.
const char kUsage[] =
    "usage: vexa info [--json] [FILE]\n"
    "\n"
    "Opens FILE (the bundled demo file when none is given) through the splitter, as a\n"
    "player does, and prints:\n"
    "  - the document type, the title, the duration the output pins report\n"
    "    (IMediaSeeking) and the file's bit rate; a warning when the data ends before\n"
    "    the duration the file declares (a file cut short);\n"
    "  - every track: number, type, the codec's common name (H.264 High@L3.1, AAC LC,\n"
    "    E-AC-3, ...), the frame size, display aspect and frame rate of video, the\n"
    "    channels and sampling rate of audio, the CodecID, the stored Language and\n"
    "    LanguageIETF (BCP 47) codes, the language identifier and name the metadata\n"
    "    interfaces report (a track without either code is English), the enabled,\n"
    "    default and forced flags, the bit rate, duration and frame count its\n"
    "    statistics tags store (as mkvmerge writes them), and the pin that serves it,\n"
    "    or why it has none (subtitles are not served yet, its CodecID is unknown,\n"
    "    it is encrypted, ...);\n"
    "  - the chapters with their titles as the metadata interfaces give them, each\n"
    "    ending at its ChapterTimeEnd, or else at the next chapter's start, or else\n"
    "    at the end of the file;\n"
    "  - the tags (the tracks' statistics tags only with --json), the attachments\n"
    "    with their MIME type and size;\n"
    "  - each output pin: its number, name and track (\"stream_id\"), the major type,\n"
    "    subtype and format type by name and as GUIDs, the fixed-size and\n"
    "    temporal-compression flags, the sample size, and the format block field by\n"
    "    field;\n"
    "  - the streams of the splitter's IAMStreamSelect: each pin's group (video,\n"
    "    audio, subtitle, other: one of each group plays at a time), whether it plays\n"
    "    as the file's flags choose (the forced track, else the default one, else the\n"
    "    first enabled one), its LCID and name.\n"
    "Times are in seconds from the start of the file's timeline; with --json they are\n"
    "100-ns counts.\n"
    "\n"
    "  --json  one JSON object: {\"file\", \"doctype\", \"title\", \"duration\",\n"
    "          \"declaredduration\", \"bitrate\", \"warnings\", \"tracks\": [{\"number\",\n"
    "          \"uid\", \"type\", \"codec\", \"codecname\", \"language\", \"languageietf\",\n"
    "          \"lcid\", \"name\", \"enabled\", \"default\", \"forced\", \"width\",\n"
    "          \"height\", \"displaywidth\", \"displayheight\", \"aspect\", \"framerate\",\n"
    "          \"defaultduration\", \"channels\", \"samplerate\", \"bitdepth\",\n"
    "          \"bitrate\", \"duration\", \"frames\", \"bytes\", \"pin\", \"reason\"}],\n"
    "          \"chapters\": [{\"index\", \"start\", \"stop\", \"stopstored\", \"title\"}],\n"
    "          \"tags\": [{\"target\", \"track\", \"targettypevalue\", \"name\", \"value\",\n"
    "          \"binarysize\", \"language\", \"depth\"}], \"attachments\": [{\"name\",\n"
    "          \"mimetype\", \"description\", \"size\", \"uid\"}], \"pins\": [{\"index\",\n"
    "          \"name\", \"track\", \"majortype\", \"subtype\", \"formattype\",\n"
    "          \"fixedsize\", \"temporal\", \"samplesize\", \"format\", \"fields\"}],\n"
    "          \"tracksnotheld\", \"streams\": [{\"pin\", \"group\", \"groupname\",\n"
    "          \"enabled\", \"lcid\", \"name\"}]}; GUIDs braced in upper case, \"format\"\n"
    "          in hex, a track's \"type\" by name (\"video\", \"audio\", \"subtitle\",\n"
    "          ...), null where there is no value\n"
    "\n"
    "Exit status: 0 when the splitter took the file (a warning goes to standard\n"
    "error), 1 for bad arguments, 2 when the file cannot be read or the splitter\n"
    "refuses it (the error line gives the HRESULT, and for a file where no track gets\n"
    "a pin, why each has none).\n";

// Declared ahead of its body because the command entry below takes its address. The unnamed
// namespace reopened further down is the same one, so the definition there matches this
// declaration.
int RunInfo(const std::vector<std::string>& args);

}  // namespace

// A const at namespace scope has internal linkage by default; this extern declaration, seen before
// the definition, is what lets another source file link to the object.
extern const Command kInfoCommand;  // listed in main.cpp's command table
const Command kInfoCommand = {"info", "show a file's tracks, chapters, tags and the splitter's pins", kUsage,
                              &RunInfo};

namespace {

// Copies through c_str(), so the text ends at the first zero byte. EBML lets a string be padded
// with zeros: a value held as "eng" and two zero bytes comes out as the three letters, and
// comparisons and empty() work as expected.
std::string TextOf(const StringElement& element) { return std::string(element.value.c_str()); }

// Tells an element read from the file from one that is absent by its header position, not its
// value, so a stored 0 still counts as present. Callers for which 0 is no use, such as those for
// DefaultDuration and DisplayWidth, test the value as well.
bool Present(const UIntElement& element) { return element.header.position != 0; }

// Takes null as empty text. It only reads the string: the caller still owns the BSTR and has to
// free it.
std::string FromBstr(BSTR text) {
  if (text == nullptr) return {};
  return vexa::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
}

// Euclid's algorithm. For 1920 and 1080 the remainders are 840, 240, 120 and 0, which gives 120.
// The result is 0 only when both arguments are 0, so a caller that divides by it must rule that
// out first, as DescribeTrack does.
uint64_t CommonDivisor(uint64_t a, uint64_t b) {
  while (b != 0) {
    const uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// "25", "29.97": at most three decimals, trailing zeros dropped.
std::string Decimal(double value) {
  char text[48];
  // Three decimals are written even for whole numbers, so the loop that drops zeros stops at the
  // decimal point and cannot eat into the integer part: 100 becomes "100.000", then "100.", then
  // "100".
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// One row of the track list, used by both outputs. DescribeTrack fills what the file stores, then
// ReadTracks adds the lcid, the pin and the reason and may replace the name. An empty optional
// means there is no value: the text leaves the item out or shows "-", and the JSON has null.
struct TrackLine {
  uint64_t number = 0;
  std::optional<uint64_t> uid;
  TrackKind kind = TrackKind::kVideo;
  std::string type;
  std::string codec;
  std::string codecName;
  std::optional<std::string> language;
  std::optional<std::string> languageIetf;
  std::optional<LONG> lcid;
  std::optional<std::string> name;
  // The flags with the format's defaults applied: enabled and default unless stored as 0.
  bool enabled = true;
  bool isDefault = true;
  bool forced = false;
  // Video.
  std::optional<uint64_t> width, height, displayWidth, displayHeight;
  std::optional<std::string> aspect;  // "16:9", the display size reduced
  std::optional<double> frameRate;    // frames a second, from DefaultDuration
  // Held in the unit of the other times here, while the file stores nanoseconds; the frame rate is
  // worked out from the stored value and not from this one.
  std::optional<int64_t> defaultDuration;  // 100 ns
  // Audio.
  std::optional<uint64_t> channels;
  std::optional<double> sampleRate;
  std::optional<uint64_t> bitDepth;
  TrackStatistics statistics;
  std::optional<int> pin;
  std::optional<std::string> reason;  // why the track has no pin, or its pin no media type
};

// Uses the stored metadata alone and asks the filter nothing. The line should be newly made: an
// element that is absent leaves its optional untouched, so values from an earlier track would stay
// in a reused line.
void DescribeTrack(const TrackEntry& entry, const FileRecords& records, TrackLine& line) {
  line.number = entry.TrackNumber.value;
  // Left empty when the file stores no UID, so that TrackOfTag cannot match a tag against a number
  // that was never in the file.
  if (Present(entry.TrackUID)) line.uid = entry.TrackUID.value;
  line.kind = entry.Kind();
  line.type = TrackTypeName(entry.Kind());
  line.codec = TextOf(entry.CodecID);
  line.codecName = CodecName(entry);
  // Empty text counts as no value, here and for the next two fields, so the outputs show "-" or
  // null in place of a pair of empty quotes.
  if (!TextOf(entry.Language).empty()) line.language = TextOf(entry.Language);
  if (!TextOf(entry.LanguageIETF).empty()) line.languageIetf = TextOf(entry.LanguageIETF);
  if (!TextOf(entry.Name).empty()) line.name = TextOf(entry.Name);
  line.enabled = UIntOrDefault(entry.FlagEnabled) != 0;
  line.isDefault = UIntOrDefault(entry.FlagDefault) != 0;
  line.forced = UIntOrDefault(entry.FlagForced) != 0;
  // Nanoseconds become 100-ns units, rounded down: 33,366,666 gives 333,666. A stored 0 is treated
  // like a missing element, which also keeps the frame rate division below from dividing by zero.
  if (Present(entry.DefaultDuration) && entry.DefaultDuration.value != 0)
    line.defaultDuration = static_cast<int64_t>(entry.DefaultDuration.value / 100);
  if (entry.Kind() == TrackKind::kVideo) {
    const Video& video = entry.video;
    if (Present(video.PixelWidth)) line.width = video.PixelWidth.value;
    if (Present(video.PixelHeight)) line.height = video.PixelHeight.value;
    // The display size is the pixel size when absent, as the format has it.
    const uint64_t dw = Present(video.DisplayWidth) && video.DisplayWidth.value != 0 ? video.DisplayWidth.value
                                                                                     : video.PixelWidth.value;
    // Width and height fall back to the pixel size separately, and a stored 0 falls back just as
    // an absent element does. A file that gives only a display width therefore still gets a
    // display height.
    const uint64_t dh = Present(video.DisplayHeight) && video.DisplayHeight.value != 0
                            ? video.DisplayHeight.value
                            : video.PixelHeight.value;
    // With both sides above 0 the common divisor is at least 1, so the divisions below are
    // defined. When either is still 0 after the fallback, the display size and the aspect all stay
    // empty.
    if (dw != 0 && dh != 0) {
      line.displayWidth = dw;
      line.displayHeight = dh;
      // For a display size of 1024 by 576 the divisor is 64, and the aspect becomes "16:9".
      const uint64_t divisor = CommonDivisor(dw, dh);
      line.aspect = std::to_string(dw / divisor) + ":" + std::to_string(dh / divisor);
    }
    // Divides by the stored nanoseconds, as the rounded 100-ns value would lose precision and
    // would be 0 for anything under 100 ns. 40,000,000 gives 25 and 33,366,666 gives about 29.97.
    if (line.defaultDuration) line.frameRate = 1e9 / static_cast<double>(entry.DefaultDuration.value);
  } else if (entry.Kind() == TrackKind::kAudio) {
    // Set for every audio track, because the format's default stands in for a missing count. The
    // sampling rate and bit depth below are set only when the file stores them.
    line.channels = entry.audio.ChannelsOrDefault();
    if (entry.audio.SamplingFrequency.header.position != 0) line.sampleRate = entry.audio.SamplingFrequency.AsDouble();
    if (Present(entry.audio.BitDepth)) line.bitDepth = entry.audio.BitDepth.value;
  }
  // These figures come from the file's tags and not from the track entry, which is why the whole
  // set of records is passed in.
  line.statistics = StatisticsOf(records, entry);
}

// Returns one line per stored track entry, in the order of the file, including the tracks that no
// pin serves. Pins are matched to entries by track number, and each entry left without a pin gets
// a reason.
std::vector<TrackLine> ReadTracks(IBaseFilter* filter, const FileRecords& records,
                                  const std::vector<OutputPinInfo>& pins) {
  ComPtr<IAviInfo2> info;
  // A filter without this interface is no error: the language identifiers stay empty and the names
  // stay as the file stores them.
  if (FAILED(filter->QueryInterface(IID_IAviInfo2, reinterpret_cast<void**>(&info)))) info = nullptr;
  // The filter stops building pins at its bound: every track after the last pin's track then
  // goes without one for that reason.
  size_t lastServed = records.tracks.size();
  const bool pinsFull = pins.size() >= static_cast<size_t>(kMaxOutputPins);
  std::vector<TrackLine> tracks;
  const std::vector<bool> repeated = RepeatedTrackNumbers(records.tracks);
  for (size_t index = 0; index < records.tracks.size(); ++index) {
    const TrackEntry& entry = records.tracks[index];
    TrackLine line;
    DescribeTrack(entry, records, line);
    const auto number = static_cast<ULONG>(entry.TrackNumber.value);
    if (info != nullptr) {
      LONG lcid = 0;
      // Only S_OK counts as an answer. Another success code would otherwise put the initial 0 into
      // the line as if it were a language identifier.
      if (entry.Kind() == TrackKind::kAudio && info->GetAudioLanguage(number, &lcid) == S_OK) line.lcid = lcid;
      if (entry.Kind() == TrackKind::kSubtitle && info->GetSubtitleLanguage(number, &lcid) == S_OK) line.lcid = lcid;
      BSTR name = nullptr;
      // For audio the name from the interface wins over the stored one, since it is what a player
      // would show. Empty text clears the name; a call that fails or yields null leaves the stored
      // name in place.
      if (entry.Kind() == TrackKind::kAudio && info->GetAudioName(number, &name) == S_OK && name != nullptr) {
        const std::string text = FromBstr(name);
        line.name = text.empty() ? std::nullopt : std::optional<std::string>(text);
      }
      // The string handed out by the call above belongs to the caller. SysFreeString accepts null,
      // so tracks that were never asked for a name can pass through here too.
      SysFreeString(name);
    }
    for (const OutputPinInfo& pin : pins) {
      // Leaves line.pin empty, so a repeated entry falls through to the choice of reason below
      // instead of claiming a pin that serves another track.
      if (repeated[index]) break;  // the pin of this number is the earlier track's
      if (pin.track && *pin.track == number) {
        line.pin = pin.index;
        // The one case where a line has both a pin and a reason: the pin exists, but there is no
        // type to connect it with.
        if (!pin.type) line.reason = "no media type could be built";
        // Pin indexes count from 1, so the index that equals the number of pins is the last one.
        // tracks.size() is the index of the current track only because the line is appended at the
        // end of the loop body; keep the append last.
        if (pin.index == static_cast<int>(pins.size())) lastServed = tracks.size();
        break;
      }
    }
    if (!line.pin) {
      // The limit is tested first, as it explains every track after the last served one, whatever
      // else applies to it. With 64 pins and the last one serving the track at index 63, the
      // entries from index 64 on get this reason. A repeated number comes next, and only then the
      // properties of the entry itself.
      line.reason = pinsFull && tracks.size() > lastServed
                        ? "the splitter serves at most " + std::to_string(kMaxOutputPins) + " output pins"
                        : repeated[index] ? kRepeatedTrackNumberReason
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

// The dash for a missing value stands without quotes, so it differs from a name that really is a
// dash.
std::string QuotedOrDash(const std::optional<std::string>& text) { return text ? Quoted(*text) : "-"; }

// What a file shows besides its pins, gathered once for both outputs.
struct InfoView {
  std::string path;
  FileRecords records;
  // Starts as a failure, so that a duration nobody has filled in is reported as missing and not as
  // 0. The duration field has a meaning for the printers only when this result is a success.
  HRESULT durationResult = E_FAIL;
  int64_t duration = 0;
  // Empty unless both the file size and a duration above 0 are known.
  std::optional<uint64_t> bitRate;  // of the whole file
  std::vector<std::string> warnings;
  std::vector<ChapterLine> chapters;
  std::vector<TrackLine> tracks;
};

// The number of the track a tag names by its UID, when the file has that track.
std::optional<uint64_t> TrackOfTag(const InfoView& view, const TagLine& tag) {
  // A tag without a UID gets no track number. Should several tracks share a UID, the first in file
  // order is taken.
  if (!tag.trackUid) return std::nullopt;
  for (const TrackLine& track : view.tracks) {
    if (track.uid && *track.uid == *tag.trackUid) return track.number;
  }
  return std::nullopt;
}

void PrintTrack(const TrackLine& track) {
  std::string head = "track " + std::to_string(track.number) + ": " + track.type + ", " + track.codecName;
  // The pixel size is shown only when both numbers are stored, while the display size appears just
  // as its reduced aspect; the full display numbers are in the JSON.
  if (track.width && track.height) head += ", " + std::to_string(*track.width) + "x" + std::to_string(*track.height);
  if (track.aspect) head += ", display " + *track.aspect;
  if (track.frameRate) head += ", " + Decimal(*track.frameRate) + " fps";
  if (track.channels) head += ", " + std::to_string(*track.channels) + (*track.channels == 1 ? " channel" : " channels");
  if (track.sampleRate) head += ", " + Decimal(*track.sampleRate) + " Hz";
  PrintWrapped(head, 4);
  PrintWrapped("  codec " + Quoted(track.codec) + ", language " + QuotedOrDash(track.language) + ", ietf " +
                   QuotedOrDash(track.languageIetf) + ", lcid " +
                   (track.lcid ? std::to_string(*track.lcid) : std::string("-")) + ", name " +
                   QuotedOrDash(track.name),
               4);
  const auto yesNo = [](bool flag) { return flag ? "yes" : "no"; };
  PrintWrapped(std::string("  enabled ") + yesNo(track.enabled) + ", default " + yesNo(track.isDefault) +
                   ", forced " + yesNo(track.forced),
               4);
  const TrackStatistics& statistics = track.statistics;
  // The byte count does not open this line, as it is written only in the JSON. A track that has
  // that figure alone prints no statistics here.
  if (statistics.bitRate || statistics.duration || statistics.frames) {
    std::string line = "  statistics tags:";
    // Begins as a space and turns into a comma once an item has been written, so any subset reads
    // well: "statistics tags: 128000 b/s, 300 frames", or "statistics tags: 300 frames" when the
    // others are missing.
    const char* separator = " ";
    if (statistics.bitRate) {
      line += separator + std::to_string(*statistics.bitRate) + " b/s";
      separator = ", ";
    }
    if (statistics.duration) {
      line += separator + Seconds(*statistics.duration) + " s";
      separator = ", ";
    }
    if (statistics.frames) line += separator + std::to_string(*statistics.frames) + " frames";
    PrintWrapped(line, 4);
  }
  PrintWrapped("  " + ServedBy(track), 4);
}

void PrintPin(const OutputPinInfo& pin) {
  PrintWrapped("pin " + std::to_string(pin.index) + ": " + pin.name, 4);
  std::printf("  track: %s\n", pin.track ? std::to_string(*pin.track).c_str() : "-");
  if (!pin.type) {
    std::printf("  media type: none offered\n");
  } else {
    const CMediaType& type = *pin.type;
    PrintWrapped("  majortype: " + DescribeGuid(type.majortype), 4);
    PrintWrapped("  subtype: " + DescribeGuid(type.subtype), 4);
    PrintWrapped("  formattype: " + DescribeGuid(type.formattype), 4);
    std::printf("  fixedsize: %s\n", type.bFixedSizeSamples ? "yes" : "no");
    std::printf("  temporal: %s\n", type.bTemporalCompression ? "yes" : "no");
    std::printf("  samplesize: %" PRIu32 "\n", static_cast<uint32_t>(type.lSampleSize));
    std::printf("  format: %" PRIu32 " bytes\n", static_cast<uint32_t>(type.cbFormat));
    // An empty result means the format block could not be broken into fields. The branch below
    // then shows the raw bytes in hex as a single field called "bytes", so both cases go through
    // the same printer.
    const std::vector<FormatField> fields = DecodeFormat(type.formattype, type.pbFormat, type.cbFormat);
    if (!fields.empty()) {
      PrintFields(fields, 4);
    } else if (type.cbFormat > 0 && type.pbFormat != nullptr) {
      PrintFields(
          {FormatField{"bytes", FormatField::Kind::Text, 0, 0, 0.0, HexString(type.pbFormat, type.cbFormat), {}}},
          4);
    }
  }
  // The connect result is looked at only for a pin that was given a renderer; for the others there
  // was no connection to be refused.
  if (pin.renderer != nullptr && FAILED(pin.connect))
    PrintWrapped("  connection: refused, " + DescribeHresult(pin.connect), 4);
}

void PrintText(const InfoView& view, const std::vector<OutputPinInfo>& pins) {
  const FileRecords& records = view.records;
  PrintWrapped("file: " + view.path, 2);
  std::printf("doctype: %s\n", records.opened ? records.doctype.c_str() : "-");
  PrintWrapped("title: " + (records.title.empty() ? std::string("-") : Quoted(records.title)), 2);
  if (SUCCEEDED(view.durationResult)) {
    std::string line = "duration: " + Seconds(view.duration) + " s";
    // The cut-short warning is the only one RunInfo adds, so a list that is not empty stands for
    // it here. A warning of another kind would need its own test, or the declared duration would
    // be shown for the wrong reason.
    if (!view.warnings.empty() && records.declaredDuration)
      line += " (the file declares " + Seconds(*records.declaredDuration) + " s)";
    PrintWrapped(line, 2);
  } else {
    PrintWrapped("duration: - (" + DescribeHresult(view.durationResult) + ")", 2);
  }
  std::printf("bit rate: %s\n", view.bitRate ? (std::to_string(*view.bitRate) + " b/s").c_str() : "-");
  for (const std::string& warning : view.warnings) PrintWrapped("warning: " + warning, 2);

  std::printf("tracks: %zu\n", view.tracks.size());
  for (const TrackLine& track : view.tracks) PrintTrack(track);
  if (records.tracksNotHeld != 0)
    PrintWrapped("tracks not held: " + std::to_string(records.tracksNotHeld) + " (the splitter reads at most " +
                     std::to_string(kMaxTrackEntries) + " TrackEntries)",
                 2);

  std::printf("chapters: %zu\n", view.chapters.size());
  for (const ChapterLine& chapter : view.chapters) {
    PrintWrapped("chapter " + std::to_string(chapter.index) + ": " + Seconds(chapter.start) + " to " +
                     Seconds(chapter.stop) + " " + Quoted(chapter.title),
                 4);
  }

  // The tracks' statistics are shown with the tracks.
  std::vector<const TagLine*> shown;
  for (const TagLine& tag : records.tags) {
    // Both conditions matter. A tag with a statistics name but no track UID belongs to no track
    // line, so it stays in this list. The count printed below is of the tags shown, and can be
    // lower than the number in the JSON, which lists them all.
    if (!(tag.trackUid && IsStatisticsTag(tag.name))) shown.push_back(&tag);
  }
  std::printf("tags: %zu\n", shown.size());
  for (const TagLine* tag : shown) {
    std::string target = tag->target;
    if (const std::optional<uint64_t> track = TrackOfTag(view, *tag)) target += " " + std::to_string(*track);
    // Nested tags are indented by two spaces a level, so a tag at depth 2 has four spaces before
    // its name.
    std::string line = "tag " + target + ": " + std::string(static_cast<size_t>(tag->depth) * 2, ' ') + tag->name;
    // A binary tag is shown by its size alone, since its content is not text.
    line += tag->binarySize ? " (" + std::to_string(*tag->binarySize) + " bytes)" : " " + Quoted(tag->value);
    PrintWrapped(line, 4);
  }

  std::printf("attachments: %zu\n", records.attachments.size());
  for (size_t i = 0; i < records.attachments.size(); ++i) {
    const AttachmentLine& attachment = records.attachments[i];
    std::string line = "attachment " + std::to_string(i + 1) + ": " + Quoted(attachment.name) + ", " +
                       (attachment.mimeType.empty() ? std::string("-") : attachment.mimeType) + ", " +
                       std::to_string(attachment.size) + " bytes";
    if (!attachment.description.empty()) line += ", " + Quoted(attachment.description);
    PrintWrapped(line, 4);
  }

  std::printf("pins: %zu\n", pins.size());
  for (const OutputPinInfo& pin : pins) PrintPin(pin);
}

// Writes the key in either case, with null for a missing value, so that a reader of the JSON finds
// the same keys in every track.
template <typename T, typename Write>
void Optional(JsonWriter& json, const char* key, const std::optional<T>& value, Write write) {
  json.Key(key);
  // The arms of a conditional must agree in type. The callbacks passed in return nothing, so the
  // result of Null() is cast to void to match them.
  value ? write(*value) : (void)json.Null();
}

void WriteTrackJson(JsonWriter& json, const TrackLine& track) {
  // The writer's methods return a value for chaining; these wrappers drop it, which gives Optional
  // callbacks that return void.
  const auto uint = [&json](uint64_t v) { json.UInt(v); };
  const auto integer = [&json](int64_t v) { json.Int(v); };
  const auto text = [&json](const std::string& v) { json.String(v); };
  const auto number = [&json](double v) { json.Double(v); };
  json.BeginObject();
  json.Key("number").UInt(track.number);
  Optional(json, "uid", track.uid, uint);
  json.Key("type").String(track.type);
  json.Key("codec").String(track.codec);
  json.Key("codecname").String(track.codecName);
  Optional(json, "language", track.language, text);
  Optional(json, "languageietf", track.languageIetf, text);
  json.Key("lcid");
  track.lcid ? json.Int(*track.lcid) : json.Null();
  Optional(json, "name", track.name, text);
  json.Key("enabled").Bool(track.enabled);
  json.Key("default").Bool(track.isDefault);
  json.Key("forced").Bool(track.forced);
  Optional(json, "width", track.width, uint);
  Optional(json, "height", track.height, uint);
  Optional(json, "displaywidth", track.displayWidth, uint);
  Optional(json, "displayheight", track.displayHeight, uint);
  Optional(json, "aspect", track.aspect, text);
  Optional(json, "framerate", track.frameRate, number);
  Optional(json, "defaultduration", track.defaultDuration, integer);
  Optional(json, "channels", track.channels, uint);
  Optional(json, "samplerate", track.sampleRate, number);
  Optional(json, "bitdepth", track.bitDepth, uint);
  // This and the next three values are what the statistics tags claim, not something measured
  // here. The whole file's own "bitrate" and "duration" stand at the top level of the object.
  Optional(json, "bitrate", track.statistics.bitRate, uint);
  Optional(json, "duration", track.statistics.duration, integer);
  Optional(json, "frames", track.statistics.frames, uint);
  Optional(json, "bytes", track.statistics.bytes, uint);
  json.Key("pin");
  track.pin ? json.Int(*track.pin) : json.Null();
  Optional(json, "reason", track.reason, text);
  json.EndObject();
}

// Gives the media type in GUID form only, without the names the text output adds. A refused
// connection is not reported here either; PrintPin is the one that shows it.
void WritePinJson(JsonWriter& json, const OutputPinInfo& pin) {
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
    json.Key("fixedsize").Bool(type.bFixedSizeSamples != FALSE);
    json.Key("temporal").Bool(type.bTemporalCompression != FALSE);
    json.Key("samplesize").UInt(type.lSampleSize);
    json.Key("format").String(type.pbFormat != nullptr ? HexString(type.pbFormat, type.cbFormat) : "");
    json.Key("fields");
    WriteFields(json, DecodeFormat(type.formattype, type.pbFormat, type.cbFormat));
  } else {
    // The same eight keys as in the branch above, so that every pin object has one shape. A key
    // added there has to be added to this list too.
    for (const char* key : {"majortype", "subtype", "formattype", "fixedsize", "temporal", "samplesize", "format",
                            "fields"})
      json.Key(key).Null();
  }
  json.EndObject();
}

// Builds the whole document in memory and prints it once at the end, so standard output receives a
// single object on one line.
void PrintJson(const InfoView& view, const std::vector<OutputPinInfo>& pins,
               const std::vector<StreamLine>& streams) {
  const FileRecords& records = view.records;
  JsonWriter json;
  json.BeginObject();
  json.Key("file").String(view.path);
  json.Key("doctype");
  records.opened ? json.String(records.doctype) : json.Null();
  json.Key("title");
  records.title.empty() ? json.Null() : json.String(records.title);
  json.Key("duration");
  SUCCEEDED(view.durationResult) ? json.Int(view.duration) : json.Null();
  // Kept apart from "duration", which is what the splitter reports: the two differ when the file
  // ends early, and a reader can compare them without parsing the warning.
  json.Key("declaredduration");
  records.declaredDuration ? json.Int(*records.declaredDuration) : json.Null();
  json.Key("bitrate");
  view.bitRate ? json.UInt(*view.bitRate) : json.Null();
  json.Key("warnings").BeginArray();
  for (const std::string& warning : view.warnings) json.String(warning);
  json.EndArray();
  json.Key("tracks").BeginArray();
  for (const TrackLine& track : view.tracks) WriteTrackJson(json, track);
  json.EndArray();
  json.Key("chapters").BeginArray();
  for (const ChapterLine& chapter : view.chapters) {
    json.BeginObject();
    json.Key("index").Int(chapter.index);
    json.Key("start").Int(chapter.start);
    json.Key("stop").Int(chapter.stop);
    json.Key("stopstored").Bool(chapter.stopStored);
    json.Key("title").String(chapter.title);
    json.EndObject();
  }
  json.EndArray();
  json.Key("tags").BeginArray();
  // Every tag is listed here, the tracks' statistics included, unlike in the text output.
  for (const TagLine& tag : records.tags) {
    json.BeginObject();
    json.Key("target").String(tag.target);
    json.Key("track");
    const std::optional<uint64_t> track = TrackOfTag(view, tag);
    track ? json.UInt(*track) : json.Null();
    json.Key("targettypevalue").UInt(tag.targetTypeValue);
    json.Key("name").String(tag.name);
    json.Key("value");
    // Exactly one of "value" and "binarysize" has a value for each tag, so a null "value" marks a
    // binary tag, while an empty text tag gives an empty string.
    tag.binarySize ? json.Null() : json.String(tag.value);
    json.Key("binarysize");
    tag.binarySize ? json.UInt(*tag.binarySize) : json.Null();
    json.Key("language");
    tag.language.empty() ? json.Null() : json.String(tag.language);
    json.Key("depth").Int(tag.depth);
    json.EndObject();
  }
  json.EndArray();
  json.Key("attachments").BeginArray();
  for (const AttachmentLine& attachment : records.attachments) {
    json.BeginObject();
    json.Key("name").String(attachment.name);
    json.Key("mimetype").String(attachment.mimeType);
    json.Key("description");
    attachment.description.empty() ? json.Null() : json.String(attachment.description);
    json.Key("size").UInt(attachment.size);
    json.Key("uid").UInt(attachment.uid);
    json.EndObject();
  }
  json.EndArray();
  json.Key("pins").BeginArray();
  for (const OutputPinInfo& pin : pins) WritePinJson(json, pin);
  json.EndArray();
  json.Key("tracksnotheld").UInt(records.tracksNotHeld);
  // Writes its own key into the object that is still open, so it has to come before EndObject.
  WriteStreams(json, streams);
  json.EndObject();
  std::printf("%s\n", json.Text().c_str());
}

// Each early return passes on the exit status of the step that failed, and nothing has been
// printed to standard output by this function at that point.
int RunInfo(const std::vector<std::string>& args) {
  GraphOptions options;
  if (const int status = ParseGraphOptions(kInfoCommand, args, kJsonOption, &options); status != kExitOk)
    return status;
  SplitterGraph graph;
  if (const int status = OpenGraph(kInfoCommand, options, &graph); status != kExitOk) return status;
  // Connected as a player would connect them, so the types are those a renderer gets.
  graph.AddRenderers({}, RenderMode::Null);

  InfoView view;
  view.path = options.path;
  view.durationResult = graph.Duration(&view.duration);
  view.records = ReadRecords(graph.Filter());
  // A duration of 0 is treated as unknown, which keeps the bit rate below from dividing by zero.
  const bool haveDuration = SUCCEEDED(view.durationResult) && view.duration > 0;
  if (haveDuration && view.records.fileSize != 0) {
    // Bytes times 8 gives bits, and 10,000,000 is the number of 100-ns units in a second:
    // 1,000,000 bytes over 10 s (100,000,000 units) is 800,000 b/s. The product is formed in
    // floating point because in 64 bits it would overflow for files above about 230 GB.
    view.bitRate = static_cast<uint64_t>(static_cast<long double>(view.records.fileSize) * 8 * 10000000 /
                                         static_cast<long double>(view.duration));
  }
  // The splitter plays up to the data it finds when that ends well before the declared
  // duration: a file cut short.
  if (haveDuration && view.records.declaredDuration &&
      view.duration + *view.records.declaredDuration / 200 < *view.records.declaredDuration) {
    // Half a percent of the declared duration is allowed as slack: for a declared 100 s the
    // warning appears only when the data ends before 99.5 s, so small differences in rounding or
    // in the last frame's length raise none.
    view.warnings.push_back("the data ends at " + Seconds(view.duration) + " s, before the " +
                            Seconds(*view.records.declaredDuration) +
                            " s the file declares: it may have been cut short");
  }
  // The duration is passed along because a chapter with no stored end and no successor runs to the
  // end of the file.
  view.chapters = ReadChapters(graph.Filter(), view.records, view.duration);
  view.tracks = ReadTracks(graph.Filter(), view.records, graph.Pins());
  for (const std::string& warning : view.warnings)
    std::fprintf(stderr, "vexa info: %s: warning: %s\n", options.path.c_str(), warning.c_str());
  // The streams are kept out of the view: the JSON takes them into its object, while the text
  // prints them after everything else.
  const std::vector<StreamLine> streams = ReadStreams(graph.Filter());
  if (options.json) {
    PrintJson(view, graph.Pins(), streams);
  } else {
    PrintText(view, graph.Pins());
    PrintStreams(streams);
  }
  // A warning does not change the exit status; it has gone to standard error as well as into the
  // output.
  return kExitOk;
}

}  // namespace
