// A single progress line (replays done of total, rate, time left) on a terminal, for quiet runs:
// redrawn at most ten times a second, removed when the run ends. Never shown when standard
// output is not a terminal.
#pragma once

#include <cstdint>

class ProgressLine {
 public:
  ProgressLine(bool enabled, int total);
  ~ProgressLine() { Finish(); }
  void Update(int done);
  void Finish();

 private:
  bool enabled;
  int total;
  std::int64_t start;
  std::int64_t lastDraw = 0;
};
