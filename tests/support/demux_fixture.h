// Fixtures for the demux engine: whole Matroska files built with the EBML writer, and a
// MatroskaFile opened over bytes in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demux/async_file.h"
#include "demux/keyframe_index.h"
#include "demux/matroska_file.h"
#include "host/memory_reader.h"
#include "schema/element_ids.h"
#include "support/ebml_writer.h"

// What the tests set by hand that the demux keeps to itself.
// The keyframe index's entries for writing: tests point an entry at another Cluster to tell the
// index path of a seek from the probing one.
struct KeyframeIndexTestAccess {
  static KeyframeIndex::Keyframes& Entries(KeyframeIndex& index) { return index.keyframes; }
};
// The seek track of a file that was not opened, for the trims and the indexing on hand-made
// frame lists.
struct MatroskaFileTestAccess {
  static void SetSeekTrack(MatroskaFile& file, int32_t track) {
    file.seekTrack = track;
    file.seekTrackNumber = track < 0 ? 0 : static_cast<uint64_t>(track);
  }
};

namespace vexa::test {

namespace demux_ids = ::matroska_ids;

struct TrackSpec {
  TrackSpec(uint64_t trackNumber, uint64_t trackType, uint64_t duration = 0, std::string codecId = "V_TEST")
      : number(trackNumber), type(trackType), defaultDuration(duration), codec(std::move(codecId)) {}
  uint64_t number;
  uint64_t type;             // 1 video, 2 audio, 17 subtitle
  uint64_t defaultDuration;  // ns
  std::string codec;
};

// Info with a TimecodeScale (none written when 0) and an optional Duration in ticks.
void WriteInfo(EbmlWriter& w, uint64_t timecodeScale = 1000000, std::optional<double> duration = {});
void WriteTracks(EbmlWriter& w, const std::vector<TrackSpec>& tracks);
// A Cues element; each cue is {CueTime, CueClusterPosition relative to the Segment data start}.
void WriteCues(EbmlWriter& w, const std::vector<std::pair<uint64_t, uint64_t>>& cues, uint64_t track = 1);
// A SeekHead; each entry is {ID, position relative to the Segment data start}.
void WriteSeekHead(EbmlWriter& w, const std::vector<std::pair<uint32_t, uint64_t>>& entries);

// Offsets of elements from the Segment's data start, for SeekHeads and Cues written before the
// elements they point at: BuildTwice runs the layout once to learn the offsets, then again with
// them (SeekHead and Cues positions are written with a fixed width, so nothing moves).
class Layout {
 public:
  // Call right after opening the Segment.
  void SegmentStarts(const EbmlWriter& w) { dataStart = w.Tell(); }
  void Mark(const EbmlWriter& w, const std::string& name) { current[name] = w.Tell() - dataStart; }
  // The offset marked under name in the first pass (0 during it).
  uint64_t operator[](const std::string& name) const;
  uint64_t DataStart() const { return dataStart; }

 private:
  friend Bytes BuildTwice(const std::function<void(EbmlWriter&, Layout&)>& body);
  uint64_t dataStart = 0;
  std::map<std::string, uint64_t> previous;
  std::map<std::string, uint64_t> current;
};
Bytes BuildTwice(const std::function<void(EbmlWriter&, Layout&)>& body);

// The head most seek cases share: EBML header, the Segment opened, a SeekHead naming Info, Tracks
// and the Cues marked "cues" (left out without Cues), then Info and Tracks, marked "info" and
// "tracks".
void WriteHeadWithCues(EbmlWriter& w, Layout& at, const std::vector<TrackSpec>& tracks, bool withCues = true);

// Builders for the writer's records, setting only what a case needs.
Block MakeBlock(uint64_t track, int16_t timecode, bool keyframe, std::vector<Bytes> frames,
                Lacing lacing = Lacing::kNone);
MasterOptions UnknownSizeOptions(int sizeLength = 1);
// A Cluster with its Timecode and one SimpleBlock per block.
void WriteCluster(EbmlWriter& w, uint64_t timecode, const std::vector<Block>& blocks,
                  const MasterOptions& options = {});

// A MatroskaFile over bytes held in memory.
class DemuxSource {
 public:
  explicit DemuxSource(std::vector<uint8_t> bytes);
  ~DemuxSource();
  DemuxSource(const DemuxSource&) = delete;
  DemuxSource& operator=(const DemuxSource&) = delete;

  // OpenFile on the bytes.
  bool Open();
  // Only attaches the EBML input, for reading Clusters without opening the file.
  bool Attach();

  MatroskaFile& File() { return file; }
  CMemoryAsyncReader& Reader() { return *reader; }

 private:
  ComPtr<CMemoryAsyncReader> reader;
  CAsyncFile source;
  MatroskaFile file;
};

}  // namespace vexa::test
