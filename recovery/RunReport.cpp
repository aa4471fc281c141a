/*
 * Counts what became of each replay, tallies scores by chart, writes the optional CSV lines and
 * logs the final summary. Results enter through Add and AddUncommitted: while nothing is held Add
 * records at once, but from the first uncommitted score on, results queue until EndBatch settles
 * them in arrival order. With a CSV open whole results are queued, otherwise compact ones that
 * share their chart's strings. Both ways end in Count, whose counters and tallies LogSummary
 * reads, so the last batch must be ended before the summary.
 */
#include "recovery/RunReport.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {
// Indexed by the number of a ReplayOutcome, so the words must stand in the enum's order. The
// assertion below compares only how many there are: two swapped words would still build.
const char* const kOutcomeNames[] = {
    "stored",
    "would-store",
    "already-stored",
    "too-large",
    "no-chart",
    "replay-unreadable",
    "replay-damaged",
    "chart-unreadable",
    "chart-unparsable",
    "chart-unscorable",
    "chart-changed",
    "not-stored",
    // An ignored insert is not stored, whatever the cause: one word for the CSV's readers.
    "not-stored",
};
static_assert(sizeof(kOutcomeNames) / sizeof(kOutcomeNames[0]) ==
              static_cast<int>(ReplayOutcome::Count));
// The advice for replays without a chart, spelled out for this game folder: the command that gives
// the tool the songs folder beside maps.db (or a placeholder when there is none), typed in a
// console opened in the game folder when the executable lies there, and how to open one.
std::string SongsAdvice() {
  const bool windows = PathUtil::Separator == '\\';
  const std::string gameFolder = PathUtil::BaseFolder();
  const std::string songsFolder = PathUtil::MakeAbsolute("songs");
  const std::string songs =
      Platform::IsFolder(songsFolder) ? "\"" + songsFolder + "\"" : "\"<your songs folder>\"";
  const std::string gameIdentity = Platform::FolderIdentity(gameFolder);
  // Without the test for empty, two folders that both lack an identity would compare equal and the
  // player would get the short command.
  const bool besideGame = !gameIdentity.empty() &&
                          gameIdentity == Platform::FolderIdentity(PathUtil::ExecutableFolder());
  std::string command;
  if (besideGame) {
    // Outside Windows a shell does not look for programs in the current folder, hence the "./".
    command = (windows ? "" : "./") + PathUtil::ExecutableName() + " --songs " + songs;
  } else {
    command =
        "\"" + PathUtil::ExecutablePath() + "\" --game-dir \"" + gameFolder + "\" --songs " + songs;
  }
  const std::string console =
      windows ? "open the folder in Explorer, type cmd in its address bar and press Enter"
              : "open a terminal there";
  return "Some replays name a chart that maps.db does not know (a maps.db from an older game "
         "has no charts indexed after its upgrade). Start the game once so that it indexes your "
         "songs, then run this tool again; or give it your songs folder: in a console in " +
         gameFolder + " (" + console + "), type: " + command;
}

// The charts named one by one at the end of a run; the rest are counted.
constexpr std::size_t kChartsListed = 10;

// A row's timestamp as local date and time, as a spreadsheet reads it; empty when there is none.
std::string LocalDateTime(std::int64_t unixSeconds) {
  std::tm local{};
  char text[64] = {0};
  if (unixSeconds <= 0 || !Platform::LocalTime(static_cast<std::time_t>(unixSeconds), &local))
    return std::string();
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The heap a string takes beyond its own object (none while it fits in it).
std::size_t HeapBytes(const std::string& text) {
  // An empty string's capacity is what fits inside the object, so a larger one means a heap block,
  // plus one byte for the terminator. Where 15 characters fit in place, a capacity of 30 counts as
  // 31 bytes and one of 15 as none.
  static const std::size_t inPlace = std::string().capacity();
  return text.capacity() > inPlace ? text.capacity() + 1 : 0;
}

// Names each string of ReplayResult: one added there must be added here too, or HeldBytes comes
// out too low.
std::size_t HeapBytes(const ReplayResult& result) {
  return HeapBytes(result.replay) + HeapBytes(result.chartHash) + HeapBytes(result.reason) +
         HeapBytes(result.title) + HeapBytes(result.artist) + HeapBytes(result.difficulty);
}

}  // namespace

// Takes real outcomes only: Count has no word and would read past the table.
const char* OutcomeName(ReplayOutcome outcome) { return kOutcomeNames[static_cast<int>(outcome)]; }

bool RunReport::OpenCsv(const std::string& path, std::string* problem) {
  return csv.Open(path, CsvHeader, problem);
}

