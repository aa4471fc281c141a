#include "recovery/RunReport.h"

#include "shared/DiskFile.h"
#include "shared/FileStream.h"
#include "shared/Logger.h"

namespace {
const char* const kOutcomeNames[] = {
    "stored",          "would-store",     "already-stored",  "too-large",
    "no-chart",        "replay-unreadable", "replay-damaged", "chart-unreadable",
    "chart-unparsable", "chart-unscorable", "store-failed",
};
static_assert(sizeof(kOutcomeNames) / sizeof(kOutcomeNames[0]) ==
              static_cast<int>(ReplayOutcome::Count));
}  // namespace

const char* OutcomeName(ReplayOutcome outcome) {
  return kOutcomeNames[static_cast<int>(outcome)];
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

RunReport::RunReport() = default;

RunReport::~RunReport() {
  csvWriter.reset();  // flushes before the file closes
}

bool RunReport::OpenCsv(const std::string& path) {
  csvFile = std::make_unique<DiskFile>();
  if (!csvFile->OpenWrite(path, false)) {
    csvFile.reset();
    return false;
  }
  csvWriter = std::make_unique<FileWriter>(*csvFile);
  csvWriter->WriteText("replay,chart_hash,outcome,score,crit,near,miss,reason\n");
  return true;
}

void RunReport::Add(const ReplayResult& result) {
  ++counts[static_cast<int>(result.outcome)];
  if (!csvWriter) return;
  const bool scored = result.outcome == ReplayOutcome::Stored ||
                      result.outcome == ReplayOutcome::WouldStore ||
                      result.outcome == ReplayOutcome::TooLarge ||
                      result.outcome == ReplayOutcome::StoreFailed;
  std::string line = CsvField(result.replay) + "," + CsvField(result.chartHash) + "," +
                     OutcomeName(result.outcome) + ",";
  if (scored) {
    line += std::to_string(result.score) + "," + std::to_string(result.crit) + "," +
            std::to_string(result.near) + "," + std::to_string(result.miss);
  } else {
    line += ",,,";
  }
  line += "," + CsvField(result.reason) + "\n";
  csvWriter->WriteText(line);
}

void RunReport::Reclassify(ReplayOutcome from, ReplayOutcome to, int count) {
  counts[static_cast<int>(from)] -= count;
  counts[static_cast<int>(to)] += count;
}

void RunReport::LogSummary(bool dryRun) const {
  if (csvWriter) csvWriter->Flush();
  auto line = [this](ReplayOutcome outcome, const char* text) {
    const int count = Count(outcome);
    if (count > 0) Logf(text, LogSeverity::Normal, count);
  };
  auto group = [this](std::initializer_list<ReplayOutcome> outcomes, const char* text) {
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
  line(ReplayOutcome::StoreFailed, "Could not be stored: %d");
  if (Count(ReplayOutcome::NoChart) > 0) {
    Log("Some replays name a chart that maps.db does not know. Start the game once so that it "
        "indexes your songs, then run this tool again, or run it with --songs <your songs folder>.",
        LogSeverity::Normal);
  }
}
