/*
 * Counts warnings and keeps their earliest names in two vectors indexed by kind.
 */
#include "recovery/QuietWarnings.h"

#include "shared/Logger.h"

namespace {
// Names kept for each kind of warning.
constexpr std::size_t kNamesPerKind = 3;
}  // namespace

QuietWarnings::QuietWarnings(int kinds) : counts(kinds), firstNames(kinds) {}

// kind must be from 0 up to, not including, the constructor's kinds; neither index is checked.
bool QuietWarnings::Note(int kind, const std::string& name) {
  if (firstNames[kind].size() < kNamesPerKind) firstNames[kind].push_back(name);
  return ++counts[kind] == 1;
}

void QuietWarnings::LogGroups(const char* const* names, const std::string& namesAre,
                              bool csv) const {
  for (std::size_t kind = 0; kind < counts.size(); ++kind) {
    // A single warning was the one Note returned true for.
    if (counts[kind] <= 1) continue;
    std::string listed;
    // Five warnings about a to e list a, b, c beside the count 5.
    for (const std::string& name : firstNames[kind]) listed += (listed.empty() ? "" : ", ") + name;
    Logf("%s: %d warnings, only the first shown (--quiet); the first %s: %s%s", LogSeverity::Normal,
         std::string(names[kind]), counts[kind], namesAre, listed,
         std::string(csv ? "; the report lists every one" : "; --report FILE lists every one"));
  }
}