// Results still held have not reached the CSV, so EndBatch has to come first.
bool RunReport::FinishCsv() { return csv.Finish(); }

void RunReport::Add(const ReplayResult& result) {
  // Recording at once while others wait would put this line ahead of earlier replays in the CSV
  // and break the scan order.
  if (HeldCount() == 0) {
    Record(result);
  } else {
    Hold(result, false);
  }
}

void RunReport::AddUncommitted(const ReplayResult& result) { Hold(result, true); }

void RunReport::Hold(const ReplayResult& result, bool uncommitted) {
  if (csv.IsOpen()) {
    held.emplace_back(result, uncommitted);
    // Measured on the held copy, as the caller's strings may have more capacity left from earlier
    // replays.
    heldStringBytes += HeapBytes(held.back().first);
    return;
  }
  // Only the last chart is compared, so results of charts A, A, B, A make three entries. Results
  // that share an entry are counted under the title and difficulty of its first one.
  if (compactCharts.empty() || compactCharts.back().hash != result.chartHash) {
    CompactChart chart{result.chartHash, result.title, result.difficulty};
    // Taken before the move, which carries the heap blocks away, and added to the total only once
    // the chart is in the list.
    const std::size_t bytes =
        HeapBytes(chart.hash) + HeapBytes(chart.title) + HeapBytes(chart.difficulty);
    compactCharts.push_back(std::move(chart));
    heldStringBytes += bytes;
  }
  // The chart is kept as an index because a pointer would dangle when compactCharts grows.
  compactHeld.push_back({result.outcome, uncommitted, result.score, compactCharts.size() - 1});
}

int RunReport::EndBatch(bool committed, const std::string& reason) {
  int scores = 0;
  // Only flagged results take the transaction's outcome. Final ones that queued behind them keep
  // their own and are not part of the returned number.
  for (auto& [result, uncommitted] : held) {
    if (uncommitted) {
      ++scores;
      result.outcome = committed ? ReplayOutcome::Stored : ReplayOutcome::NotStored;
      if (!committed) result.reason = reason;
    }
    Record(result);
  }
  // These exist only when no CSV is open, so they go straight to Count and the reason is not
  // needed.
  for (const CompactResult& result : compactHeld) {
    ReplayOutcome outcome = result.outcome;
    if (result.uncommitted) {
      ++scores;
      outcome = committed ? ReplayOutcome::Stored : ReplayOutcome::NotStored;
    }
    const CompactChart& chart = compactCharts[result.chart];
    Count(outcome, chart.hash, chart.title, chart.difficulty, result.score);
  }
  // The compact results index compactCharts, so both are emptied together. Clearing keeps the
  // arrays' capacity, which HeldBytes goes on counting.
  held.clear();
  compactHeld.clear();
  compactCharts.clear();
  heldStringBytes = 0;
  return scores;
}

// A result is either held or counted, never both, so the sum has no duplicates.
int RunReport::Reported() const {
  int reported = HeldCount();
  for (int count : counts) reported += count;
  return reported;
}

void RunReport::Count(ReplayOutcome outcome, const std::string& chartHash, const std::string& title,
                      const std::string& difficulty, std::int32_t score) {
  ++counts[static_cast<int>(outcome)];
  if (outcome != ReplayOutcome::Stored && outcome != ReplayOutcome::WouldStore) return;
  // The map is searched only when the chart changes; SIZE_MAX means that no tally has been chosen
  // yet.
  if (lastTally == SIZE_MAX || chartHash != lastTallyHash) {
    lastTally = SIZE_MAX;  // until both are set, should either run out of memory
    // A new hash is given the index that the push_back below fills: with two tallies present, the
    // third chart gets 2. A known hash keeps its tally, along with the title and difficulty of its
    // first score.
    const auto [found, isNew] = tallyOfHash.try_emplace(chartHash, tallies.size());
    if (isNew) tallies.push_back({title, difficulty, 0, score});
    lastTallyHash = chartHash;
    lastTally = found->second;
  }
  ChartTally& tally = tallies[lastTally];
  ++tally.count;
  tally.best = std::max(tally.best, score);
}

