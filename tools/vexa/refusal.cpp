#include "refusal.h"

#include <cstdio>

#include "demux/content_encoding.h"
#include "demux/matroska_file.h"
#include "schema/element_ids.h"
#include "schema/element_table.h"
#include "file_source.h"
#include "graph_options.h"
#include "splitter_graph.h"

namespace {

// Bytes shown of a file that is not EBML.
constexpr uint64_t kShownBytes = 8;

// The file's first bytes in hex, and as text when they are all printable.
std::string Beginning(FileSource& source) {
  std::string hex;
  std::string text;
  bool printable = true;
  const uint64_t count = source.Length() < kShownBytes ? source.Length() : kShownBytes;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t byte = source.input().ReadByte(i).value_or(0);
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", i == 0 ? "" : " ", byte);
    hex += digits;
    printable = printable && byte >= 0x20 && byte < 0x7F;
    text += static_cast<char>(byte);
  }
  return printable ? hex + " (" + Quoted(text) + ")" : hex;
}

bool BeginsWithEbml(FileSource& source) {
  if (source.Length() < kEbmlSignature.size()) return false;
  for (uint64_t i = 0; i < kEbmlSignature.size(); ++i) {
    if (source.input().ReadByte(i).value_or(0) != kEbmlSignature[i]) return false;
  }
  return true;
}

std::string ElementName(uint32_t id) {
  if (const ElementInfo* info = FindElement(id)) return info->name;
  char text[32];
  std::snprintf(text, sizeof text, "an element %X", static_cast<unsigned>(id));
  return text;
}

// The element that broke the open, after the refusal it led to: ": Tags at byte 40 ...".
std::string FaultText(const MatroskaFile::OpenFault& fault, bool inSegment) {
  using Kind = MatroskaFile::OpenFault::Kind;
  const std::string at = " at byte " + std::to_string(fault.position);
  switch (fault.kind) {
    case Kind::kUnreadable:
      return ": no element header can be read" + at;
    case Kind::kEnd:
      return ": the file ends" + at + (inSegment ? " before any SeekHead or Cluster" : "");
    case Kind::kElement:
      return ": " + ElementName(fault.id) + at + " stands where the Segment must";
    case Kind::kOutsideSegment:
      return ": " + ElementName(fault.id) + at + " lies past the end of the Segment at byte " +
             std::to_string(fault.limit);
    case Kind::kLoadFailed:
      if (fault.valueId != 0) {
        return ": " + ElementName(fault.id) + at + " cannot be read: its " + ElementName(fault.valueId) +
               " at byte " + std::to_string(fault.valuePosition) + " (" + std::to_string(fault.valueSize) +
               " bytes) cannot be read";
      }
      return ": " + ElementName(fault.id) + at + " cannot be read";
    case Kind::kNone:
      break;
  }
  return {};
}

}  // namespace

std::string RefusalReason(const std::string& path) {
  FileSource source;
  std::string error;
  if (!source.Open(path, error)) return error;
  if (source.Length() == 0) return "the file is empty";
  if (!BeginsWithEbml(source)) return "not an EBML file: it begins with " + Beginning(source);

  MatroskaFile file;
  const bool opened = file.OpenFile(source.file(), nullptr);
  using Failure = MatroskaFile::OpenFailure;
  switch (file.LastOpenFailure()) {
    case Failure::kNoEbmlHeader:
      return "the EBML header cannot be read";
    case Failure::kDocType:
      return "DocType " + Quoted(file.EbmlHeader().DocType.value.c_str()) + " is neither \"matroska\" nor \"webm\"";
    case Failure::kNoSegment:
      return "no Segment after the EBML header" + FaultText(file.LastOpenFault(), false);
    case Failure::kNoTracks:
      return "no Tracks element" + FaultText(file.LastOpenFault(), true);
    case Failure::kNoFrames:
      return "no Cluster with frames";
    case Failure::kNone:
      break;
  }
  if (!opened) return {};
  const std::vector<TrackEntry>& tracks = file.TrackTable();
  if (tracks.empty()) return "the Tracks element holds no track";
  std::string text = "no track gets a pin";
  const char* separator = ": ";
  const std::vector<bool> repeated = RepeatedTrackNumbers(tracks);
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TrackEntry& track = tracks[i];
    text += separator + ("track " + std::to_string(track.TrackNumber.value)) + " " +
            Quoted(track.CodecID.value.c_str()) + ": " + (repeated[i] ? kRepeatedTrackNumberReason : NoPinReason(track));
    separator = "; ";
  }
  return text;
}

std::string NoPinReason(const TrackEntry& track) {
  if (const char* refusal = CodingRefusal(track)) return refusal;
  switch (track.Kind()) {
    case TrackKind::kVideo:
    case TrackKind::kAudio:
      return "unknown CodecID";
    case TrackKind::kSubtitle:
      return "subtitles are not served yet";
    default:
      return TrackTypeName(track.Kind()) + " tracks are not served";
  }
}
