// `vexa register`, `unregister`, `install`, `uninstall`: the splitter module's registration
// exports, run as regsvr32 runs them, against the registry kept in a file, showing what each
// call changed. The four commands differ only in the export they call, so they share this file.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "format_fields.h"
#include "json_writer.h"
#include "names.h"
#include "options.h"
#include "platform/registry.h"
#include "splitter_graph.h"

namespace {

// The part of the four commands' help that they share.
#define VEXA_REGISTRY_HELP                                                                 \
  "\n"                                                                                     \
  "The registry is the emulated one of this system, kept in the text file given by\n"     \
  "--registry or, without it, by the environment variable VEXA_REGISTRY. A file\n"        \
  "that does not exist yet is created as a fresh system's registry (with\n"               \
  "HKEY_CLASSES_ROOT\\Media Type\\Extensions). Each change is printed: '+' for an\n"      \
  "added key or value, '-' for a removed one, '~' for a value whose data changed.\n"      \
  "\n"                                                                                     \
  "  --registry FILE  the registry file\n"                                                 \
  "  --json           one JSON object: {\"registry\", \"function\", \"result\",\n"        \
  "                   \"changes\": [{\"change\": \"added\"|\"removed\"|\"changed\",\n"    \
  "                   \"key\", \"value\", \"type\", \"data\"}]}; \"value\" is null for a\n" \
  "                   key itself, \"\" for a default value\n"                              \
  "\n"                                                                                     \
  "Exit status: 0 when the function succeeded, 1 for bad arguments, 2 when the\n"         \
  "registry file cannot be read or written, the module cannot be loaded or the\n"         \
  "function fails (the error line gives the HRESULT).\n"

// VEXA_REGISTRY_HELP is a macro and not a constant because the compiler joins adjacent string
// literals but not variables. The four usage texts rely on that to end in the same shared help.
const char kRegisterUsage[] =
    "usage: vexa register [--registry FILE] [--json]\n"
    "\n"
    "Runs the splitter module's DllRegisterServer: the COM class with its\n"
    "InprocServer32 and the DirectShow filter with its pins and media types.\n" VEXA_REGISTRY_HELP;
const char kUnregisterUsage[] =
    "usage: vexa unregister [--registry FILE] [--json]\n"
    "\n"
    "Runs the splitter module's DllUnregisterServer: removes the filter and the COM\n"
    "class.\n" VEXA_REGISTRY_HELP;
const char kInstallUsage[] =
    "usage: vexa install [--registry FILE] [--json]\n"
    "\n"
    "Runs the splitter module's DllInstall(TRUE): the \".mkv\" and \".webm\" extensions\n"
    "and the EBML check bytes, which make the system's file source hand those files\n"
    "to the splitter; a value of another filter that it replaces is noted under the\n"
    "splitter's class key.\n" VEXA_REGISTRY_HELP;
const char kUninstallUsage[] =
    "usage: vexa uninstall [--registry FILE] [--json]\n"
    "\n"
    "Runs the splitter module's DllInstall(FALSE): removes the extensions and the\n"
    "check bytes that are still the splitter's and gives back the values install\n"
    "replaced.\n" VEXA_REGISTRY_HELP;

enum class Export { Register, Unregister, Install, Uninstall };

// Declared ahead of the command objects because the two refer to each other: an object holds the
// address of its Run function, and that function hands the object to RunExport for option parsing
// and error lines.
int RunRegister(const std::vector<std::string>& args);
int RunUnregister(const std::vector<std::string>& args);
int RunInstall(const std::vector<std::string>& args);
int RunUninstall(const std::vector<std::string>& args);

}  // namespace

// Listed in main.cpp's command table.
extern const Command kRegisterCommand;
extern const Command kUnregisterCommand;
extern const Command kInstallCommand;
extern const Command kUninstallCommand;
// A const object at namespace scope has internal linkage unless an earlier declaration says
// extern. The definitions here depend on the extern lines above them; without those, another
// source file could not link to the objects. The Run functions keep internal linkage and are
// reached through the stored pointers.
const Command kRegisterCommand = {"register",
                                  "register the splitter's COM class and filter (DllRegisterServer)",
                                  kRegisterUsage, &RunRegister};
