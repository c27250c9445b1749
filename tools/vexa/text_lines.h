// Text output that fits a terminal of 80 columns: a line too long is broken after a comma or a
// space, or cut where it has neither, and goes on indented below.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr size_t kTextColumns = 80;

// The line as lines of at most kTextColumns bytes, the later ones indented by indent spaces.
std::vector<std::string> WrapLine(const std::string& line, size_t indent);
// Prints the wrapped line on out.
void PrintWrapped(const std::string& line, size_t indent, FILE* out = stdout);
