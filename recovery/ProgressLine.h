// A single progress line (replays done of total, rate, time left) on a terminal, for runs whose
// lines do not show the progress themselves (a quiet run; a recovery run, whose lines wait for
// the commit of their batch): redrawn at most ten times a second, kept below the log lines,
// removed when the run ends. Never shown when standard output is not a terminal.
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
