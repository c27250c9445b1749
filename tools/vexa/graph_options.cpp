#include "graph_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "names.h"

namespace {

// The largest time accepted, in seconds: well inside the 100-ns range of a REFERENCE_TIME.
constexpr double kMaxSeconds = 1e9;

bool ParseSeconds(const std::string& text, int64_t* time) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
      seconds > kMaxSeconds)
    return false;
  *time = std::llround(seconds * 1e7);
  return true;
}

bool ParsePin(const std::string& text, int* pin) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0' || value < 1 || value > 1000000) return false;
  *pin = static_cast<int>(value);
  return true;
}

}  // namespace

int ParseGraphOptions(const Command& command, const std::vector<std::string>& args, unsigned allowed,
                      GraphOptions* options) {
  bool endOfOptions = false;
  bool havePath = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool isOption = !endOfOptions && arg.size() > 1 && arg[0] == '-';
    if (!isOption) {
      if (havePath) return UsageError(command, "one FILE only");
      options->path = arg;
      havePath = true;
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
    } else if (arg == "--json" && (allowed & kJsonOption)) {
      options->json = true;
    } else if (arg == "--null" && (allowed & kNullOption)) {
      options->nullRender = true;
    } else if ((arg == "--start" || arg == "--stop") && (allowed & kRangeOption)) {
      if (i + 1 >= args.size()) return UsageError(command, arg + " needs a time in seconds");
      int64_t time = 0;
      if (!ParseSeconds(args[++i], &time))
        return UsageError(command, arg + " needs a time in seconds, not '" + args[i] + "'");
      (arg == "--start" ? options->start : options->stop) = time;
    } else if (arg == "--pin" && (allowed & kPinOption)) {
      if (i + 1 >= args.size()) return UsageError(command, "--pin needs a pin number");
      int pin = 0;
      if (!ParsePin(args[++i], &pin))
        return UsageError(command, "--pin needs a pin number from 1 up, not '" + args[i] + "'");
      options->pins.push_back(pin);
    } else {
      return UsageError(command, "unknown option '" + arg + "'");
    }
  }
  if (options->start && options->stop && *options->stop < *options->start)
    return UsageError(command, "--stop comes before --start");
  if (!havePath) options->path = VEXA_DEMO_FILE;
  return kExitOk;
}

int ReportFailure(const Command& command, const std::string& path, const GraphFailure& failure) {
  std::string line = "vexa " + std::string(command.name) + ": " + path + ": " + failure.what + ": " +
                     DescribeHresult(failure.hr);
  if (!failure.detail.empty()) line += " (" + failure.detail + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  return kExitBadInput;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}
