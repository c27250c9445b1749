// The progress bar `play` and `decode` draw on standard error while the graph runs, when that
// is a terminal.
#pragma once

#include <cstdint>
#include <vector>

#include "splitter_graph.h"

// Draws the bar for the furthest time any pin has reached. Sample times count from the start
// of the segment, which is the start position. The last frame starts before the end, so the
// end is reached once every pin has passed end of stream.
class ProgressBar {
 public:
  ProgressBar(std::vector<OutputPinInfo>& pins, int64_t start, int64_t end)
      : pins(pins), start(start), end(end) {}

  void Draw();
  // Wipes the bar from its line (when the play failed).
  void Clear();
  // The last state stays on its own line.
  void Finish();

 private:
  std::vector<OutputPinInfo>& pins;
  int64_t start;
  int64_t end;
  bool drawn = false;
};

// Whether standard error is a terminal, where the bar is drawn.
bool ShowProgress();
