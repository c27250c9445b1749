/*
 * Takes a command line to an opened splitter graph and turns failures into one error line and an
 * exit status. Checks come in two stages: ParseGraphOptions settles what the arguments alone can
 * show, while OpenGraph and CheckStart test pin numbers and the start time against the file. A
 * function that returns anything but kExitOk has already printed its message, so the caller only
 * passes the status on. Mistakes in the arguments give kExitUsage, trouble with the file or filter
 * kExitBadInput.
 */
#include "graph_options.h"

#include <cinttypes>
#include <cstdio>

#include "demux/cluster.h"

#include <cstdio>
#include <string>

#include "names.h"
#include "host/standard_graph.h"
#include "platform/com.h"
#include "options.h"

int ParseGraphOptions(const Command& command, const std::vector<std::string>& args, unsigned allowed,
                      GraphOptions* options) {
  OptionParser parser(command);
  parser.File(&options->path);
  // An option is registered only when its bit is in `allowed`: a mask of 5 gives a command --json
  // and --pin.
  if (allowed & kJsonOption) parser.Flag("--json", &options->json);
  if (allowed & kNullOption) parser.Flag("--null", &options->nullRender);
  if (allowed & kRangeOption) {
    // Makes a value handler for one target. The pointer is captured by copy because `into` is gone
    // once this outer lambda returns, and the target is set only after the text parses.
    const auto time = [](std::optional<int64_t>* into) {
      return [into](const std::string& text) {
        int64_t value = 0;
        if (!ParseTime(text, &value)) return false;
        *into = value;
        return true;
      };
    };
    parser.Value("--start", "a time in seconds", time(&options->start));
    parser.Value("--stop", "a time in seconds", time(&options->stop));
  }
  if (allowed & kPinOption) {
    parser.Value("--pin", "a pin number from 1 up", [options](const std::string& text) {
      int pin = 0;
      // The upper bound is only a sanity limit, as the file is not open yet; OpenGraph compares
      // with the real pin count.
      if (!ParseNumber(text, 1, 1000000, &pin)) return false;
      options->pins.push_back(pin);
      return true;
    });
  }
  if (allowed & kSelectOption) {
    parser.Value("--select", "a pin number from 1 up, or all", [options](const std::string& text) {
      // The assignment yields true, which also tells the parser that the value was accepted.
      if (text == "all") return options->selectAll = true;
      int pin = 0;
      if (!ParseNumber(text, 1, 1000000, &pin)) return false;
      options->select.push_back(pin);
      return true;
    });
  }
  if (const int status = parser.Parse(args); status != kExitOk) return status;
  // Equal times pass, and with only one of the two given there is nothing to compare.
  if (options->start && options->stop && *options->stop < *options->start)
    return UsageError(command, "--stop comes before --start");
  return kExitOk;
}

int ReportFailure(const Command& command, const std::string& path, const GraphFailure& failure) {
  std::string line = "vexa " + std::string(command.name) + ": " + path + ": " + failure.what + ": " +
                     DescribeHresult(failure.hr);
  if (!failure.detail.empty()) line += " (" + failure.detail + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  return kExitBadInput;
}

int ReportDamage(const Command& command, const std::string& path, const DamageReport& damage) {
  if (damage.skippedBlocks != 0 || damage.resyncedGaps != 0) {
    std::fprintf(stderr, "vexa %s: %s: damaged data: %" PRIu64 " malformed block%s dropped, %" PRIu64
                 " unreadable stretch%s (%" PRIu64 " bytes) passed over\n",
                 command.name, path.c_str(), damage.skippedBlocks, damage.skippedBlocks == 1 ? "" : "s",
                 damage.resyncedGaps, damage.resyncedGaps == 1 ? "" : "es", damage.skippedBytes);
  }
  // Dropped blocks and skipped stretches alone leave the exit status at kExitOk; only giving up
  // makes the run fail.
  if (damage.end == 0) return kExitOk;
  std::fprintf(stderr, "vexa %s: %s: delivery gave up at byte %" PRIu64 ": %s\n", command.name, path.c_str(),
               damage.endAt, DamageEndText(static_cast<ClusterDamage::GiveUp>(damage.end)));
  return kExitBadInput;
}

int OpenGraph(const Command& command, const GraphOptions& options, SplitterGraph* graph) {
  GraphFailure failure;
  if (!graph->Open(options.path, &failure)) return ReportFailure(command, options.path, failure);
  const size_t pins = graph->Pins().size();
  for (int pin : options.pins) {
    // Parsing has already refused numbers below 1, so only the upper end is tested: with 3 pins,
    // --pin 4 is a usage error.
    if (pin > static_cast<int>(pins))
      return UsageError(command, "--pin " + std::to_string(pin) + ": " + options.path + " has " +
                                     std::to_string(pins) + " output pins");
  }
  for (int pin : options.select) {
    if (pin > static_cast<int>(pins))
      return UsageError(command, "--select " + std::to_string(pin) + ": " + options.path + " has " +
                                     std::to_string(pins) + " output pins");
  }
  return kExitOk;
}

int ApplySelection(const Command& command, const GraphOptions& options, SplitterGraph* graph) {
  if (options.selectAll) {
    if (const HRESULT hr = EnableEveryStream(graph->Filter()); FAILED(hr))
      return ReportFailure(command, options.path, {"cannot enable every stream", hr, {}});
  }
  if (options.select.empty()) return kExitOk;
  ComPtr<IAMStreamSelect> select;
  HRESULT hr = graph->Filter()->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select));
  if (FAILED(hr) || select == nullptr)
    return ReportFailure(command, options.path, {"the splitter offers no IAMStreamSelect", E_NOINTERFACE, {}});
  for (int pin : options.select) {
    // Pins count from 1 on the command line and stream indexes from 0, so --select 2 enables index
    // 1. Selections made before a failing one are not undone.
    hr = select->Enable(pin - 1, AMSTREAMSELECTENABLE_ENABLE);
    if (FAILED(hr))
      return ReportFailure(command, options.path, {"cannot select pin " + std::to_string(pin), hr, {}});
  }
  return kExitOk;
}

int CheckStart(const Command& command, const GraphOptions& options, SplitterGraph* graph, int64_t* duration) {
  // An unknown duration becomes 0, which switches the check below off instead of refusing every
  // start. For a 60 s file the duration is 600000000 units of 100 ns, and --start 60 is refused.
  if (FAILED(graph->Duration(duration))) *duration = 0;
  if (options.start && *duration > 0 && *options.start >= *duration)
    return UsageError(command, "--start " + Seconds(*options.start) + " is not before the end of " + options.path +
                                   " at " + Seconds(*duration) + " s");
  return kExitOk;
}

