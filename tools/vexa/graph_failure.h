// A failure as the commands report it.
#pragma once

#include <string>

#include "platform/win32.h"

// What went wrong, in the words of an error line: "cannot open the file", and the result.
struct GraphFailure {
  std::string what;
  HRESULT hr = S_OK;
  std::string detail;  // the system's own words where there are any ("No such file or directory")
};
