// What became of each replay of a run: counts by outcome for the report at the end, and
// optionally one CSV line per replay in a file the player asked for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class DiskFile;
class FileWriter;

enum class ReplayOutcome {
  Stored,
  WouldStore,      // a dry run would store it
  AlreadyStored,   // maps.db holds a score of this replay file
  TooLarge,        // score above 10,000,000
  NoChart,
  ReplayUnreadable,
  ReplayDamaged,
  ChartUnreadable,
  ChartUnparsable,
  ChartUnscorable,
  StoreFailed,
  Count
};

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
  std::string reason;  // for a replay that was not stored
};

class RunReport {
 public:
  RunReport();
  ~RunReport();

  // Starts the CSV file (header line). False, with a Warning naming the file, when it cannot be
  // created; the run goes on without it.
  bool OpenCsv(const std::string& path);
  void Add(const ReplayResult& result);
  // A stored row that a failed commit took back: counted as StoreFailed instead.
  void Reclassify(ReplayOutcome from, ReplayOutcome to, int count);

  int Count(ReplayOutcome outcome) const { return counts[static_cast<int>(outcome)]; }
  // Logs the end-of-run report (one line per non-empty group, and advice when charts were missing).
  void LogSummary(bool dryRun) const;

 private:
  std::array<int, static_cast<int>(ReplayOutcome::Count)> counts{};
  std::unique_ptr<DiskFile> csvFile;
  std::unique_ptr<FileWriter> csvWriter;
};

// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);
