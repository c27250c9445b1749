/*
 * Loads a file's records in one forward pass and prints them as indented text. ScanRecords reads
 * the EBML header, then walks the Segment's children, handing each one but the Clusters to
 * LoadLevelOneElement. PrintRecords later works on the filled records alone and needs no input.
 * Nearly all its output goes through FieldLine, which starts a line when built, adds "name value"
 * pairs and ends the line when destroyed, so the lifetime of each FieldLine decides where its line
 * ends.
 */
#include "schema/record_printer.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "schema/element_ids.h"
#include "schema/element_table.h"

namespace {

// Position 0 marks a field that was not read. It cannot be confused with a loaded field, because
// the EBML element's own header occupies the start of the file.
bool Present(const auto& element) { return element.header.position != 0; }

// The name the element table gives the element or record.
const char* NameOf(const auto& element) { return ElementName(element.id); }

// Stored strings keep every byte; they are read up to the first zero byte.
std::string_view CString(const StringElement& element) {
  // A stored "ab", zero byte, "cd" gives "ab". The view points into the element's own string, so
  // it must not outlive the element.
  return std::string_view(element.value.c_str(), std::strlen(element.value.c_str()));
}

std::string Quoted(const StringElement& element) { return "\"" + std::string(CString(element)) + "\""; }

std::string Hex(uint64_t value) {
  // The longest result is "0x", 16 digits and the ending zero byte, 19 bytes in all.
  char text[20];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Number(double value) {
  // Nine significant digits, without trailing zeros: 48000 prints as "48000", one third as
  // "0.333333333".
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// HH:MM:SS.nnnnnnnnn, as nanoseconds are usually shown.
std::string Timestamp(uint64_t nanoseconds) {
  // For 3723000000005 ns there are 3723 whole seconds, giving 01:02:03.000000005. Hours do not
  // wrap at 24, and two digits are only their minimum width; the largest 64-bit value has a
  // seven-digit hour count, which still fits the buffer.
  char text[40];
  const uint64_t seconds = nanoseconds / 1000000000;
  std::snprintf(
      text, sizeof text, "%02llu:%02llu:%02llu.%09llu", static_cast<unsigned long long>(seconds / 3600),
      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
      static_cast<unsigned long long>(nanoseconds % 1000000000));
  return text;
}

// The 16 bytes in file order (the record holds them in GUID layout).
std::string UidText(const UidElement& element) {
  // The first three GUID fields (4, 2 and 2 bytes) are held with their bytes reversed, so the
  // first byte of the file is at index 3. The last eight bytes are held as they come.
  static constexpr int kFileOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string text;
  for (int i = 0; i < 16; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", element.value[kFileOrder[i]]);
    text += digits;
  }
  return text;
}

// One line of "Name value" pairs, holding only the fields present in the file.
class FieldLine {
 public:
  FieldLine(std::ostream& out, int indent, std::string_view title) : out(out) {
    out << std::string(static_cast<size_t>(indent) * 2, ' ') << title;
  }
  // A FieldLine used as a temporary ends its line at the end of the full statement, a named one at
  // the end of its block. Anything else written to the stream before then lands on the same line.
  ~FieldLine() { out << '\n'; }

  // Writes the pair whether or not a field was in the file; the Add overloads test for presence
  // before they come here. The first pair follows the title after a colon, later ones after a
  // comma, as in "Audio: Channels 2, BitDepth 16".
  FieldLine& Text(std::string_view name, const std::string& value) {
    out << (first ? ": " : ", ") << name << ' ' << value;
    first = false;
    return *this;
  }
  // A field present in the file, named by its element.
  FieldLine& Add(const auto& element) { return Add(NameOf(element), element); }
  // Several such fields, in order.
  FieldLine& Fields(const auto&... elements) {
    (Add(elements), ...);
    // The comma fold runs from left to right, so the fields print in argument order.
    return *this;
  }
  // A field present in the file, under a name of its own.
  FieldLine& Add(std::string_view name, const UIntElement& element) {
    // An absent field returns before Text, leaving first untouched, so the next present field
    // still gets the colon.
    return Present(element) ? Text(name, std::to_string(element.value)) : *this;
  }
  FieldLine& Add(std::string_view name, const FloatElement& element) {
    return Present(element) ? Text(name, Number(element.AsDouble())) : *this;
  }
  FieldLine& Add(std::string_view name, const StringElement& element) {
    return Present(element) ? Text(name, Quoted(element)) : *this;
  }
  FieldLine& Add(std::string_view name, const BinaryElement& element) {
    // Gives the byte count in place of the contents; a present but empty element prints as "0
    // bytes".
    return Present(element) ? Text(name, std::to_string(element.value.size()) + " bytes") : *this;
  }
  // A child whose settings the record does not keep.
  FieldLine& Add(std::string_view name, const VoidElement& element) {
    return Present(element) ? Text(name, "present") : *this;
  }

 private:
  std::ostream& out;
  bool first = true;
};

void PrintTrack(std::ostream& out, const TrackEntry& track) {
  FieldLine(out, 1, NameOf(track))
      .Fields(track.TrackNumber, track.TrackUID, track.TrackType, track.CodecID, track.CodecPrivate,
              track.CodecName, track.Name, track.Language)
      .Add("LanguageIETF", track.LanguageIETF)
      .Fields(track.DefaultDuration, track.TrackTimecodeScale, track.FlagEnabled, track.FlagDefault,
              track.FlagForced, track.FlagLacing, track.MinCache, track.MaxCache, track.MaxBlockAdditionID,
              track.AttachmentLink, track.CodecDecodeAll, track.SeekPreRoll);
  const Video& video = track.video;
  // The Video record is a plain member of each TrackEntry, so its own header tells whether the
  // track had one. Without this test an audio track would get a bare Video line.
  if (Present(video)) {
    FieldLine(out, 2, NameOf(video))
        .Fields(video.PixelWidth, video.PixelHeight, video.DisplayWidth, video.DisplayHeight,
                video.DisplayUnit, video.AspectRatioType, video.FlagInterlaced, video.StereoMode,
                video.PixelCropTop, video.PixelCropBottom, video.PixelCropLeft, video.PixelCropRight,
                video.ColourSpace, video.GammaValue);
  }
  const Audio& audio = track.audio;
  if (Present(audio)) {
    FieldLine(out, 2, NameOf(audio))
        .Fields(audio.SamplingFrequency, audio.OutputSamplingFrequency, audio.Channels, audio.BitDepth,
                audio.ChannelPositions);
  }
  for (const ContentEncoding& encoding : track.contentEncodings.encodings) {
    FieldLine(out, 2, NameOf(encoding))
        .Fields(encoding.ContentEncodingOrder, encoding.ContentEncodingScope, encoding.ContentEncodingType,
                encoding.contentCompression.ContentCompAlgo, encoding.contentCompression.ContentCompSettings,
                encoding.ContentEncryption);
  }
}

void PrintChapters(std::ostream& out, const Chapters& chapters) {
  out << NameOf(chapters) << ": " << chapters.editions.size() << " editions\n";
  for (const EditionEntry& edition : chapters.editions) {
    FieldLine(out, 1, NameOf(edition))
        .Fields(edition.EditionUID, edition.EditionFlagHidden, edition.EditionFlagDefault,
                edition.EditionFlagOrdered)
        .Text("atoms", std::to_string(edition.atoms.size()));
    for (const ChapterAtom& atom : edition.atoms) {
      {
        // The inner block destroys this line before the displays are printed, so that they start
        // on lines of their own.
        FieldLine line(out, 2, NameOf(atom));
        line.Add(atom.ChapterUID);
        // Add would print the raw nanosecond count. Text makes no presence test, so it is made
        // here.
        if (Present(atom.ChapterTimeStart))
          line.Text(NameOf(atom.ChapterTimeStart), Timestamp(atom.ChapterTimeStart.value));
        if (Present(atom.ChapterTimeEnd)) line.Text(NameOf(atom.ChapterTimeEnd), Timestamp(atom.ChapterTimeEnd.value));
        line.Add(atom.ChapterFlagHidden)
            .Add(atom.ChapterFlagEnabled);
      }
      for (const ChapterDisplay& display : atom.displays) {
        FieldLine(out, 3, NameOf(display))
            .Add(display.ChapString)
            .Add(display.ChapLanguage)
            .Add("ChapLanguageIETF", display.ChapLanguageIETF)
            .Add(display.ChapCountry);
      }
    }
  }
}

void PrintTags(std::ostream& out, const Tags& tags) {
  out << NameOf(tags) << ": " << tags.tags.size() << " tags\n";
  for (const Tag& tag : tags.tags) {
    const Targets& targets = tag.targets;
    FieldLine(out, 1, NameOf(tag))
        .Fields(targets.TargetTypeValue, targets.TargetType, targets.TagTrackUID, targets.TagEditionUID,
                targets.TagChapterUID, targets.TagAttachmentUID)
        .Text("simple tags", std::to_string(tag.simpleTags.size()));
    // The list is in post-order; the depth shows where each one sits.
    for (const SimpleTag& simple : tag.simpleTags) {
      // Depth 0 is indented four spaces, depth 1 six. A negative depth counts as 0 here, because
      // FieldLine casts the indent to size_t and a negative one would become a huge string length.
      FieldLine(out, 2 + (simple.depth > 0 ? simple.depth : 0), NameOf(simple))
          .Text("depth", std::to_string(simple.depth))
          .Fields(simple.TagName, simple.TagLanguage, simple.TagDefault, simple.TagString, simple.TagBinary);
    }
  }
}

void PrintAttachments(std::ostream& out, const Attachments& attachments) {
  out << NameOf(attachments) << ": " << attachments.attachedFiles.size() << " files\n";
  for (const AttachedFile& file : attachments.attachedFiles) {
    FieldLine(out, 1, NameOf(file))
        .Add(file.FileName)
        .Add(file.FileMimeType)
        .Text("size", std::to_string(file.FileData.value.size()))
        .Add(file.FileUID)
        .Add(file.FileDescription);
  }
}

}  // namespace

bool ScanRecords(iFile* source, EbmlInput& input, EBML& ebmlHeader, Segment& segment,
                 uint64_t* clusterCount) {
  // Cleared before the first return, so the caller's count is set on failure too.
  if (clusterCount) *clusterCount = 0;
  if (!ReadEbmlHeader(source, nullptr, input, ebmlHeader)) return false;
  ElementHeader segmentHeader;
  if (!input.ReadHeader(segmentHeader) || segmentHeader.IdNumber() != Segment::kId) return false;
  // PrintRecords takes the Segment's position and size from this header.
  segment.header = segmentHeader;

  const bool sizeKnown = !segmentHeader.IsUnknownSize();
  uint64_t consumed = 0;
  for (;;) {
    ElementHeader element;
    // A header that cannot be read counts as the end of the data, so a file cut off between
    // elements still succeeds with what was loaded.
    if (!input.ReadHeader(element)) return true;
    // Counts headers and data together, to compare with the Segment's data size. With a size of
    // 100, children of 60 and 40 bytes reach exactly 100 and are both handled; the next header
    // goes past it and ends the scan. An element that would cross the end is not loaded.
    consumed += element.TotalSize();
    if (sizeKnown && consumed > segmentHeader.DataSize()) return true;
    if (element.IdNumber() == matroska_ids::kCluster) {
      // Tested before the count goes up, so a Cluster of unknown size is not counted.
      if (element.IsUnknownSize()) return true;
      if (clusterCount) ++*clusterCount;
      input.SkipData(element);
      continue;
    }
    if (!LoadLevelOneElement(segment, element, input)) return false;
  }
}

void PrintRecords(std::ostream& out, const EBML& ebmlHeader, const Segment& segment) {
  // These use Text rather than Add, because a field left out of the file has position 0 but still
  // holds a default worth showing.
  FieldLine(out, 0, NameOf(ebmlHeader))
      .Text(NameOf(ebmlHeader.EBMLVersion), std::to_string(ebmlHeader.EBMLVersion.value))
      .Text(NameOf(ebmlHeader.EBMLReadVersion), std::to_string(ebmlHeader.EBMLReadVersion.value))
      .Text(NameOf(ebmlHeader.EBMLMaxIDLength), std::to_string(ebmlHeader.EBMLMaxIDLength.value))
      .Text(NameOf(ebmlHeader.EBMLMaxSizeLength), std::to_string(ebmlHeader.EBMLMaxSizeLength.value))
      .Text(NameOf(ebmlHeader.DocType), Quoted(ebmlHeader.DocType))
      .Text(NameOf(ebmlHeader.DocTypeVersion), std::to_string(ebmlHeader.DocTypeVersion.value))
      .Text(NameOf(ebmlHeader.DocTypeReadVersion), std::to_string(ebmlHeader.DocTypeReadVersion.value));
  FieldLine(out, 0, NameOf(segment))
      .Text("position", std::to_string(segment.header.position))
      .Text("size", segment.header.IsUnknownSize() ? std::string("unknown")
                                                   : std::to_string(segment.header.DataSize()));

  {
    const Info& info = segment.info;
    FieldLine line(out, 0, NameOf(info));
    line.Add(info.TimecodeScale).Add(info.Duration);
    // Ticks times nanoseconds per tick: a Duration of 5000 at a scale of 1000000 gives
    // 00:00:05.000000000. The scale falls back to the default when the file gives 0 or none, so
    // the length is not shown as zero for that reason.
    if (Present(info.Duration)) {
      const uint64_t scale = info.TimecodeScaleOrDefault();
      line.Text("length",
                Timestamp(static_cast<uint64_t>(info.Duration.AsDouble() * static_cast<double>(scale))));
    }
    line.Add(info.Title).Add(info.MuxingApp).Add(info.WritingApp);
    if (Present(info.SegmentUID)) line.Text(NameOf(info.SegmentUID), UidText(info.SegmentUID));
  }
  for (const SeekHead& seekHead : segment.seekHeads) {
    out << NameOf(seekHead) << ": " << seekHead.seeks.size() << " entries\n";
    for (const Seek& seek : seekHead.seeks) {
      // The ID is shown in hex with its marker bits, so an entry for Info reads 0x1549A966. It
      // goes through Text and is printed even when the Seek has no SeekID.
      FieldLine(out, 1, NameOf(seek)).Text(NameOf(seek.SeekID), Hex(seek.SeekID.value)).Add(seek.SeekPosition);
    }
  }
  for (const Tracks& tracks : segment.tracks) {
    out << NameOf(tracks) << ": " << tracks.entries.size() << " entries\n";
    for (const TrackEntry& track : tracks.entries) PrintTrack(out, track);
  }
  for (const Cues& cues : segment.cues) out << NameOf(cues) << ": " << cues.cuePoints.size() << " cue points\n";
  for (const Chapters& chapters : segment.chapters) PrintChapters(out, chapters);
  for (const Tags& tags : segment.tags) PrintTags(out, tags);
  for (const Attachments& attachments : segment.attachments) PrintAttachments(out, attachments);
}
