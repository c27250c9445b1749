/*
 * Collects what a splitter filter knows of its open file into plain records for display.
 * ReadRecords asks the filter for its parsed Matroska file and turns tags, attachments and chapter
 * times into flat lists. StatisticsOf then picks one track's figures out of the tag list, and
 * ReadChapters pairs the titles from the metadata interface with the chapter times by position.
 * That pairing holds only while chapterTimes has one entry per chapter display, in file order.
 * Times are in units of 100 ns throughout.
 */
#include "metadata_view.h"

#include <algorithm>
#include <cstdlib>

#include "demux/matroska_file.h"
#include "filter/open_file.h"
#include "filter/metadata_interfaces.h"
#include "platform/com.h"
#include "platform/oleauto.h"

namespace {

// Up to the first zero byte, as the splitter reads strings.
std::string TextOf(const StringElement& element) { return element.value.c_str(); }

// A header position of 0 stands for an element the file does not have, so a stored value of 0
// still counts as present.
bool Present(const UIntElement& element) { return element.header.position != 0; }

// Where a Tag names several targets, the first one in this order is reported; a Tag that names
// none is about the whole file.
std::string TargetOf(const Targets& targets) {
  if (Present(targets.TagTrackUID)) return "track";
  if (Present(targets.TagChapterUID)) return "chapter";
  if (Present(targets.TagEditionUID)) return "edition";
  if (Present(targets.TagAttachmentUID)) return "attachment";
  return "file";
}

// "HH:MM:SS.nnnnnnnnn" (fewer fraction digits allowed) in 100 ns.
std::optional<int64_t> ParseClock(const std::string& text) {
  unsigned hours = 0, minutes = 0, seconds = 0;
  int used = 0;
  // %n does not count towards the result, so three matches are complete; it leaves in used the
  // offset where a fraction may begin.
  if (std::sscanf(text.c_str(), "%u:%2u:%2u%n", &hours, &minutes, &seconds, &used) != 3) return std::nullopt;
  if (minutes > 59 || seconds > 59 || hours > 1000000) return std::nullopt;
  int64_t time = (static_cast<int64_t>(hours) * 3600 + minutes * 60 + seconds) * 10000000;
  const char* rest = text.c_str() + used;
  if (*rest == '.') {
    ++rest;
    // The first fraction digit is worth 1000000 units of 100 ns. "01:02:03.5" gives 3723 s, or
    // 37230000000, plus 5 * 1000000, together 37235000000. After seven digits the scale reaches 0,
    // so the eighth and ninth digits are accepted but add nothing.
    int64_t scale = 1000000;
    for (; *rest >= '0' && *rest <= '9'; ++rest) {
      time += (*rest - '0') * scale;
      scale /= 10;
    }
  }
  if (*rest != '\0') return std::nullopt;
  return time;
}

std::optional<uint64_t> ParseCount(const std::string& text) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits, so the loop
  // needs no overflow check. Signs and spaces are refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

FileRecords ReadRecords(IBaseFilter* filter) {
  FileRecords records;
  // The records of the file the splitter has open: the file is read once.
  ComPtr<IVexaOpenFile> open;
  if (filter == nullptr || FAILED(filter->QueryInterface(IID_IVexaOpenFile, reinterpret_cast<void**>(open.ReleaseAndGetAddressOf()))))
    return records;
  const MatroskaFile* opened = open->OpenFile();
  if (opened == nullptr) return records;
  const MatroskaFile& file = *opened;
  records.opened = true;
  records.fileSize = open->FileLength();
  records.doctype = file.EbmlHeader().DocType.value.c_str();
  const Info& info = file.SegmentRecord().info;
  records.title = TextOf(info.Title);
  // Duration counts in units of TimecodeScale, which is in nanoseconds; dividing the scale by 100
  // gives 100 ns units. With a scale of 1000000, a Duration of 5000 becomes 5000 * 10000 =
  // 50000000, or 5 s.
  if (info.Duration.header.position != 0 && info.Duration.AsDouble() > 0) {
    records.declaredDuration =
        static_cast<int64_t>(info.Duration.AsDouble() * static_cast<double>(file.TimecodeScale() / 100));
  }
  records.tracks = file.TrackTable();
  if (!file.SegmentRecord().tracks.empty()) records.tracksNotHeld = file.SegmentRecord().tracks.front().entriesNotHeld;

  for (const Tags& tags : file.SegmentRecord().tags) {
    for (const Tag& tag : tags.tags) {
      // The simple tags are held in post-order (a tag after its descendants); they are listed
      // as they stand in the file, a tag before its children: each tag takes the run of deeper
      // tags collected just before it as its subtree.
      std::vector<std::vector<TagLine>> stack(1);
      for (auto it = tag.simpleTags.begin(); it != tag.simpleTags.end(); ++it) {
        const size_t depth = static_cast<size_t>(std::max(0, it->depth));
        // Makes room for the level below as well, since stack[depth + 1] is read even for a tag
        // without children.
        if (stack.size() < depth + 2) stack.resize(depth + 2);
        TagLine line;
        line.target = TargetOf(tag.targets);
        if (Present(tag.targets.TagTrackUID)) line.trackUid = tag.targets.TagTrackUID.value;
        line.targetTypeValue = tag.targets.TargetTypeValue.value;
        line.name = TextOf(it->TagName);
        line.value = TextOf(it->TagString);
        if (it->TagBinary.header.position != 0) line.binarySize = it->TagBinary.value.size();
        line.language = TextOf(it->TagLanguage);
        line.depth = it->depth;
        // A tag A with children B and C arrives as B, C, A. B and C gather in stack[1]; A then
        // takes them, giving A, B, C in stack[0]. Clearing the level keeps the next tag at A's
        // depth from taking the same children again.
        std::vector<TagLine> subtree = {std::move(line)};
        for (TagLine& child : stack[depth + 1]) subtree.push_back(std::move(child));
        stack[depth + 1].clear();
        for (TagLine& item : subtree) stack[depth].push_back(std::move(item));
      }
      // Level 0 holds the finished trees. Deeper levels still hold something only when no parent
      // followed, and those tags are listed after the rest instead of being lost.
      for (std::vector<TagLine>& level : stack) {
        for (TagLine& item : level) records.tags.push_back(std::move(item));
      }
    }
  }

  for (const Attachments& attachments : file.SegmentRecord().attachments) {
    for (const AttachedFile& attached : attachments.attachedFiles) {
      AttachmentLine line;
      line.name = TextOf(attached.FileName);
      line.mimeType = TextOf(attached.FileMimeType);
      line.description = TextOf(attached.FileDescription);
      line.size = attached.FileData.value.size();
      line.uid = attached.FileUID.value;
      records.attachments.push_back(std::move(line));
    }
  }

  std::vector<int64_t> starts;
  for (const Chapters& chapters : file.SegmentRecord().chapters) {
    for (const EditionEntry& edition : chapters.editions) {
      for (const ChapterAtom& atom : edition.atoms) {
        // Divided before the conversion: any stored value fits then.
        const int64_t start = static_cast<int64_t>(atom.ChapterTimeStart.value / 100);
        const int64_t end = static_cast<int64_t>(atom.ChapterTimeEnd.value / 100);
        // Also recorded for an atom without displays: it gets no entry in chapterTimes, but its
        // start can still end an earlier chapter.
        starts.push_back(start);
        // An atom with titles in two languages gives two entries with the same times, so that the
        // positions match the interface's list.
        for (size_t i = 0; i < atom.displays.size(); ++i) records.chapterTimes.push_back({start, end, {}});
      }
    }
  }
  // A chapter without an end lasts until the nearest later start of any chapter.
  std::sort(starts.begin(), starts.end());
  for (ChapterTime& time : records.chapterTimes) {
    // upper_bound skips equal starts. With starts 0, 0 and 600000000, both chapters at 0 end at
    // 600000000 and not at their own start; the last one gets no nextStart.
    const auto later = std::upper_bound(starts.begin(), starts.end(), time.start);
    if (later != starts.end()) time.nextStart = *later;
  }
  return records;
}

bool IsStatisticsTag(const std::string& name) {
  // The rfind from position 0 tests for the prefix only, without searching the rest of the name.
  return name == "BPS" || name == "DURATION" || name == "NUMBER_OF_FRAMES" || name == "NUMBER_OF_BYTES" ||
         name.rfind("_STATISTICS_", 0) == 0;
}

TrackStatistics StatisticsOf(const FileRecords& records, const TrackEntry& track) {
  TrackStatistics statistics;
  // Without a UID no tag can be tied to the track, so all figures stay empty.
  if (track.TrackUID.header.position == 0) return statistics;
  for (const TagLine& tag : records.tags) {
    // Only tags directly in the Tag count, not nested ones. If a name occurs twice, the later tag
    // decides, even when its text does not parse and leaves the figure empty.
    if (!tag.trackUid || *tag.trackUid != track.TrackUID.value || tag.depth != 0) continue;
    if (tag.name == "BPS") statistics.bitRate = ParseCount(tag.value);
    if (tag.name == "DURATION") statistics.duration = ParseClock(tag.value);
    if (tag.name == "NUMBER_OF_FRAMES") statistics.frames = ParseCount(tag.value);
    if (tag.name == "NUMBER_OF_BYTES") statistics.bytes = ParseCount(tag.value);
  }
  return statistics;
}

std::vector<ChapterLine> ReadChapters(IBaseFilter* filter, int64_t duration) {
  ComPtr<IAviInfo2> info;
  LONG count = 0;
  // The count is asked first, so that a file without chapters does not have its records collected.
  // Unlike ReadRecords, this needs a filter that is not null.
  if (FAILED(filter->QueryInterface(IID_IAviInfo2, reinterpret_cast<void**>(&info))) || info == nullptr ||
      FAILED(info->GetChapterCount(&count)) || count <= 0)
    return {};
  return ReadChapters(filter, ReadRecords(filter), duration);
}

std::vector<ChapterLine> ReadChapters(IBaseFilter* filter, const FileRecords& records, int64_t duration) {
  std::vector<ChapterLine> chapters;
  ComPtr<IAviInfo2> info;
  if (FAILED(filter->QueryInterface(IID_IAviInfo2, reinterpret_cast<void**>(&info))) || info == nullptr)
    return chapters;
  LONG count = 0;
  if (FAILED(info->GetChapterCount(&count))) return chapters;
  for (LONG i = 1; i <= count; ++i) {
    ChapterLine line;
    line.index = static_cast<int>(i);
    BSTR title = nullptr;
    if (SUCCEEDED(info->GetChapterTitle(static_cast<ULONG>(i), &title)) && title != nullptr)
      line.title = vexa::Utf16ToUtf8(reinterpret_cast<const char16_t*>(title));
    // The title belongs to this function and is freed on every path; SysFreeString accepts null. A
    // title that could not be read leaves an empty one, and the chapter is still listed.
    SysFreeString(title);
    // The interface counts from 1, the records from 0. A chapter beyond the records keeps its
    // title, with zero times.
    if (static_cast<size_t>(i) <= records.chapterTimes.size()) {
      const ChapterTime& time = records.chapterTimes[static_cast<size_t>(i - 1)];
      line.start = time.start;
      // An absent end is stored as 0 and fails this test too, as does an end at or before the
      // start.
      if (time.storedEnd > time.start) {
        line.stop = time.storedEnd;
        line.stopStored = true;
      } else {
        // The max keeps the stop from falling before the start when the duration is 0 or too
        // short.
        line.stop = time.nextStart ? *time.nextStart : std::max(duration, time.start);
      }
    }
    chapters.push_back(std::move(line));
  }
  return chapters;
}