void RunReport::Record(const ReplayResult& result) {
  Count(result.outcome, result.chartHash, result.title, result.difficulty, result.score);
  if (!csv.IsOpen()) return;
  // The fields follow the columns of CsvHeader, so a change to one needs the same change in the
  // other.
  std::string line = CsvField(result.replay) + "," + CsvField(result.chartHash) + "," +
                     OutcomeName(result.outcome) + ",";
  if (result.scored) {
    line += std::to_string(result.score) + "," + std::to_string(result.crit) + "," +
            std::to_string(result.near) + "," + std::to_string(result.miss);
  } else {
    // Three commas make four empty fields, which keeps reason and the later columns in place;
    // zeros would look like a real score.
    line += ",,,";
  }
  line += "," + CsvField(result.reason) + "," + CsvField(result.title) + "," +
          CsvField(result.artist) + "," + CsvField(result.difficulty) + "," +
          LocalDateTime(result.timestamp) + "\n";
  csv.Write(line);
}

bool RunReport::NoteWarning(ReplayOutcome outcome, const std::string& file) {
  // The kind is the outcome's number, which lets LogSummary label the groups with kOutcomeNames.
  return warnings.Note(static_cast<int>(outcome), file);
}

void RunReport::LogSummary(const SummaryOptions& summary) const {
  const bool dryRun = summary.dryRun;
  auto line = [this](ReplayOutcome outcome, FormatText<int> text) {
    const int count = Count(outcome);
    if (count > 0) Logf(text, LogSeverity::Normal, count);
  };
  // Adds several outcomes into one line: two unreadable replays and one damaged print as 3.
  auto group = [this](std::initializer_list<ReplayOutcome> outcomes, FormatText<int> text) {
    int count = 0;
    for (ReplayOutcome outcome : outcomes) count += Count(outcome);
    if (count > 0) Logf(text, LogSeverity::Normal, count);
  };
  // This total is printed even when it is zero, unlike the lines after it.
  if (dryRun) {
    Logf("Would be stored: %d", LogSeverity::Normal, Count(ReplayOutcome::WouldStore));
  } else {
    Logf("Stored: %d", LogSeverity::Normal, Count(ReplayOutcome::Stored));
  }
  LogRecoveredCharts(dryRun);
  line(ReplayOutcome::AlreadyStored, "%d replays were already in the database");
  line(ReplayOutcome::TooLarge, "Rejected as too large: %d");
  line(ReplayOutcome::NoChart, "Without a chart: %d");
  group({ReplayOutcome::ReplayUnreadable, ReplayOutcome::ReplayDamaged},
        "Damaged or unreadable replay: %d");
  group({ReplayOutcome::ChartUnreadable, ReplayOutcome::ChartUnparsable,
         ReplayOutcome::ChartUnscorable},
        "Unreadable or unparsable chart: %d");
  line(ReplayOutcome::ChartChanged, "Chart file changed since the game indexed it: %d");
  if (Count(ReplayOutcome::NotStored) > 0)
    Logf("Not stored (%s): %d", LogSeverity::Normal, summary.stopCause,
         Count(ReplayOutcome::NotStored));
  line(ReplayOutcome::InsertIgnored, "Not stored (maps.db ignored the insert): %d");
  if (summary.quiet) warnings.LogGroups(kOutcomeNames, "files", summary.csv);
  if (Count(ReplayOutcome::NoChart) > 0) {
    if (summary.songsDir.empty()) {
      Log(SongsAdvice(), LogSeverity::Normal);
    } else {
      Logf(
          "Some replays name a chart found neither in maps.db nor under %s. Start the game once "
          "so that it indexes your songs, then run this tool again; or check that %s is the "
          "folder that holds those charts.",
          LogSeverity::Normal, summary.songsDir, summary.songsDir);
    }
  }
}

void RunReport::LogRecoveredCharts(bool dryRun) const {
  // The charts with the most scores first; among equals, the order they were met in.
  std::vector<const ChartTally*> order;
  // The pointers stay valid because nothing is added to tallies while this const method runs.
  for (const ChartTally& tally : tallies) order.push_back(&tally);
  std::stable_sort(order.begin(), order.end(),
                   [](const ChartTally* a, const ChartTally* b) { return a->count > b->count; });
  for (std::size_t i = 0; i < order.size() && i < kChartsListed; ++i) {
    const ChartTally& tally = *order[i];
    const std::string difficulty = tally.difficulty.empty() ? "" : " [" + tally.difficulty + "]";
    Logf("  %s%s: %d %s, best %d", LogSeverity::Normal, tally.title, difficulty, tally.count,
         std::string(tally.count == 1 ? "score" : "scores"), tally.best);
  }
  // With 13 charts, ten are named above and this line says 3 more.
  if (order.size() > kChartsListed)
    Logf("  and %d more charts%s", LogSeverity::Normal,
         static_cast<int>(order.size() - kChartsListed),
         std::string(dryRun ? "" : " (the log above names every score)"));
}