const Command kUnregisterCommand = {"unregister", "remove the splitter's registration (DllUnregisterServer)",
                                    kUnregisterUsage, &RunUnregister};
const Command kInstallCommand = {"install", "register the .mkv/.webm file types (DllInstall)", kInstallUsage,
                                 &RunInstall};
const Command kUninstallCommand = {"uninstall", "remove the file types (DllInstall uninstall)",
                                   kUninstallUsage, &RunUninstall};

namespace {

// The module hands its exports out as void*, so the compiler cannot check a call. These two types
// must match the exported functions in parameters, result and calling convention, or the call is
// undefined behaviour.
typedef HRESULT(STDAPICALLTYPE* RegisterFunction)();
typedef HRESULT(STDAPICALLTYPE* InstallFunction)(BOOL install, LPCWSTR commandLine);

// The registry's contents at one moment, held apart from the registry so that the state before the
// export ran is still there after the file has been loaded again. Diff compares two of these and
// returns pointers into them.
struct Snapshot {
  // Keys have a set of their own because a key without values would leave no trace in the map
  // below, and creating or removing such a key is a change to report.
  std::set<std::string> keys;
  // key, value name -> the value
  std::map<std::pair<std::string, std::string>, vexa::registry::Value> values;
};

Snapshot Take() {
  Snapshot snapshot;
  for (std::string& key : vexa::registry::ListKeys()) snapshot.keys.insert(std::move(key));
  // make_pair copies the key and the name into the map's index, and the value is moved only inside
  // emplace. The stored Value therefore still carries its own key and name.
  for (vexa::registry::Value& value : vexa::registry::ListValues())
    snapshot.values.emplace(std::make_pair(value.key, value.name), std::move(value));
  return snapshot;
}

// A type outside the switch keeps its number in the output, so type 8 prints as "type 8" and a
// registry that holds it can still be listed.
std::string TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "type " + std::to_string(type);
  }
}

// Strings print as text and a four-byte REG_DWORD as a number, so 1 becomes 0x00000001. The rest,
// including REG_QWORD, REG_MULTI_SZ and a REG_DWORD of another length, falls through to a hex
// string of the stored bytes, so that data of an unexpected size is shown whole and not misread as
// a number.
std::string DataText(const vexa::registry::Value& value) {
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) return value.Text();
  if (value.type == REG_DWORD && value.data.size() == 4) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value.Dword()));
    return text;
  }
  return HexString(value.data.data(), value.data.size());
}

// One line of the report. For a key itself isValue is false and value is null, so a reader must
// test isValue before following the pointer. The flag is also what tells a key from its default
// value, whose name is empty.
struct Change {
  char sign;  // '+', '-', '~'
  std::string key;
  bool isValue = false;
  std::string name;
  // Points into the map of the before or after snapshot. Both must outlive the list of changes and
  // stay unmodified while it is in use.
  const vexa::registry::Value* value = nullptr;  // the value now, or the removed one
};

// Compares in four passes: removed keys, removed values, added keys, then added or changed values.
// A removed value points into before, the others into after, so a '~' entry shows the new data and
// not the old. Removing a key with two values gives three entries, one for the key and two for the
// values.
std::vector<Change> Diff(const Snapshot& before, const Snapshot& after) {
  std::vector<Change> changes;
  for (const std::string& key : before.keys) {
    if (after.keys.count(key) == 0) changes.push_back({'-', key, false, {}, nullptr});
  }
  for (const auto& [id, value] : before.values) {
    if (after.values.count(id) == 0) changes.push_back({'-', id.first, true, id.second, &value});
  }
  for (const std::string& key : after.keys) {
    if (before.keys.count(key) == 0) changes.push_back({'+', key, false, {}, nullptr});
  }
  for (const auto& [id, value] : after.values) {
    auto old = before.values.find(id);
    // A value is changed when its type or its bytes differ. One that was written again with the
    // same content gives no entry, so repeating a call that rewrites equal data reports nothing
    // for it.
    if (old == before.values.end()) {
      changes.push_back({'+', id.first, true, id.second, &value});
    } else if (old->second.type != value.type || old->second.data != value.data) {
      changes.push_back({'~', id.first, true, id.second, &value});
    }
  }
  // In the registry's order: each key, then its values.
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    // false sorts before true, so a key's own entry precedes those of its values. The sort is
    // stable, which leaves the values of one key in the order of the passes above: a removed "b"
    // comes before an added "a".
    if (a.key != b.key) return a.key < b.key;
    return a.isValue < b.isValue;
  });
  return changes;
}

