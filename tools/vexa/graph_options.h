// What the commands that build the splitter graph share: their options ([FILE] --json --start
// --stop --pin) and the error line for a file or filter that fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "schema/text.h"
#include "splitter_graph.h"

struct GraphOptions {
  std::string path;  // the demo file when none is given
  bool json = false;
  std::optional<int64_t> start;  // 100 ns
  std::optional<int64_t> stop;
  std::vector<int> pins;    // 1-based; empty for every pin
  bool nullRender = false;  // renderers that read no sample
  std::vector<int> select;  // 1-based pins that IAMStreamSelect makes the ones of their kind
  bool selectAll = false;   // every pin delivers
};

// Which options a command takes besides FILE.
enum GraphOption : unsigned {
  kJsonOption = 1,
  kRangeOption = 2,  // --start and --stop
  kPinOption = 4,
  kNullOption = 8,
  kSelectOption = 16,  // --select N|all
};

// The progress line and the --start and --stop options, as the commands that play a file to
// its end describe them.
#define VEXA_PLAY_RANGE_HELP                                                          \
  "While it plays, a progress bar goes to standard error when that is a terminal.\n" \
  "\n"                                                                              \
  "  --start SECONDS  set the start position through IMediaSeeking before playing,\n" \
  "                   in seconds from the start of the file's timeline; it must lie\n" \
  "                   before the end\n"                                              \
  "  --stop SECONDS   set the stop position through IMediaSeeking before playing,\n"  \
  "                   in seconds from the start of the file's timeline\n"

// The help lines of --select, for the usage texts of the commands that take it.
#define VEXA_SELECT_HELP                                                            \
  "  --select N       pin N (from 1) is the one of its kind (video, audio,\n"     \
  "                   subtitles) that delivers, chosen through the splitter's\n"  \
  "                   IAMStreamSelect; may be given once per kind. --select all:\n" \
  "                   every pin delivers. Without it one track of each kind\n"     \
  "                   plays: the forced one, else the default one, else the first\n" \
  "                   enabled; the others pass on only a new segment and end of\n"  \
  "                   stream\n"

// Parses args into options; kExitOk, or the usage error's exit status (the message printed).
int ParseGraphOptions(const Command& command, const std::vector<std::string>& args, unsigned allowed,
                      GraphOptions* options);

// "vexa NAME: FILE: what: 0x80004005 E_FAIL (detail)" on standard error; returns kExitBadInput.
int ReportFailure(const Command& command, const std::string& path, const GraphFailure& failure);

// The damage a play-through met, on standard error: "vexa NAME: FILE: damaged data: 2 malformed
// blocks dropped, 1 unreadable stretch (4096 bytes) passed over" when there was any, and, when the
// splitter gave up on the rest of the file, the error line "vexa NAME: FILE: delivery gave up at
// byte N: why". Returns kExitBadInput in that case, else kExitOk.
int ReportDamage(const Command& command, const std::string& path, const DamageReport& damage);

// Opens the graph on options.path and checks each --pin and --select against the pins it has;
// kExitOk, or the exit status of the error line printed.
int OpenGraph(const Command& command, const GraphOptions& options, SplitterGraph* graph);

// The duration the pins report (0 when they report none) in *duration, and the usage error
// when --start lies at or past it: there is nothing to play there. kExitOk otherwise.
int CheckStart(const Command& command, const GraphOptions& options, SplitterGraph* graph, int64_t* duration);

// Makes the pins of --select deliver through the splitter's IAMStreamSelect, once the renderers
// are connected; kExitOk, or the exit status of the error line printed.
int ApplySelection(const Command& command, const GraphOptions& options, SplitterGraph* graph);
