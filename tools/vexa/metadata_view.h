// What `info` and `play` show of a file besides its pins: the document type and track table as
// the splitter's own reader loads them, and the chapters as the splitter's metadata interfaces
// give them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow.h"
#include "schema/tracks.h"

struct FileRecords {
  bool opened = false;
  std::string doctype;
  std::vector<TrackEntry> tracks;
  uint64_t tracksNotHeld = 0;  // TrackEntries past the most the splitter holds
  // Start and stop (100 ns) of each entry of the splitter's chapter list after the blank one:
  // every display of every atom of every edition, in file order.
  std::vector<std::pair<int64_t, int64_t>> chapterTimes;
};

// Opens the file with the demux engine; `opened` is false when it cannot.
FileRecords ReadRecords(const std::string& path);

struct ChapterLine {
  int index = 0;  // from 1, as the metadata interfaces count them
  int64_t start = 0;
  int64_t stop = 0;
  std::string title;
};

// The chapters through IAviInfo2 (count and titles), with the times of the file's records.
std::vector<ChapterLine> ReadChapters(IBaseFilter* filter, const FileRecords& records);
// The same with the records read from path, and only when the filter reports chapters, so that
// a file without any is not opened a second time.
std::vector<ChapterLine> ReadChapters(IBaseFilter* filter, const std::string& path);
