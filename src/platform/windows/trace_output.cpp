/*
 * Sends each finished trace line to the Windows debugger output.
 */
#include "platform/trace.h"

namespace vexa {

void WriteTraceLine(const char* line) { OutputDebugStringA(line); }

}  // namespace vexa
