// `vexa frames`: the frame descriptions the demux engine makes of a file, Cluster by Cluster,
// as the reader's worker would publish them.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "demux/matroska_file.h"
#include "demux/seeking.h"
#include "file_source.h"
#include "graph_options.h"
#include "options.h"
#include "refusal.h"
#include "splitter_graph.h"

namespace {

// Opens a file with the demux engine and prints a line for the Segment, one for each Cluster and
// one for each frame, then the totals. RunFrames owns one FrameList, which the ClusterReadState is
// built on: a seek or a read of the first Cluster fills it, PrintCluster prints it, and
// ReadNextCluster fills it again until it returns false. The list is emptied between Clusters, so
// each one shows its own frames only. The duration comes from a separate SplitterGraph opened on
// the same path.
const char kUsage[] =
    "usage: vexa frames [--seek SECONDS] [FILE]\n"
    "\n"
    "Opens FILE (the bundled demo file when none is given) as the splitter does and\n"
    "prints the Segment's data start, TimecodeScale, the duration the splitter's\n"
    "output pins report (IMediaSeeking, as `vexa info` shows it) and the seek track,\n"
    "then, in file order, each Cluster's position and Timecode and each frame of it:\n"
    "position, size, relative timecode, track, the key, block start and key-known\n"
    "flags, and block duration. A frame is a sync point when it has the key flag or\n"
    "its key state is not known.\n"
    "\n"
    "  --seek SECONDS  locate the start Cluster for that time (in seconds from the\n"
    "                  start of the file's timeline) first, as a seek does, and begin\n"
    "                  with it, trimmed to the seek track's keyframe\n"
    "\n"
    "Exit status: 0 when the file opened, 1 for bad arguments, 2 when the file cannot\n"
    "be opened as Matroska or WebM or the seek fails (the error line gives the\n"
    "HRESULT and the reason).\n";

// Declared ahead because the two refer to each other: kFramesCommand holds this function's
// address, and the body passes kFramesCommand to the option parser and to failure reports.
int RunFrames(const std::vector<std::string>& args);

}  // namespace

// A const object at namespace scope has internal linkage by default; the extern declaration gives
// the definition below external linkage.
extern const Command kFramesCommand;  // listed in main.cpp's command table
const Command kFramesCommand = {"frames", "list the frames of each Cluster, optionally after a seek", kUsage,
                                &RunFrames};

namespace {

// Counts and prints what the list holds at the time of the call, so it has to run before the
// caller clears the list.
void PrintCluster(const ClusterReadState& state) {
  std::printf("cluster position=%" PRIu64 " timecode=%" PRIu64 " frames=%zu\n", state.header.position,
              state.Timecode.value, state.frames->size());
  for (const FrameEntry& frame : *state.frames) {
    std::printf("  frame position=%" PRIu64 " size=%" PRIu64 " timecode=%" PRId64
                " track=%" PRIu64 " key=%d start=%d keyknown=%d duration=%" PRIu64 "\n",
                frame.framePosition, frame.frameSize, frame.relativeTimecode, frame.TrackNumber(),
                frame.Has(FrameEntry::KeyFlag) ? 1 : 0, frame.Has(FrameEntry::BlockStartFlag) ? 1 : 0,
                frame.Has(FrameEntry::KeyKnownFlag) ? 1 : 0, frame.blockDuration);
  }
}

int RunFrames(const std::vector<std::string>& args) {
  std::string path;
  bool seek = false;
  double seconds = 0;
  OptionParser parser(kFramesCommand);
  parser.File(&path);
  // The assignment's result does two jobs: it tells the parser whether the text was valid, and it
  // records that a seek was asked for. So "--seek 0" still seeks, though seconds keeps its initial
  // value.
  parser.Value("--seek", "a time in seconds",
               [&](const std::string& text) { return seek = ParseSeconds(text, &seconds); });
  if (const int status = parser.Parse(args); status != kExitOk) return status;

  // Declared before file, and so destroyed after it: the MatroskaFile is opened on source.File().
  FileSource source;
  if (const std::optional<GraphFailure> failure = source.Open(path)) return ReportFailure(kFramesCommand, path, *failure);
  MatroskaFile file;
  if (!file.OpenFile(source.File(), nullptr)) {
    // E_FAIL is what the splitter answers when it cannot open a file.
    return ReportFailure(kFramesCommand, path,
                         {"the file does not open as the splitter opens it", E_FAIL, OpenFailureText(file)});
  }
  // The duration as the splitter's pins report it, as `vexa info` shows it; none when the
  // splitter takes no track of the file.
  std::string duration = "-";
  {
    // A failure here does not end the command: duration stays "-" and the frames are still listed.
    // The block closes the graph before the Clusters are read.
    SplitterGraph graph;
    GraphFailure failure;
    int64_t time = 0;
    if (graph.Open(path, &failure) && SUCCEEDED(graph.Duration(&time))) duration = Seconds(time) + "s";
  }
  std::printf("segment data=%" PRIu64 " timecodescale=%" PRIu64 " duration=%s seektrack=%d\n",
              file.SegmentDataStart(), file.TimecodeScale(), duration.c_str(), file.SeekTrack());

  FrameList frames;
  frames.reserve(MatroskaFile::kFrameListReserve);
  ClusterReadState state(frames);
  bool ok;
  if (seek) {
    // Seconds become 100 ns units, rounded to the nearest: 1.5 gives 15000000.
    ok = Seeker(file).LocateStart(static_cast<int64_t>(std::llround(seconds * 1e7)), state);
    if (!ok) {
      char what[64];
      std::snprintf(what, sizeof what, "no start Cluster for %g s", seconds);
      return ReportFailure(kFramesCommand, path, {what, E_FAIL, {}});
    }
  } else {
    // Without a first Cluster, ok is false and the loop is skipped: the output ends with zero
    // totals and the status is still kExitOk, whereas a failed seek is reported as an error.
    const std::optional<uint64_t> first = file.FirstClusterPosition();
    ok = first && file.Clusters().ReadClusterAt(*first, state);
  }
  uint64_t clusters = 0, total = 0;
  while (ok) {
    PrintCluster(state);
    ++clusters;
    // Added before the clear below, which would leave nothing to count.
    total += frames.size();
    frames.clear();
    ok = file.ReadNextCluster(state);
  }
  std::printf("end clusters=%" PRIu64 " frames=%" PRIu64 "\n", clusters, total);
  return kExitOk;
}

}  // namespace
