/*
 * Test files are built from a spec, walked again to list their Clusters, and used to judge what a
 * consumer pin received. The usual path is RegularSpec to MakeReaderFile, then WalkClusters on the
 * same bytes, whose list CheckSegment compares with a ReceivedSegment. CheckSegment returns an
 * empty string for a match and otherwise describes the first difference it meets. Real files come
 * from ffmpeg and mkvmerge instead; each is made once per process, and a null pointer tells that
 * it could not be made.
 */
#include "support/reader_files.h"

#include <memory>
#include <sstream>

#include "support/process.h"
#include "support/temp_file.h"

namespace vexa::test {

Bytes MakeReaderFile(const ReaderFileSpec& spec) {
  // The cues are written ahead of the Clusters they point to, whose positions are marked only
  // further down. A second pass can use the marks of the first, so both passes must write the same
  // layout.
  return BuildTwice([&spec](EbmlWriter& w, Layout& layout) {
    w.EbmlHeader().OpenSegment();
    layout.SegmentStarts(w);
    WriteInfo(w, spec.timecodeScale, spec.duration);
    WriteTracks(w, spec.tracks);
    if (spec.cues) {
      std::vector<std::pair<uint64_t, uint64_t>> cues;
      for (size_t i = 0; i < spec.clusters.size(); ++i) {
        for (const Block& block : spec.clusters[i].blocks) {
          if (block.track == 1 && block.keyframe) {
            // One cue per Cluster, for the first keyframe of track 1; a Cluster without one gets
            // none. A negative block timecode wraps in the cast and the sum wraps back, so 1000
            // and -20 give 980.
            cues.emplace_back(spec.clusters[i].timecode + static_cast<uint64_t>(block.timecode),
                              layout["cluster" + std::to_string(i)]);
            break;
          }
        }
      }
      if (!cues.empty()) WriteCues(w, cues);
    }
    for (size_t i = 0; i < spec.clusters.size(); ++i) {
      layout.Mark(w, "cluster" + std::to_string(i));
      WriteCluster(w, spec.clusters[i].timecode, spec.clusters[i].blocks);
    }
    w.Close();
  });
}

// With step 40 and two tracks, Cluster 2 starts at 80 and holds track 1 at 80, track 2 at 80 and
// track 1 again at 100. A keyEvery of 3 makes the first block a keyframe in Clusters 0, 3, 6 and
// so on; it must not be 0. Half the step has to fit in the signed 16 bits of a block timecode.
ReaderFileSpec RegularSpec(int clusters, int tracks, uint64_t step, int keyEvery) {
  ReaderFileSpec spec;
  spec.tracks.emplace_back(1, 1, 40000000, "V_TEST");
  for (int t = 2; t <= tracks; ++t) spec.tracks.emplace_back(static_cast<uint64_t>(t), 2, 0, "A_TEST");
  for (int i = 0; i < clusters; ++i) {
    ClusterSpec cluster{static_cast<uint64_t>(i) * step, {}};
    const auto seed = static_cast<uint8_t>(i);
    cluster.blocks.push_back(MakeBlock(1, 0, i % keyEvery == 0, {Pattern(24 + i % 7, seed)}));
    for (int t = 2; t <= tracks; ++t) {
      cluster.blocks.push_back(MakeBlock(static_cast<uint64_t>(t), 0, true, {Pattern(8 + t, seed)}));
    }
    cluster.blocks.push_back(MakeBlock(1, static_cast<int16_t>(step / 2), false, {Pattern(12, seed)}));
    spec.clusters.push_back(std::move(cluster));
  }
  return spec;
}

// An empty list means that the file did not open or that no first Cluster could be read.
std::vector<FileCluster> WalkClusters(const Bytes& bytes) {
  std::vector<FileCluster> clusters;
  DemuxSource source(bytes);
  if (!source.Open()) return clusters;
  MatroskaFile& file = source.File();

  const std::optional<uint64_t> first = file.FirstClusterPosition();
  if (!first) return clusters;

  FrameList frames;
  ClusterReadState state(frames);
  if (!file.Clusters().ReadClusterAt(*first, state)) return clusters;
  do {
    clusters.push_back(
        FileCluster{state.header.position, static_cast<int64_t>(state.Timecode.value), frames});
    // The read state was built on this list, so it is emptied once copied, and the next Cluster
    // starts with no frames.
    frames.clear();
  } while (file.ReadNextCluster(state));
  return clusters;
}

namespace {

// Adds the parts to the prefix already in the stream and returns the whole text, so a check can
// fail in one statement.
template <typename... Parts>
std::string Fail(std::ostringstream& error, const Parts&... parts) {
  (error << ... << parts);
  return error.str();
}

std::vector<FrameEntry> TrackFrames(const FrameList& frames, uint16_t track) {
  std::vector<FrameEntry> out;
  for (const FrameEntry& frame : frames) {
    if (frame.TrackNumber() == track) out.push_back(frame);
  }
  return out;
}

}  // namespace

std::string CheckSegment(const ReceivedSegment& segment, uint16_t track,
                         const std::vector<FileCluster>& clusters) {
  std::ostringstream error;
  error << "track " << track << ", segment from " << segment.start << ": ";
  if (segment.endOfStreams > 1) return Fail(error, "end of stream ", segment.endOfStreams, " times");
  const auto& visits = segment.clusters;
  // A segment without clusters or frames passes, even when it has ended. A test that expects data
  // has to check for that itself.
  if (visits.empty()) {
    if (!segment.frames.empty()) return Fail(error, "frames without a cluster");
    return "";
  }

  // A seek can start anywhere in the file, so the first visit is located by its timecode. The
  // first match is taken, which needs Cluster timecodes that do not repeat.
  size_t first = 0;
  while (first < clusters.size() && clusters[first].timecode != visits[0].second) ++first;
  if (first == clusters.size()) return Fail(error, "cluster 0 at ", visits[0].second, " is not in the file");
  for (size_t k = 0; k < visits.size(); ++k) {
    // Sequence ids start at 0 in each segment and rise by one, so they must equal the visit's
    // index whatever Cluster of the file came first.
    if (visits[k].first != static_cast<int32_t>(k)) {
      return Fail(error, "cluster ", k, " has sequence id ", visits[k].first);
    }
    if (first + k >= clusters.size() || clusters[first + k].timecode != visits[k].second) {
      return Fail(error, "cluster ", k, " at ", visits[k].second, " is not the file's next Cluster");
    }
  }

  // The frames received, cluster by cluster.
  std::vector<std::vector<FrameEntry>> received(visits.size());
  int32_t previous = 0;
  for (const ReceivedFrame& frame : segment.frames) {
    // Ids may repeat but not fall: 0, 0, 1 passes and 0, 1, 0 fails. As previous starts at 0,
    // negative ids are refused too, which keeps the indexing below in range.
    if (frame.sequenceId < previous || frame.sequenceId >= static_cast<int32_t>(visits.size())) {
      return Fail(error, "a frame of cluster ", frame.sequenceId, " out of order");
    }
    if (frame.clusterTimecode != visits[static_cast<size_t>(frame.sequenceId)].second) {
      return Fail(error, "a frame of cluster ", frame.sequenceId, " has the wrong Cluster Timecode");
    }
    previous = frame.sequenceId;
    received[static_cast<size_t>(frame.sequenceId)].push_back(frame.frame);
  }

  const bool ended = segment.endOfStreams == 1;
  for (size_t k = 0; k < visits.size(); ++k) {
    const std::vector<FrameEntry> expected = TrackFrames(clusters[first + k].frames, track);
    const std::vector<FrameEntry>& got = received[k];
    const bool last = k + 1 == visits.size();
    // The first cluster may have been trimmed at its start; the last may have been left early.
    size_t offset = 0;
    if (k == 0 && got.empty()) {
      offset = expected.size();  // the trim may have removed all of this track's frames
    } else if (k == 0) {
      while (offset < expected.size() && !(expected[offset] == got[0])) ++offset;
      if (offset == expected.size())
        return Fail(error, "cluster 0 holds a frame the file's Cluster does not");
    }
    // offset is at most expected.size(), so the subtraction cannot wrap. With 5 frames expected
    // and 2 trimmed, up to 3 may have been received, and they must follow one another as in the
    // file.
    if (got.size() > expected.size() - offset) return Fail(error, "cluster ", k, " has too many frames");
    for (size_t i = 0; i < got.size(); ++i) {
      if (!(got[i] == expected[offset + i])) {
        return Fail(error, "cluster ", k, ", frame ", i, " differs from the file's");
      }
    }
    // Missing frames at the tail are excused only in the last cluster of a segment that has not
    // ended, where a stop may have cut delivery short.
    if ((!last || ended) && got.size() != expected.size() - offset) {
      return Fail(error, "cluster ", k, " lacks ", expected.size() - offset - got.size(), " frames");
    }
  }
  // An end is right only when the visits reach the file's last Cluster: in a file of 10, starting
  // at index 3 takes 7 visits.
  if (ended && first + visits.size() != clusters.size()) {
    return Fail(error, "end of stream after cluster ", visits.size() - 1, ", before the file's last Cluster");
  }
  return "";
}

const std::string* RealAvFile(bool withCues) {
  struct Made {
    std::unique_ptr<TempFile> file;
    bool ok = false;
  };
  // The static is initialised once, even with several threads calling, and a failure is kept
  // rather than tried again. The file lives until the process ends, so the returned pointer stays
  // valid.
  static const Made withIndex = [] {
    Made made;
    if (!HaveProgram("ffmpeg")) return made;
    made.file = std::make_unique<TempFile>(std::vector<uint8_t>{}, "-cues.mkv");
    made.ok = RunFfmpeg(
        "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 4 "
        "-c:v mpeg4 -g 12 -c:a aac -b:a 16k -cluster_time_limit 100",
        made.file->Path());
    return made;
  }();
  static const Made withoutIndex = [] {
    Made made;
    // Built from the indexed file, so it needs that one to have succeeded. Both files are made on
    // the first call, whichever is asked for.
    if (!withIndex.ok || !HaveProgram("mkvmerge")) return made;
    made.file = std::make_unique<TempFile>(std::vector<uint8_t>{}, "-nocues.mkv");
    made.ok = RunCommand("mkvmerge -q --no-cues --cluster-length 100ms -o '" + made.file->Path() + "' '" +
                         withIndex.file->Path() + "'")
                  .has_value();
    return made;
  }();
  const Made& made = withCues ? withIndex : withoutIndex;
  return made.ok ? &made.file->Path() : nullptr;
}

const std::string* RealLargeFrameFile() {
  static const std::unique_ptr<TempFile> file = []() -> std::unique_ptr<TempFile> {
    if (!HaveProgram("ffmpeg")) return nullptr;
    auto made = std::make_unique<TempFile>(std::vector<uint8_t>{}, "-large.mkv");
    // Moving noise compresses badly and -q:v 2 asks for high quality, which together make the
    // video frames large for their picture size.
    if (!RunFfmpeg("-f lavfi -i testsrc2=size=320x240:rate=25,noise=alls=40:allf=t "
                   "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:v mpeg4 -q:v 2 -g 50 -c:a aac -b:a 16k",
                   made->Path()))
      return nullptr;
    return made;
  }();
  return file ? &file->Path() : nullptr;
}

}  // namespace vexa::test
