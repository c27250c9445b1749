/*
 * Joins two sources of information on one file: records read directly with MatroskaFile, and
 * chapter titles asked of the filter. ReadRecords flattens the chapter times into one list, and
 * ReadChapters pairs them with the titles by position, so both sides have to list chapters in the
 * same order.
 */
#include "metadata_view.h"

#include "demux/matroska_file.h"
#include "file_source.h"
#include "filter/metadata_interfaces.h"
#include "platform/com.h"
#include "platform/oleauto.h"

FileRecords ReadRecords(const std::string& path) {
  FileRecords records;
  FileSource source;
  std::string error;
  if (!source.Open(path, error)) return records;
  // The records without the seek index: the splitter holds its own, and a file may carry
  // millions of cue points.
  MatroskaFile file;
  file.SetLoadCues(false);
  if (!file.OpenFile(source.file(), nullptr)) return records;
  records.opened = true;
  // Up to the first zero byte, as the splitter reads strings.
  records.doctype = file.EbmlHeader().DocType.value.c_str();
  records.tracks = file.TrackTable();
  // Takes the count from the first entry only; the test is needed because front() on an empty list
  // is undefined.
  if (!file.SegmentRecord().tracks.empty()) records.tracksNotHeld = file.SegmentRecord().tracks.front().entriesNotHeld;
  for (const Chapters& chapters : file.SegmentRecord().chapters) {
    for (const EditionEntry& edition : chapters.editions) {
      for (const ChapterAtom& atom : edition.atoms) {
        // Matroska stores chapter times in nanoseconds: 1,500,000,000 becomes 15,000,000 units of
        // 100 ns.
        const int64_t start = static_cast<int64_t>(atom.ChapterTimeStart.value) / 100;
        const int64_t stop = static_cast<int64_t>(atom.ChapterTimeEnd.value) / 100;
        // One pair per display keeps the list in step with the titles. An atom with two displays
        // gives two equal pairs, one with none gives no pair.
        for (size_t i = 0; i < atom.displays.size(); ++i) records.chapterTimes.emplace_back(start, stop);
      }
    }
  }
  return records;
}

std::vector<ChapterLine> ReadChapters(IBaseFilter* filter, const std::string& path) {
  ComPtr<IAviInfo2> info;
  LONG count = 0;
  if (FAILED(filter->QueryInterface(IID_IAviInfo2, reinterpret_cast<void**>(&info))) || info == nullptr ||
      FAILED(info->GetChapterCount(&count)) || count <= 0)
    return {};
  // The FileRecords overload queries the interface and the count again for itself.
  return ReadChapters(filter, ReadRecords(path));
}

std::vector<ChapterLine> ReadChapters(IBaseFilter* filter, const FileRecords& records) {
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
    // Runs on success and failure alike, as SysFreeString accepts null. The title has been
    // converted into line.title by now.
    SysFreeString(title);
    // When the filter lists more chapters than the records do, or the file did not open, the extra
    // lines keep zero times and still appear with their titles.
    if (static_cast<size_t>(i) <= records.chapterTimes.size()) {
      line.start = records.chapterTimes[i - 1].first;
      line.stop = records.chapterTimes[i - 1].second;
    }
    chapters.push_back(std::move(line));
  }
  return chapters;
}
