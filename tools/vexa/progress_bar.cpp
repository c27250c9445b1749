/*
 * Draws a one-line text bar on standard error from the counters of the connected pins' renderers,
 * rewriting the same line on each Draw until Finish ends it or Clear wipes it.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int kBarWidth = 30;

}  // namespace

void ProgressBar::Draw() {
  int64_t reached = 0;
  bool allEnded = true;
  for (const OutputPinInfo& pin : pins) {
    if (!pin.Connected()) continue;
    const RenderCounts counts = pin.renderer->Counts();
    if (counts.haveTimes) reached = std::max(reached, counts.lastStart);
    allEnded = allEnded && counts.endOfStreams != 0;
  }
  // Also taken when no pin is connected, which shows a full bar.
  if (allEnded) reached = end - start;
  const double span = static_cast<double>(end - start);
  // An empty or negative span shows 0% instead of dividing by zero.
  const double fraction =
      allEnded ? 1.0 : span > 0 ? std::clamp(static_cast<double>(reached) / span, 0.0, 1.0) : 0.0;
  // Rounds down: a fraction of 0.55 fills 16 of 30 cells.
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::fprintf(stderr, "\r[%s%s] %3d%%  %s / %s s", std::string(filled, '#').c_str(),
               std::string(kBarWidth - filled, '.').c_str(), static_cast<int>(fraction * 100),
               Seconds(std::min(start + reached, end)).c_str(), Seconds(end).c_str());
  drawn = true;
}

void ProgressBar::Clear() {
  if (drawn) std::fprintf(stderr, "\r\033[K");
}

void ProgressBar::Finish() {
  Draw();
  std::fprintf(stderr, "\n");
}

bool ShowProgress() { return isatty(STDERR_FILENO) != 0; }
