// What became of each replay of a run: counts by outcome for the report at the end, and
// optionally one CSV line per replay in a file the player asked for, in scan order (a
// CsvReportFile: the file named is either as it was or the whole report). A score in a
// transaction not yet committed is neither counted nor written until its batch ends, so that the
// CSV says "stored" only of rows that are in maps.db.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recovery/CsvReportFile.h"
#include "recovery/QuietWarnings.h"

enum class ReplayOutcome {
  Stored,
  WouldStore,     // a dry run would store it
  AlreadyStored,  // maps.db holds a score of this replay file
  TooLarge,       // score above 10,000,000
  NoChart,
  ReplayUnreadable,
  ReplayDamaged,
  ChartUnreadable,
  ChartUnparsable,
  ChartUnscorable,
  // The chart file is not the chart its hash names (it changed since the game indexed it).
  ChartChanged,
  NotStored,      // maps.db stopped taking scores before this one was committed
  InsertIgnored,  // maps.db carried out the insert without keeping a row (a trigger ignored it)
  Count
};

// The first line of every CSV report.
inline constexpr const char* CsvHeader =
    "replay,chart_hash,outcome,score,crit,near,miss,reason,title,artist,difficulty,played_at\n";

// The word the CSV report uses for an outcome.
const char* OutcomeName(ReplayOutcome outcome);

struct ReplayResult {
  std::string replay;
  std::string chartHash;
  ReplayOutcome outcome = ReplayOutcome::NoChart;
  std::int32_t score = 0;
  std::int32_t crit = 0;
  std::int32_t near = 0;
  std::int32_t miss = 0;
  bool scored = false;  // score, crit, near and miss hold the score recomputed from the replay
  std::string reason;   // for a replay that was not stored
  // The chart, once it is known: its maps.db record's title, artist and diff_name (a chart found
  // under --songs: its own title and artist, no difficulty).
  std::string title;
  std::string artist;
  std::string difficulty;
  std::int64_t timestamp = 0;  // the row's timestamp (seconds since 1970) once scored; 0: none

  // Makes this result what a new one is, its strings keeping their memory for the next replay.
  void Clear() {
    replay.clear();
    chartHash.clear();
    outcome = ReplayOutcome::NoChart;
    score = crit = near = miss = 0;
    scored = false;
    reason.clear();
    title.clear();
    artist.clear();
    difficulty.clear();
    timestamp = 0;
  }
};

class RunReport {
 public:
  // Starts the CSV report of path (its temporary, with the header line). False when it cannot be
  // created, with one sentence in *problem that names the file and the system's reason; nothing
  // is logged, so that the caller can refuse the command line before anything is touched.
  bool OpenCsv(const std::string& path, std::string* problem);
  // Completes the CSV report: writes what is buffered, flushes it to disk and renames it over its
  // file. True when there is no report or it is complete; false, with one Error naming the file
  // and the system's reason, when a write failed at any point (the file named is then as it
  // was). Adds nothing to the CSV afterwards.
  bool FinishCsv();
  // A final result. While a batch is held it waits behind the batch's scores.
  void Add(const ReplayResult& result);
  // A score inserted in the open transaction: held until EndBatch.
  void AddUncommitted(const ReplayResult& result);
  // The open transaction ended: its held scores become Stored when it was committed, NotStored
  // with reason when not; every held result is then counted and written in order. Returns the
  // number of scores that were held.
  int EndBatch(bool committed, const std::string& reason);
  int HeldCount() const { return static_cast<int>(held.size() + compactHeld.size()); }
  // What the held results take in memory, roughly (their strings' heap too).
  std::size_t HeldBytes() const {
    return held.capacity() * sizeof(held[0]) + compactHeld.capacity() * sizeof(compactHeld[0]) +
           compactCharts.capacity() * sizeof(compactCharts[0]) + heldStringBytes;
  }
  // Results added so far, held ones included.
  int Reported() const;

  int Count(ReplayOutcome outcome) const { return counts[static_cast<int>(outcome)]; }

  // A per-replay warning of the kind of outcome, about file: counted, and the first few files of
  // each kind kept for the summary. True for the first of its kind: a quiet run prints only
  // that one, and the summary groups the rest.
  bool NoteWarning(ReplayOutcome outcome, const std::string& file);

  struct SummaryOptions {
    bool dryRun = false;
    bool quiet = false;    // name the first few files of every group of warnings not printed
    std::string songsDir;  // given: the advice about missing charts does not suggest it again
    bool csv = false;      // a CSV report lists every replay
    // Why storing stopped, for the count of replays not stored (maps.db, the undo copy or the
    // machine: the error above says which).
    std::string stopCause = "storing stopped, see the error above";
  };
  // Logs the end-of-run report (one line per non-empty group, the charts that scores were
  // recovered for, and advice when charts were missing).
  void LogSummary(const SummaryOptions& summary) const;

 private:
  void Record(const ReplayResult& result);
  // Counts a result of outcome, and a score (stored or that a dry run would store) in its
  // chart's tally.
  void Count(ReplayOutcome outcome, const std::string& chartHash, const std::string& title,
             const std::string& difficulty, std::int32_t score);
  void Hold(const ReplayResult& result, bool uncommitted);
  void LogRecoveredCharts(bool dryRun) const;

  // The scores stored (or that a dry run would store) of one chart, for the end-of-run report.
  struct ChartTally {
    std::string title;
    std::string difficulty;
    int count = 0;
    std::int32_t best = 0;
  };
  std::vector<ChartTally> tallies;  // in the order the charts were first recorded
  std::map<std::string, std::size_t> tallyOfHash;
  // The tally of the last hash recorded: consecutive scores mostly share their chart.
  std::string lastTallyHash;
  std::size_t lastTally = SIZE_MAX;

  std::array<int, static_cast<int>(ReplayOutcome::Count)> counts{};
  // Per-replay warnings by kind: how many, and the first few files.
  QuietWarnings warnings{static_cast<int>(ReplayOutcome::Count)};
  // Results waiting for the open transaction; the flag marks its uncommitted scores. While a
  // CSV is written, whole (held); without one (the CSV is open from the start of the run to its
  // end, so a batch holds one kind only), only what counting them needs (compactHeld), so that a
  // batch of many results takes little memory, their charts kept once for each run of results
  // with one chart.
  std::vector<std::pair<ReplayResult, bool>> held;
  struct CompactResult {
    ReplayOutcome outcome;
    bool uncommitted;
    std::int32_t score;
    std::size_t chart;  // into compactCharts
  };
  struct CompactChart {
    std::string hash;
    std::string title;
    std::string difficulty;
  };
  std::vector<CompactResult> compactHeld;
  std::vector<CompactChart> compactCharts;
  std::size_t heldStringBytes = 0;  // the heap taken by the strings of the held results
  CsvReportFile csv;
};
