/*
 * Writes trace text to stderr as given, adding no line break.
 */
#include <cstdio>

#include "platform/trace.h"

namespace vexa {

void WriteTraceLine(const char* line) { std::fputs(line, stderr); }

}  // namespace vexa
