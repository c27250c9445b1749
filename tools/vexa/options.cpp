/*
 * Turns a command's arguments into values by way of callbacks. A command first registers its
 * flags, valued options and at most one file slot, and Parse then walks the arguments once,
 * handing each text to the matching option's read callback. The number and time readers below fit
 * such callbacks: they return false on bad text and leave the output untouched.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kMaxSeconds = 1e9;

}  // namespace

void OptionParser::Flag(const std::string& name, bool* set) {
  // Returns true because the assignment yields the value assigned, which fits the callback type
  // Value also uses.
  options.push_back({name, "", [set](const std::string&) { return *set = true; }});
}

void OptionParser::Value(const std::string& name, const std::string& needs,
                         std::function<bool(const std::string&)> read) {
  options.push_back({name, needs, std::move(read)});
}

void OptionParser::File(std::string* path) { filePath = path; }

const OptionParser::Option* OptionParser::Find(const std::string& name) const {
  for (const Option& option : options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

int OptionParser::Parse(const std::vector<std::string>& args) const {
  bool endOfOptions = false;
  bool havePath = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!endOfOptions && arg == "--") {
      endOfOptions = true;
      continue;
    }
    // An empty argument and a lone "-" are too short to be options, so they count as the file.
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      if (filePath == nullptr) return UsageError(command, "unexpected argument '" + arg + "'");
      if (havePath) return UsageError(command, "one file at a time");
      *filePath = arg;
      havePath = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const Option* option = Find(name);
    if (option == nullptr) return UsageError(command, "unknown option '" + name + "'");
    if (option->needs.empty()) {
      if (equals != std::string::npos) return UsageError(command, name + " takes no value");
      option->read("");
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else {
      if (i + 1 >= args.size()) return UsageError(command, name + " needs " + option->needs);
      // The next argument is taken whatever it looks like, even one that starts with "-".
      value = args[++i];
    }
    if (!option->read(value))
      return UsageError(command, name + " needs " + option->needs + ", not '" + value + "'");
  }
  // Decided only after the loop, since the file may come after any option.
  if (filePath != nullptr && !havePath) *filePath = VEXA_DEMO_FILE;
  return kExitOk;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The end pointer must reach the terminator, so "5s" fails, and isfinite keeps out "nan" and
  // "inf", which strtod accepts.
  if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0 ||
      value > kMaxSeconds)
    return false;
  *seconds = value;
  return true;
}

bool ParseTime(const std::string& text, int64_t* time) {
  double seconds = 0;
  if (!ParseSeconds(text, &seconds)) return false;
  *time = std::llround(seconds * 1e7);
  return true;
}

bool ParseNumber(const std::string& text, int low, int high, int* value) {
  // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow.
  // Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return false;
  *value = number;
  return true;
}
