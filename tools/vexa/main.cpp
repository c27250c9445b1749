// vexa: the command line of the Matroska splitter. `vexa --help` lists the commands,
// `vexa COMMAND --help` explains one.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "command.h"
#include "platform/trace.h"

extern const Command kDecodeCommand;
extern const Command kFramesCommand;
extern const Command kInfoCommand;
extern const Command kSamplesCommand;
extern const Command kPlayCommand;
extern const Command kRegisterCommand;
extern const Command kUnregisterCommand;
extern const Command kInstallCommand;
extern const Command kUninstallCommand;

namespace {

// The overview lists the commands in this order.
const Command* const kCommands[] = {
    &kInfoCommand,       &kSamplesCommand, &kPlayCommand,      &kDecodeCommand, &kRegisterCommand,
    &kUnregisterCommand, &kInstallCommand, &kUninstallCommand, &kEbmlCommand,   &kFramesCommand,
};

// The match is exact and case-sensitive; nullptr means no such command, and the callers report it.
const Command* FindCommand(const std::string& name) {
  for (const Command* command : kCommands) {
    if (name == command->name) return command;
  }
  return nullptr;
}

void PrintOverview(FILE* out) {
  std::fprintf(out,
               "usage: vexa COMMAND [ARGS...]\n"
               "       vexa --trace COMMAND [ARGS...]\n"
               "       vexa COMMAND --help\n"
               "       vexa --version\n"
               "\n"
               "--trace prints the splitter's trace lines (entry points, state changes,\n"
               "connections with their media types, seeks, refusals with their reason) on\n"
               "standard error, as VEXA_TRACE=1 in the environment does.\n"
               "\n"
               "Commands:\n");
  for (const Command* command : kCommands) std::fprintf(out, "  %-10s %s\n", command->name, command->summary);
}

void PrintUsage(const Command& command) {
  // No newline follows the usage text, so each command's text has to bring its own.
  std::printf("vexa %s: %s\n\n%s", command.name, command.summary, command.usage);
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

int Run(int argc, char** argv) {
  // Recognized only as the first argument; after the command name it is passed on to the command
  // like any other.
  if (argc >= 2 && std::strcmp(argv[1], "--trace") == 0) {
    // The module reads the switch when it is loaded; this program's own graph reads it now.
    setenv("VEXA_TRACE", "1", 1);
    vexa::SetTracing(true);
    // Drops the switch by moving the program name one place up: "vexa --trace info a.mkv" becomes
    // "vexa info a.mkv", and the code below needs no special case.
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 2) {
    // A missing command is a usage error and goes to standard error; help that was asked for goes
    // to standard output with kExitOk.
    PrintOverview(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (IsHelp(name)) {
    PrintOverview(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("vexa %s\n", VEXA_VERSION);
    return kExitOk;
  }
  // Tested before the table lookup, so an entry named "help" in kCommands could not be reached.
  if (name == "help") {
    if (argc == 2) {
      PrintOverview(stdout);
      return kExitOk;
    }
    const Command* command = FindCommand(argv[2]);
    if (command == nullptr) {
      std::fprintf(stderr, "vexa: unknown command '%s' (see 'vexa --help')\n", argv[2]);
      return kExitUsage;
    }
    PrintUsage(*command);
    return kExitOk;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "vexa: unknown command '%s' (see 'vexa --help')\n", name.c_str());
    return kExitUsage;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // Help wins over all other arguments, wherever it stands, until "--". After that a file named
  // "-h" can be given; the "--" itself stays in args for the command to handle.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (IsHelp(arg)) {
      PrintUsage(*command);
      return kExitOk;
    }
  }
  return command->run(args);
}

}  // namespace

// Returns the exit code, so that a command can report a bad argument and leave in one statement.
int UsageError(const Command& command, const std::string& message) {
  std::fprintf(stderr, "vexa %s: %s\nTry 'vexa %s --help'.\n", command.name, message.c_str(), command.name);
  return kExitUsage;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vexa: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vexa: %s\n", e.what());
  }
  // Reached only after one of the handlers has printed its message.
  return kExitBadInput;
}
