// What `info` and `play` show of a file besides its pins: the document type, title, track
// table, tags, attachments and chapters as the splitter's own reader loads them, and the
// chapters' titles as the splitter's metadata interfaces give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow.h"
#include "schema/tracks.h"

// One SimpleTag of a Tag, with what the Tag is about.
struct TagLine {
  std::string target;                  // "file", "track", "edition", "chapter", "attachment"
  std::optional<uint64_t> trackUid;    // TagTrackUID, for a track's tag
  uint64_t targetTypeValue = 0;        // 0 when absent (the format's default is 50)
  std::string name;
  std::string value;                   // TagString, or "" for a binary tag
  std::optional<uint64_t> binarySize;  // the bytes of TagBinary, when it has one
  std::string language;                // TagLanguage as stored
  int depth = 0;                       // 0 directly in the Tag, one more per level of nesting
};

struct AttachmentLine {
  std::string name;
  std::string mimeType;
  std::string description;
  uint64_t size = 0;
  uint64_t uid = 0;
};

// Start and end (100 ns) of one entry of the splitter's chapter list after the blank one.
struct ChapterTime {
  int64_t start = 0;
  int64_t storedEnd = 0;            // ChapterTimeEnd / 100, 0 when absent
  std::optional<int64_t> nextStart;  // the nearest later start of any chapter, when there is one
};

struct FileRecords {
  bool opened = false;
  std::string doctype;
  std::string title;
  uint64_t fileSize = 0;
  // Info Duration in 100 ns, when the file declares one.
  std::optional<int64_t> declaredDuration;
  std::vector<TrackEntry> tracks;
  uint64_t tracksNotHeld = 0;  // TrackEntries past the most the splitter holds
  std::vector<TagLine> tags;
  std::vector<AttachmentLine> attachments;
  // Every display of every atom of every edition, in file order.
  std::vector<ChapterTime> chapterTimes;
};

// The records of the file the splitter filter has open; `opened` is false when it has none.
FileRecords ReadRecords(IBaseFilter* filter);

// A track's statistics as the tags of mkvmerge (and of ffmpeg, DURATION) store them.
struct TrackStatistics {
  std::optional<uint64_t> bitRate;   // BPS, bits per second
  std::optional<int64_t> duration;   // DURATION, 100 ns
  std::optional<uint64_t> frames;    // NUMBER_OF_FRAMES
  std::optional<uint64_t> bytes;     // NUMBER_OF_BYTES
};
TrackStatistics StatisticsOf(const FileRecords& records, const TrackEntry& track);
// Whether a track's tag is one of those statistics, shown with the track.
bool IsStatisticsTag(const std::string& name);

struct ChapterLine {
  int index = 0;  // from 1, as the metadata interfaces count them
  int64_t start = 0;
  // ChapterTimeEnd when the file gives one after the start, else the next chapter's start,
  // else the end of the file.
  int64_t stop = 0;
  bool stopStored = false;  // the end is the file's ChapterTimeEnd
  std::string title;
};

// The chapters through IAviInfo2 (count and titles), with the times of the file's records;
// duration ends the last one.
std::vector<ChapterLine> ReadChapters(IBaseFilter* filter, const FileRecords& records, int64_t duration);
// The same with the records of the file the filter has open, when it reports chapters.
std::vector<ChapterLine> ReadChapters(IBaseFilter* filter, int64_t duration);