// True when something is at path; *error then tells whether it is a regular file (0) or not
// (EISDIR), and otherwise why nothing could be found there.
bool FileExists(const std::string& path, int* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    *error = S_ISREG(info.st_mode) ? 0 : EISDIR;
    // A directory or device counts as found, with EISDIR in *error. The caller then refuses it and
    // does not go on to create a registry under that name.
    return true;
  }
  *error = errno;
  return false;
}

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  // Inserting an empty buffer sets the fail bit of content, not of file. An empty file is
  // therefore read as an empty text and not as an error, and it is left to LoadFromText to judge
  // it.
  content << file.rdbuf();
  if (file.bad()) return false;
  *text = content.str();
  return true;
}

// Prints one line with the command, the registry file, what went wrong and the HRESULT, with any
// detail in parentheses. It returns the exit status so that a caller can leave with "return
// Fail(...)".
int Fail(const Command& command, const std::string& registry, const std::string& what, HRESULT hr,
         const std::string& detail = {}) {
  std::string line =
      "vexa " + std::string(command.name) + ": " + registry + ": " + what + ": " + DescribeHresult(hr);
  if (!detail.empty()) line += " (" + detail + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  return kExitBadInput;
}

// Does the work of all four commands: settles which file is the registry, takes a snapshot of it,
// calls the module's export, reads the file again and prints the difference. An HRESULT that
// reports failure does not cut this short; the changes are printed first, since a function can
// fail after it has already written something.
int RunExport(const Command& command, Export which, const std::vector<std::string>& args) {
  std::string registry;
  bool json = false;
  OptionParser parser(command);
  parser.Flag("--json", &json);
  parser.Value("--registry", "a file", [&registry](const std::string& text) {
    registry = text;
    return !text.empty();
  });
  if (const int status = parser.Parse(args); status != kExitOk) return status;
  // An empty string stands for "option not given", so --registry takes precedence and the
  // environment is consulted only without it. A variable that is set but empty counts as unset.
  if (registry.empty()) {
    const char* fromEnvironment = std::getenv("VEXA_REGISTRY");
    if (fromEnvironment == nullptr || fromEnvironment[0] == '\0')
      return UsageError(command, "no registry file: give --registry FILE or set VEXA_REGISTRY");
    // The name is copied into a string before setenv below, because setenv may invalidate the
    // pointer that getenv returned.
    registry = fromEnvironment;
  }
  // The module's registry and this program's both keep themselves in this file.
  setenv("VEXA_REGISTRY", registry.c_str(), 1);

  int error = 0;
  // Stays empty when the file does not exist yet. The keys created for a fresh system are then
  // reported as added, along with what the export itself writes.
  Snapshot before;
  bool created = false;
  if (FileExists(registry, &error)) {
    // The file is there from here on, so a nonzero error can only be EISDIR.
    if (error != 0)
      return Fail(command, registry, "cannot read the registry file", HRESULT_FROM_WIN32(ERROR_CANTREAD),
                  "not a regular file");
    std::string text;
    if (!ReadText(registry, &text))
      return Fail(command, registry, "cannot read the registry file", HRESULT_FROM_WIN32(ERROR_CANTREAD));
    if (!vexa::registry::LoadFromText(text))
      return Fail(command, registry, "not a registry file", HRESULT_FROM_WIN32(ERROR_BADDB));
    before = Take();
  } else if (error == ENOENT) {
    // A fresh system has the parent keys that file-type registration goes under.
    vexa::registry::Clear();
    HKEY key = nullptr;
    // Creating the key through the registry API makes the parent Media Type along with Extensions.
    // The handle is not needed afterwards and is closed at once.
    const LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, OLESTR("Media Type\\Extensions"), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
      return Fail(command, registry, "cannot create the registry file", HRESULT_FROM_WIN32(status));
    RegCloseKey(key);
    created = true;
  } else {
    // Reached when stat failed for a reason other than a missing file, such as a directory that
    // may not be searched. Treating that as a new registry could hide one that exists.
    return Fail(command, registry, "cannot read the registry file", HRESULT_FROM_WIN32(ERROR_CANTREAD),
                std::strerror(error));
  }

  // Declared at function scope so that the module stays referenced while its function pointer is
  // in use.
  std::shared_ptr<ComModule> module;
  GraphFailure failure;
  if (!LoadSplitterModule(&module, &failure))
    return Fail(command, registry, failure.what, failure.hr, failure.detail);
  // Install and Uninstall share DllInstall and differ in the BOOL passed to it, so this name alone
  // does not tell them apart; call below does.
  const char* exportName = which == Export::Register     ? "DllRegisterServer"
                           : which == Export::Unregister ? "DllUnregisterServer"
                                                         : "DllInstall";
  void* function = module->Export(exportName);
  if (function == nullptr)
    return Fail(command, registry, module->Path() + " exports no " + exportName,
                HRESULT_FROM_WIN32(kErrorProcNotFound));
  HRESULT hr;
  if (which == Export::Register || which == Export::Unregister) {
    hr = reinterpret_cast<RegisterFunction>(function)();
  } else {
    hr = reinterpret_cast<InstallFunction>(function)(which == Export::Install ? TRUE : FALSE, OLESTR(""));
  }

  // The export worked on the module's registry, so this program's copy is out of date until the
  // file is loaded again. Taking the second snapshot without this step would compare the old state
  // with itself.
  std::string text;
  if (!ReadText(registry, &text) || !vexa::registry::LoadFromText(text))
    return Fail(command, registry, "cannot read the registry file back", HRESULT_FROM_WIN32(ERROR_CANTREAD));
  const Snapshot after = Take();
  const std::vector<Change> changes = Diff(before, after);
  const std::string call = which == Export::Install     ? "DllInstall(TRUE)"
                           : which == Export::Uninstall ? "DllInstall(FALSE)"
                                                        : exportName;

  if (json) {
    JsonWriter out;
    out.BeginObject();
    out.Key("registry").String(registry);
    out.Key("function").String(call);
    out.Key("result").String(DescribeHresult(hr));
    out.Key("changes").BeginArray();
    for (const Change& change : changes) {
      out.BeginObject();
      out.Key("change").String(change.sign == '+' ? "added" : change.sign == '-' ? "removed" : "changed");
      out.Key("key").String(change.key);
      // The writer expects a value after each Key, so a change to a key itself writes null for
      // value, type and data. An empty string in "value" is the default value, which is a
      // different thing.
      out.Key("value");
      change.isValue ? out.String(change.name) : out.Null();
      out.Key("type");
      change.isValue ? out.String(TypeName(change.value->type)) : out.Null();
      out.Key("data");
      change.isValue ? out.String(DataText(*change.value)) : out.Null();
      out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    std::printf("%s\n", out.Text().c_str());
  } else {
    std::printf("registry: %s%s\n", registry.c_str(), created ? " (new)" : "");
    std::printf("%s: %s\n", call.c_str(), DescribeHresult(hr).c_str());
    for (const Change& change : changes) {
      if (!change.isValue) {
        std::printf("%c %s\n", change.sign, change.key.c_str());
      } else {
        std::printf("%c %s\\%s = %s %s\n", change.sign, change.key.c_str(),
                    change.name.empty() ? "(default)" : change.name.c_str(),
                    TypeName(change.value->type).c_str(), DataText(*change.value).c_str());
      }
    }
    std::printf("%zu changes\n", changes.size());
  }
  // Standard output is flushed before the error line is written, so the changes come first when
  // both streams go to the same place.
  std::fflush(stdout);
  // FAILED tests for a negative HRESULT. A success code other than S_OK, such as S_FALSE,
  // therefore still ends with kExitOk.
  if (FAILED(hr)) return Fail(command, registry, call + " failed", hr);
  return kExitOk;
}

int RunRegister(const std::vector<std::string>& args) {
  return RunExport(kRegisterCommand, Export::Register, args);
}
int RunUnregister(const std::vector<std::string>& args) {
  return RunExport(kUnregisterCommand, Export::Unregister, args);
}
int RunInstall(const std::vector<std::string>& args) {
  return RunExport(kInstallCommand, Export::Install, args);
}
int RunUninstall(const std::vector<std::string>& args) {
  return RunExport(kUninstallCommand, Export::Uninstall, args);
}

}  // namespace
