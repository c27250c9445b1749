// Text from a file for the lines people read.
#pragma once

#include <string>

// In double quotes, with quotes, backslashes and control characters escaped.
std::string Quoted(const std::string& text);
