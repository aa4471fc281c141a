#include "recovery/VerifyReport.h"

#include "shared/FormatString.h"
#include "shared/Logger.h"

namespace {

const char* const kOutcomeNames[] = {
    "agrees",   "differs",          "replay-missing",   "replay-damaged",   "replay-unreadable",
    "no-chart", "chart-unreadable", "chart-unparsable", "chart-unscorable", "chart-changed",
};
static_assert(sizeof(kOutcomeNames) / sizeof(kOutcomeNames[0]) ==
              static_cast<int>(VerifyOutcome::Count));

// The differing rows the report lists with both values; the log and the CSV have every one.
constexpr std::size_t kDifferingListed = 5;

std::string Values(const ScoreValues& values) {
  return std::to_string(values.score) + "," + std::to_string(values.crit) + "," +
         std::to_string(values.near) + "," + std::to_string(values.miss);
}

// A stored count for the CSV: its number, its text as stored, or an empty cell for NULL.
std::string StoredCell(const StoredField& field) {
  return field.isInteger ? std::to_string(field.value) : CsvQuoted(field.text);
}

std::string StoredValues(const StoredScoreFields& stored) {
  return StoredCell(stored.score) + "," + StoredCell(stored.crit) + "," + StoredCell(stored.near) +
         "," + StoredCell(stored.miss);
}

std::string DescribeStoredField(const StoredField& field) {
  if (field.isInteger) return std::to_string(field.value);
  return field.isNull ? std::string("NULL") : "'" + field.text + "'";
}

}  // namespace

const char* VerifyOutcomeName(VerifyOutcome outcome) {
  return kOutcomeNames[static_cast<int>(outcome)];
}

std::string DescribeScore(const ScoreValues& values) {
  return FormatString("score %d (crit %d, near %d, miss %d)", values.score, values.crit,
                      values.near, values.miss);
}

std::string DescribeStoredScore(const StoredScoreFields& stored) {
  return "score " + DescribeStoredField(stored.score) + " (crit " +
         DescribeStoredField(stored.crit) + ", near " + DescribeStoredField(stored.near) +
         ", miss " + DescribeStoredField(stored.miss) + ")";
}

bool VerifyReport::OpenCsv(const std::string& path, std::string* problem) {
  return csv.Open(path, VerifyCsvHeader, problem);
}

void VerifyReport::Add(const VerifyResult& result) {
  ++counts[static_cast<int>(result.outcome)];
  if (result.outcome == VerifyOutcome::Differs && firstDiffering.size() < kDifferingListed)
    firstDiffering.push_back(result);
  if (!csv.IsOpen()) return;
  csv.Write(CsvField(result.replay) + "," + CsvField(result.chartHash) + "," +
            VerifyOutcomeName(result.outcome) + "," + StoredValues(result.stored) + "," +
            (result.scored ? Values(result.recomputed) : std::string(",,,")) + "," +
            CsvField(result.reason) + "\n");
}

bool VerifyReport::NoteWarning(VerifyOutcome outcome, const std::string& replay) {
  return warnings.Note(static_cast<int>(outcome), replay);
}

int VerifyReport::Checked() const {
  int checked = 0;
  for (int count : counts) checked += count;
  return checked;
}

int VerifyReport::Unchecked() const {
  return Checked() - Count(VerifyOutcome::Agrees) - Count(VerifyOutcome::Differs);
}

void VerifyReport::LogSummary(const SummaryOptions& summary) const {
  auto group = [this](std::initializer_list<VerifyOutcome> outcomes, FormatText<int> text) {
    int count = 0;
    for (VerifyOutcome outcome : outcomes) count += Count(outcome);
    if (count > 0) Logf(text, LogSeverity::Normal, count);
  };
  Logf("Agree with their replays: %d", LogSeverity::Normal, Count(VerifyOutcome::Agrees));
  group({VerifyOutcome::Differs}, "Differ from their replays: %d");
  for (const VerifyResult& result : firstDiffering) {
    Logf("  %s: stored %s, recomputed %s", LogSeverity::Normal, result.replay,
         DescribeStoredScore(result.stored), DescribeScore(result.recomputed));
  }
  if (Count(VerifyOutcome::Differs) > static_cast<int>(firstDiffering.size())) {
    Logf("  and %d more (each is in the log above, and in the report of --report FILE)",
         LogSeverity::Normal,
         Count(VerifyOutcome::Differs) - static_cast<int>(firstDiffering.size()));
  }
  group({VerifyOutcome::ReplayMissing}, "Replay file missing: %d");
  group({VerifyOutcome::ReplayUnreadable, VerifyOutcome::ReplayDamaged},
        "Damaged or unreadable replay: %d");
  group({VerifyOutcome::NoChart}, "Without a chart: %d");
  group({VerifyOutcome::ChartUnreadable, VerifyOutcome::ChartUnparsable,
         VerifyOutcome::ChartUnscorable},
        "Unreadable or unparsable chart: %d");
  group({VerifyOutcome::ChartChanged}, "Chart file changed since the game indexed it: %d");
  if (withoutReplay > 0) {
    Logf("Not checked, since they name no replay file: %d", LogSeverity::Normal, withoutReplay);
  }
  if (summary.quiet) warnings.LogGroups(kOutcomeNames, "rows", summary.csv);
  if (Count(VerifyOutcome::Differs) > 0) {
    // A chart edited since the play is no cause: its file no longer has the row's hash, and the
    // row is chart-changed.
    Log("A stored score that differs from its replay was damaged or edited, or this tool scores "
        "it wrongly: if the first cannot be, please report it with the CSV of --report FILE and "
        "the log.",
        LogSeverity::Normal);
  }
  if (Count(VerifyOutcome::ReplayMissing) > 0) {
    Log("Some stored scores name a replay file that is neither where they say nor in this game "
        "folder's replays folder (by its <chart hash>/<name>.urf). If the replays lie in another "
        "game folder, verify that one with --game-dir.",
        LogSeverity::Normal);
  }
  if (Count(VerifyOutcome::NoChart) > 0) {
    if (summary.songsDir.empty()) {
      Log("Some stored scores name a chart that maps.db does not know. Start the game once so "
          "that it indexes your songs, then verify again, or verify with --songs <your songs "
          "folder>.",
          LogSeverity::Normal);
    } else {
      Logf(
          "Some stored scores name a chart found neither in maps.db nor under %s. Start the "
          "game once so that it indexes your songs, then verify again; or check that %s is the "
          "folder that holds those charts.",
          LogSeverity::Normal, summary.songsDir, summary.songsDir);
    }
  }
}
