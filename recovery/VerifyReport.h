// What the verify run found for each stored score: counts by outcome for the report at the end,
// the first few rows that differ from their replays (both values), and optionally one CSV line
// per row checked in a file the player asked for, in the order the rows were read (a
// CsvReportFile: the file named is either as it was or the whole report). Memory does not grow
// with the number of rows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "database/ScoreRecord.h"
#include "recovery/CsvReportFile.h"
#include "recovery/QuietWarnings.h"

enum class VerifyOutcome {
  Agrees,         // the replay gives the stored score, crit, near and miss
  Differs,        // it gives another value of at least one of them, or one is not an integer
  ReplayMissing,  // no replay file where the row says, nor under this game folder's replays
  ReplayDamaged,
  ReplayUnreadable,
  NoChart,
  ChartUnreadable,
  ChartUnparsable,
  ChartUnscorable,
  ChartChanged,  // the chart file is not the chart its hash names (changed since it was indexed)
  Count
};

// The first line of every CSV report of a verify run.
inline constexpr const char* VerifyCsvHeader =
    "replay,chart_hash,outcome,stored_score,stored_crit,stored_near,stored_miss,"
    "recomputed_score,recomputed_crit,recomputed_near,recomputed_miss,reason\n";

// The word the CSV report uses for an outcome.
const char* VerifyOutcomeName(VerifyOutcome outcome);

struct ScoreValues {
  std::int32_t score = 0;
  std::int32_t crit = 0;
  std::int32_t near = 0;
  std::int32_t miss = 0;
  bool operator==(const ScoreValues&) const = default;
};

struct VerifyResult {
  std::string replay;  // as the row names it
  std::string chartHash;
  VerifyOutcome outcome = VerifyOutcome::NoChart;
  StoredScoreFields stored;  // as the row holds them
  ScoreValues recomputed;
  bool scored = false;  // recomputed holds the values recomputed from the replay
  std::string reason;   // why it differs or could not be checked
};

class VerifyReport {
 public:
  // As RunReport::OpenCsv, with the verify run's header.
  bool OpenCsv(const std::string& path, std::string* problem);
  // As RunReport::FinishCsv.
  bool FinishCsv() { return csv.Finish(); }
  void Add(const VerifyResult& result);
  // A row that names no replay file: counted apart, not checked and not in the CSV.
  void AddWithoutReplay() { ++withoutReplay; }
  // A per-row warning of the kind of outcome: counted, with the first few rows of each kind kept
  // for the summary. True for the first of its kind: a quiet run prints only that one.
  bool NoteWarning(VerifyOutcome outcome, const std::string& replay);

  int Count(VerifyOutcome outcome) const { return counts[static_cast<int>(outcome)]; }
  // Rows checked, whatever their outcome.
  int Checked() const;
  // Rows that could be neither confirmed nor found to differ.
  int Unchecked() const;
  struct SummaryOptions {
    bool quiet = false;    // name the first few rows of every group of warnings not printed
    std::string songsDir;  // given: the advice about missing charts does not suggest it again
    bool csv = false;      // a CSV report lists every row
  };
  // Logs the end-of-run report: one line per non-empty group, the first differing rows with
  // both values, and advice where it helps. The caller logs the last line.
  void LogSummary(const SummaryOptions& summary) const;

 private:
  std::array<int, static_cast<int>(VerifyOutcome::Count)> counts{};
  int withoutReplay = 0;
  QuietWarnings warnings{static_cast<int>(VerifyOutcome::Count)};
  std::vector<VerifyResult> firstDiffering;  // at most a few
  CsvReportFile csv;
};

// "score 9000000 (crit 900, near 10, miss 2)"
std::string DescribeScore(const ScoreValues& values);
// The same for stored counts as they are stored: "score 4299967296 (crit NULL, near 'x', miss 2)".
std::string DescribeStoredScore(const StoredScoreFields& stored);
