// One parser for the arguments of every command: options named with "--" (a value either as the
// next argument or after "="), at most one FILE (the demo file when none is given), and "--"
// ending the options. Wrong usage gets the same kind of error line and exit status everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "command.h"

class OptionParser {
 public:
  explicit OptionParser(const Command& command) : command(command) {}

  // An option without a value that sets *set.
  void Flag(const std::string& name, bool* set);
  // An option with a value: read takes the text and says whether it is a valid value; needs
  // says what the value must be ("a time in seconds") for the error line.
  void Value(const std::string& name, const std::string& needs, std::function<bool(const std::string&)> read);
  // The command takes one FILE: *path is the demo file when none is given.
  void File(std::string* path);

  // kExitOk, or the usage error's exit status (its line printed).
  int Parse(const std::vector<std::string>& args) const;

 private:
  struct Option {
    std::string name;
    std::string needs;  // empty for a flag
    std::function<bool(const std::string&)> read;
  };
  const Option* Find(const std::string& name) const;

  const Command& command;
  std::vector<Option> options;
  std::string* filePath = nullptr;
};

// A time in seconds from 0 up to a billion, the largest well inside a REFERENCE_TIME.
bool ParseSeconds(const std::string& text, double* seconds);
// The same in 100-ns units.
bool ParseTime(const std::string& text, int64_t* time);
// A whole number from low to high, in decimal digits only.
bool ParseNumber(const std::string& text, int low, int high, int* value);
