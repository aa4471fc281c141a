#include "recovery/RunReport.h"

#include "shared/Logger.h"

namespace {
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
    "not-stored",
    // An ignored insert is not stored, whatever the cause: one word for the CSV's readers.
    "not-stored",
};
static_assert(sizeof(kOutcomeNames) / sizeof(kOutcomeNames[0]) ==
              static_cast<int>(ReplayOutcome::Count));
}  // namespace

const char* OutcomeName(ReplayOutcome outcome) { return kOutcomeNames[static_cast<int>(outcome)]; }

bool RunReport::OpenCsv(const std::string& path, std::string* problem) {
  return csv.Open(path, CsvHeader, problem);
}

bool RunReport::FinishCsv() { return csv.Finish(); }

void RunReport::Add(const ReplayResult& result) {
  if (held.empty()) {
    Record(result);
  } else {
    held.emplace_back(result, false);
  }
}

void RunReport::AddUncommitted(const ReplayResult& result) { held.emplace_back(result, true); }

int RunReport::EndBatch(bool committed, const std::string& reason) {
  int scores = 0;
  for (auto& [result, uncommitted] : held) {
    if (uncommitted) {
      ++scores;
      result.outcome = committed ? ReplayOutcome::Stored : ReplayOutcome::NotStored;
      if (!committed) result.reason = reason;
    }
    Record(result);
  }
  held.clear();
  return scores;
}

int RunReport::Reported() const {
  int reported = HeldCount();
  for (int count : counts) reported += count;
  return reported;
}

void RunReport::Record(const ReplayResult& result) {
  ++counts[static_cast<int>(result.outcome)];
  if (!csv.IsOpen()) return;
  std::string line = CsvField(result.replay) + "," + CsvField(result.chartHash) + "," +
                     OutcomeName(result.outcome) + ",";
  if (result.scored) {
    line += std::to_string(result.score) + "," + std::to_string(result.crit) + "," +
            std::to_string(result.near) + "," + std::to_string(result.miss);
  } else {
    line += ",,,";
  }
  line += "," + CsvField(result.reason) + "\n";
  csv.Write(line);
}

bool RunReport::NoteWarning(ReplayOutcome outcome, const std::string& file) {
  return warnings.Note(static_cast<int>(outcome), file);
}

void RunReport::LogSummary(const SummaryOptions& summary) const {
  const bool dryRun = summary.dryRun;
  auto line = [this](ReplayOutcome outcome, FormatText<int> text) {
    const int count = Count(outcome);
    if (count > 0) Logf(text, LogSeverity::Normal, count);
  };
  auto group = [this](std::initializer_list<ReplayOutcome> outcomes, FormatText<int> text) {
    int count = 0;
    for (ReplayOutcome outcome : outcomes) count += Count(outcome);
    if (count > 0) Logf(text, LogSeverity::Normal, count);
  };
  if (dryRun) {
    Logf("Would be stored: %d", LogSeverity::Normal, Count(ReplayOutcome::WouldStore));
  } else {
    Logf("Stored: %d", LogSeverity::Normal, Count(ReplayOutcome::Stored));
  }
  line(ReplayOutcome::AlreadyStored, "%d replays were already in the database");
  line(ReplayOutcome::TooLarge, "Rejected as too large: %d");
  line(ReplayOutcome::NoChart, "Without a chart: %d");
  group({ReplayOutcome::ReplayUnreadable, ReplayOutcome::ReplayDamaged},
        "Damaged or unreadable replay: %d");
  group({ReplayOutcome::ChartUnreadable, ReplayOutcome::ChartUnparsable,
         ReplayOutcome::ChartUnscorable},
        "Unreadable or unparsable chart: %d");
  if (Count(ReplayOutcome::NotStored) > 0)
    Logf("Not stored (%s): %d", LogSeverity::Normal, summary.stopCause,
         Count(ReplayOutcome::NotStored));
  line(ReplayOutcome::InsertIgnored, "Not stored (maps.db ignored the insert): %d");
  if (summary.quiet) warnings.LogGroups(kOutcomeNames, "files", summary.csv);
  if (Count(ReplayOutcome::NoChart) > 0) {
    if (summary.songsDir.empty()) {
      Log("Some replays name a chart that maps.db does not know. Start the game once so that it "
          "indexes your songs, then run this tool again, or run it with --songs <your songs "
          "folder>.",
          LogSeverity::Normal);
    } else {
      Logf(
          "Some replays name a chart found neither in maps.db nor under %s. Start the game once "
          "so that it indexes your songs, then run this tool again; or check that %s is the "
          "folder that holds those charts.",
          LogSeverity::Normal, summary.songsDir, summary.songsDir);
    }
  }
}
