// GetModuleFileNameW for Linux: the loaded object whose segments hold the address, found with
// dl_iterate_phdr; the main program has no name there and is read from /proc/self/exe.
#include "platform/module_path.h"

#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/com.h"
#include "platform/sync.h"

namespace {

// Turns an address or a null handle into a file path and copies it out as UTF-16.
// GetModuleFileNameW puts the address into a Search and hands it to dl_iterate_phdr, whose
// callback VisitObject records the name of the object that covers it. An empty name leads to
// ExecutablePath, just as a null handle does. Success also sets the last error, so a stale code
// does not outlive the call.
struct Search {
  uintptr_t address = 0;
  bool found = false;
  std::string name;
};

int VisitObject(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* search = static_cast<Search*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + header.p_vaddr;
    // The first test keeps the subtraction from going below zero, and comparing a difference
    // avoids an end address that could wrap.
    if (search->address >= start && search->address - start < header.p_memsz) {
      search->found = true;
      search->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned count.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  if (hModule == nullptr) {
    path = ExecutablePath();
  } else {
    Search search;
    search.address = reinterpret_cast<uintptr_t>(hModule);
    dl_iterate_phdr(VisitObject, &search);
    if (!search.found) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    if (search.name.empty()) {
      path = ExecutablePath();
    } else {
      char resolved[PATH_MAX];
      path = realpath(search.name.c_str(), resolved) != nullptr ? std::string(resolved) : search.name;
    }
  }
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = vexa::Utf8ToUtf16(path);
  if (wide.size() + 1 > nSize) {
    // With nSize 4 the path /a/bc is cut to /a/ and the terminator goes to index 3.
    for (DWORD i = 0; i + 1 < nSize; ++i) lpFilename[i] = static_cast<WCHAR>(wide[i]);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  for (size_t i = 0; i < wide.size(); ++i) lpFilename[i] = static_cast<WCHAR>(wide[i]);
  lpFilename[wide.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}
