// Every allocation of the test process through operator new is counted, so that a test can bound
// the memory an operation takes by the allocator's own figures rather than by the process size.
#pragma once

#include <cstddef>

namespace vexa::test {

// Bytes allocated and not yet freed.
size_t LiveBytes();
// The most bytes live at once since the last ResetPeak (or the start of the process).
size_t PeakBytes();
// Starts a new peak from what is live now.
void ResetPeak();

}  // namespace vexa::test
