/*
 * Turns the outcome of an open, and the state of each track, into short English phrases. For an
 * open, the failure kind picks the sentence; where the Segment or the Tracks are missing, a second
 * switch on the recorded fault adds which element stood in the way and at what byte. For tracks, a
 * table is walked in order and each entry is given one reason. The functions keep no state of
 * their own and only build strings from the records passed in.
 */
#include "demux/open_failure.h"

#include <cstdio>

#include "demux/content_encoding.h"
#include "schema/element_table.h"
#include "schema/text.h"

namespace {

// An id without a table entry is shown in hex: 0x4DBB gives "an element 4DBB". The longest such
// text, 11 characters and eight digits, fits the buffer with its terminator.
std::string ElementName(uint32_t id) {
  if (const ElementInfo* info = FindElement(id)) return info->name;
  char text[32];
  std::snprintf(text, sizeof text, "an element %X", static_cast<unsigned>(id));
  return text;
}

// The file's first bytes in hex, and as text when they are all printable.
std::string Beginning(const MatroskaFile::OpenFault& fault) {
  std::string hex;
  std::string text;
  bool printable = true;
  for (uint32_t i = 0; i < fault.beginningSize; ++i) {
    const uint8_t byte = fault.beginning[i];
    // Just enough for a space, two hex digits and the terminator.
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", i == 0 ? "" : " ", byte);
    hex += digits;
    // One byte outside 0x20 to 0x7E turns this off for good, and only the hex is returned.
    printable = printable && byte >= 0x20 && byte < 0x7F;
    text += static_cast<char>(byte);
  }
  return printable ? hex + " (" + Quoted(text) + ")" : hex;
}

// The element that broke the open, after the refusal it led to: ": Tags at byte 40 ...".
std::string FaultText(const MatroskaFile::OpenFault& fault, bool inSegment) {
  using Kind = MatroskaFile::OpenFault::Kind;
  // Each text starts with ": " or is empty, so the caller can append it without checking whether a
  // fault was recorded.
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
      // A valueId of 0 means no single value inside the element is to blame.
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

std::string OpenFailureText(const MatroskaFile& file) {
  const MatroskaFile::OpenFault& fault = file.LastOpenFault();
  using Failure = MatroskaFile::OpenFailure;
  switch (file.LastOpenFailure()) {
    case Failure::kEmpty:
      return "the file is empty";
    case Failure::kNotEbml:
      return "not an EBML file: it begins with " + Beginning(fault);
    case Failure::kNoEbmlHeader:
      return "the EBML header cannot be read";
    case Failure::kDocType:
      // Up to its first zero byte, as it was compared.
      return "DocType " + Quoted(file.EbmlHeader().DocType.value.c_str()) + " is neither \"matroska\" nor \"webm\"";
    case Failure::kNoSegment:
      return "no Segment after the EBML header" + FaultText(fault, false);
    case Failure::kNoTracks:
      return "no Tracks element" + FaultText(fault, true);
    case Failure::kNoFrames:
      return "no Cluster with frames";
    case Failure::kNone:
      break;
  }
  return {};
}

std::string NoPinReason(const TrackEntry& track) {
  // Asked first, so a subtitle track with a refused coding reports the coding.
  if (const char* refusal = CodingRefusal(track)) return refusal;
  switch (track.Kind()) {
    case TrackKind::kVideo:
    case TrackKind::kAudio:
      // Reached by elimination, with no CodecID lookup here: it holds only for a track already
      // known to get no pin.
      return "unknown CodecID";
    case TrackKind::kSubtitle:
      return "subtitles are not served yet";
    default:
      return TrackTypeName(track.Kind()) + " tracks are not served";
  }
}

std::string NoPinsText(const std::vector<TrackEntry>& table) {
  if (table.empty()) return "the Tracks element holds no track";
  std::string text = "no track gets a pin";
  const char* separator = ": ";
  const std::vector<bool> repeated = RepeatedTrackNumbers(table);
  for (size_t i = 0; i < table.size(); ++i) {
    const TrackEntry& track = table[i];
    // A repeated track number outranks the track's own reason. Two tracks read as "no track gets a
    // pin: track 1 ...; track 2 ...", each CodecID cut at its first zero byte.
    text += separator + ("track " + std::to_string(track.TrackNumber.value)) + " " +
            Quoted(track.CodecID.value.c_str()) + ": " + (repeated[i] ? kRepeatedTrackNumberReason : NoPinReason(track));
    separator = "; ";
  }
  return text;
}
