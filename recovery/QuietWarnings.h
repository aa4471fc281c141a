// The per-replay (or per-row) warnings of a run, grouped by the kind of outcome they go with, for
// a quiet run that prints only the first warning of each kind: how many each kind had, and the
// first few names (replay files, rows) of each, for one line per kind in the summary, so that a
// run of any size fits a screen. Used from one thread.
#pragma once

#include <string>
#include <vector>

class QuietWarnings {
 public:
  explicit QuietWarnings(int kinds);

  // Counts a warning of kind about name, keeping the first few names of each kind. True for the
  // first of its kind: the one a quiet run prints.
  bool Note(int kind, const std::string& name);
  // Logs one Normal line per kind warned about more than once: "<names[kind]>: N warnings, only
  // the first shown (--quiet); the first <namesAre>: a, b, c", then where every one is listed
  // (the report when csv, else --report FILE).
  void LogGroups(const char* const* names, const std::string& namesAre, bool csv) const;

 private:
  std::vector<int> counts;
  std::vector<std::vector<std::string>> firstNames;
};
