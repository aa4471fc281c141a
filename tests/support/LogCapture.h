// Captures the logger's lines for the lifetime of the object, so a test can say "exactly one
// Error line containing ...". Console output is silenced meanwhile; the level is set to Debug and
// restored afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shared/Logger.h"

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  struct Line {
    LogSeverity severity;
    std::string message;
  };
  const std::vector<Line>& Lines() const { return lines; }
  // Lines of a severity whose message contains text.
  int Count(LogSeverity severity, const std::string& text = "") const;
  int CountAll(const std::string& text) const;
  bool Contains(const std::string& text) const { return CountAll(text) > 0; }
  void Clear() { lines.clear(); }
  // All lines, one per row, for failure messages.
  std::string Dump() const;

 private:
  std::vector<Line> lines;
  LogSeverity previousLevel;
};
