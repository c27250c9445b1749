/*
 * Writes the parts of a Matroska file that tests combine, and opens a demuxer over the resulting
 * bytes. Index elements come before what they point at, so a file body is run twice: the first run
 * records offsets, the second writes them. This works because positions have a fixed width and
 * both runs therefore lay out the same bytes.
 */
#include "support/demux_fixture.h"

#include <utility>

namespace vexa::test {

void WriteInfo(EbmlWriter& w, uint64_t timecodeScale, std::optional<double> duration) {
  w.Open(demux_ids::kInfo);
  if (timecodeScale != 0) w.UInt(demux_ids::kTimecodeScale, timecodeScale);
  if (duration) w.Float(demux_ids::kDuration, *duration);
  w.Close();
}

void WriteTracks(EbmlWriter& w, const std::vector<TrackSpec>& tracks) {
  w.Open(demux_ids::kTracks);
  for (const TrackSpec& track : tracks) {
    w.Open(demux_ids::kTrackEntry)
        .UInt(demux_ids::kTrackNumber, track.number)
        .UInt(demux_ids::kTrackType, track.type);
    w.String(demux_ids::kCodecId, track.codec);
    if (track.defaultDuration != 0) w.UInt(demux_ids::kDefaultDuration, track.defaultDuration);
    w.Close();
  }
  w.Close();
}

void WriteCues(EbmlWriter& w, const std::vector<std::pair<uint64_t, uint64_t>>& cues, uint64_t track) {
  w.Open(demux_ids::kCues);
  for (const auto& [time, position] : cues) {
    w.Open(demux_ids::kCuePoint).UInt(demux_ids::kCueTime, time);
    // The position takes 8 bytes whatever its value, so the Cues are as long with the first pass's
    // zeros as with the real offsets.
    w.Open(demux_ids::kCueTrackPositions)
        .UInt(demux_ids::kCueTrack, track)
        .UInt(demux_ids::kCueClusterPosition, position, 8)
        .Close();
    w.Close();
  }
  w.Close();
}

void WriteSeekHead(EbmlWriter& w, const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
  w.Open(demux_ids::kSeekHead);
  for (const auto& [id, position] : entries) {
    w.Open(demux_ids::kSeek).Binary(demux_ids::kSeekId, EncodeId(id));
    // A fixed width keeps the SeekHead's size independent of the positions it lists.
    w.UInt(demux_ids::kSeekPosition, position, 8).Close();
  }
  w.Close();
}

uint64_t Layout::operator[](const std::string& name) const {
  // A name that was never marked also gives 0, in the second pass too, so a misspelt name shows up
  // as position 0 and not as an error.
  const auto it = previous.find(name);
  return it == previous.end() ? 0 : it->second;
}

// The body must write the same elements on both calls, since offsets learned in the first are used
// in the second. The first writer's bytes are dropped.
Bytes BuildTwice(const std::function<void(EbmlWriter&, Layout&)>& body) {
  Layout layout;
  EbmlWriter first;
  body(first, layout);
  // Marks of the first pass become the ones operator[] reads; the second pass marks again into an
  // empty map.
  layout.previous = layout.current;
  layout.current.clear();
  EbmlWriter second;
  body(second, layout);
  return second.Data();
}

// The Segment is left open for the caller, who marks "cues" before writing the Cues and closes the
// Segment at the end.
void WriteHeadWithCues(EbmlWriter& w, Layout& at, const std::vector<TrackSpec>& tracks, bool withCues) {
  w.EbmlHeader().OpenSegment();
  // Has to come before the first Mark, which subtracts this start.
  at.SegmentStarts(w);
  if (withCues)
    WriteSeekHead(w, {{demux_ids::kInfo, at["info"]}, {demux_ids::kTracks, at["tracks"]}, {demux_ids::kCues, at["cues"]}});
  at.Mark(w, "info");
  WriteInfo(w);
  at.Mark(w, "tracks");
  WriteTracks(w, tracks);
}

Block MakeBlock(uint64_t track, int16_t timecode, bool keyframe, std::vector<Bytes> frames, Lacing lacing) {
  Block block;
  block.track = track;
  block.timecode = timecode;
  block.keyframe = keyframe;
  block.frames = std::move(frames);
  block.lacing = lacing;
  return block;
}

MasterOptions UnknownSizeOptions(int sizeLength) {
  MasterOptions options;
  options.unknownSize = true;
  options.sizeLength = sizeLength;
  return options;
}

void WriteCluster(EbmlWriter& w, uint64_t timecode, const std::vector<Block>& blocks,
                  const MasterOptions& options) {
  w.OpenCluster(timecode, options);
  for (const Block& block : blocks) w.SimpleBlock(block);
  w.Close();
}

DemuxSource::DemuxSource(std::vector<uint8_t> bytes) {
  reader.Attach(new CMemoryAsyncReader(std::move(bytes)));
}

DemuxSource::~DemuxSource() {
  // Closed from the top layer down, the reverse of opening, so that nothing is closed while a
  // layer above still uses it. The input is closed explicitly because Attach opens it without
  // OpenFile.
  file.CloseFile();
  file.Input().CloseInput();
  source.CloseSource();
}

bool DemuxSource::Open() {
  // The file is opened only if the source did; a failure of either gives false.
  return SUCCEEDED(source.OpenSource(reader.Get())) && file.OpenFile(&source, nullptr);
}

bool DemuxSource::Attach() {
  return SUCCEEDED(source.OpenSource(reader.Get())) && file.Input().OpenInput(&source, nullptr);
}

}  // namespace vexa::test
