// What the commands that build the splitter graph share: their options ([FILE] --json --start
// --stop --pin) and the error line for a file or filter that fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "splitter_graph.h"

struct GraphOptions {
  std::string path;  // the demo file when none is given
  bool json = false;
  std::optional<int64_t> start;  // 100 ns
  std::optional<int64_t> stop;
  std::vector<int> pins;    // 1-based; empty for every pin
  bool nullRender = false;  // renderers that read no sample
};

// Which options a command takes besides FILE.
enum GraphOption : unsigned {
  kJsonOption = 1,
  kRangeOption = 2,  // --start and --stop
  kPinOption = 4,
  kNullOption = 8,
};

// Parses args into options; kExitOk, or the usage error's exit status (the message printed).
int ParseGraphOptions(const Command& command, const std::vector<std::string>& args, unsigned allowed,
                      GraphOptions* options);

// Text from a file for a text line: in double quotes, with quotes, backslashes and control
// characters escaped.
std::string Quoted(const std::string& text);

// "vexa NAME: FILE: what: 0x80004005 E_FAIL (detail)" on standard error; returns kExitBadInput.
int ReportFailure(const Command& command, const std::string& path, const GraphFailure& failure);

// Opens the graph on options.path and checks each --pin against the pins it has; kExitOk, or
// the exit status of the error line printed.
int OpenGraph(const Command& command, const GraphOptions& options, SplitterGraph* graph);

// The duration the pins report (0 when they report none) in *duration, and the usage error
// when --start lies at or past it: there is nothing to play there. kExitOk otherwise.
int CheckStart(const Command& command, const GraphOptions& options, SplitterGraph* graph, int64_t* duration);
