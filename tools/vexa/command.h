// The `vexa` command table: each command is one row in main.cpp and one file of its own.
#pragma once

#include <string>
#include <vector>

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;     // bad arguments
inline constexpr int kExitBadInput = 2;  // a file that cannot be opened or read as it should

struct Command {
  const char* name;
  const char* summary;  // one line for `vexa --help`
  const char* usage;    // for `vexa NAME --help`: synopsis, arguments and options
  // The arguments after the command name; `--help` never reaches it.
  int (*run)(const std::vector<std::string>& args);
};

// Prints "vexa NAME: message" and a pointer to the command's help on stderr; returns kExitUsage.
int UsageError(const Command& command, const std::string& message);

extern const Command kEbmlCommand;
