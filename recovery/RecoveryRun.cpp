#include "recovery/RecoveryRun.h"

#include <cstdio>
#include <memory>
#include <unordered_set>

#include "beatmap/ScoreCalculator.h"
#include "database/ChartDatabase.h"
#include "recovery/ChartScorer.h"
#include "recovery/ProgressLine.h"
#include "recovery/ReplayRecords.h"
#include "recovery/RunReport.h"
#include "recovery/SongLibrary.h"
#include "shared/DiskFile.h"
#include "shared/FileScan.h"
#include "shared/FileStream.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

constexpr std::int32_t kLargestStoredScore = 10'000'000;
// Rows are committed in groups: a crash loses at most the open group, which the next run
// recovers, since stored replays are skipped.
constexpr int kRowsPerCommit = 500;
constexpr std::int64_t kNanosecondsPerCommit = 1'000'000'000;

// The chart of the previous replay, kept while consecutive replays share its hash, with its
// maximum hit score once the chart has been loaded.
struct HeldChart {
  std::unique_ptr<ChartRecord> record;
  bool scored = false;
  std::uint32_t maxHitScore = 0;
};

class RecoveryRun {
 public:
  explicit RecoveryRun(const RunOptions& options) : options(options) {}
  int Run();

 private:
  // Ready: the replays can be processed. DryRunStop: a dry run found a maps.db that a real run
  // would first create or upgrade. Unusable: nothing may be read or written.
  enum class DatabaseState { Ready, DryRunStop, Unusable };
  DatabaseState OpenDatabase();
  void ProcessReplay(const FileEntry& entry, const std::string& replaysFolder);
  // Finds the chart of the hash (held, in maps.db, or under --songs); null when none.
  bool FindChart(const std::string& chartHash, ReplayResult& result);
  // Loads and scores the held chart unless that is done already. False when it cannot be used.
  bool ScoreHeldChart(ReplayResult& result);
  void StoreScore(const ScoreRecord& score, ReplayResult& result);
  void CommitIfDue(bool force);
  void DropHeldChart() { held = HeldChart(); }
  LogSeverity RunLevel() const;
  void WaitForEnter() const;

  const RunOptions& options;
  std::unique_ptr<ChartDatabase> database;
  std::unique_ptr<SongLibrary> songs;
  std::unordered_set<std::string> storedReplays;
  RunReport report;
  HeldChart held;
  int total = 0;
  int stored = 0;
  int rowsInBatch = 0;
  bool batchOpen = false;
  std::int64_t batchStart = 0;
};

LogSeverity RecoveryRun::RunLevel() const {
  if (options.quiet) return LogSeverity::Warning;
  if (options.verbose) return LogSeverity::Debug;
  return LogSeverity::Normal;
}

void RecoveryRun::WaitForEnter() const {
  if (!options.noWait) std::getchar();
}

RecoveryRun::DatabaseState RecoveryRun::OpenDatabase() {
  ChartDatabaseOptions databaseOptions;
  databaseOptions.readOnly = options.dryRun;
  database = std::make_unique<ChartDatabase>(databaseOptions);
  switch (database->GetOpenOutcome()) {
    case DatabaseOpenOutcome::NeedsCreate:
      Logf("Dry run: %s does not exist; a real run would create it, and it has no charts yet.",
           LogSeverity::Normal, database->GetPath());
      return DatabaseState::DryRunStop;
    case DatabaseOpenOutcome::NeedsUpgrade:
      Logf("Dry run: %s must be upgraded before scores can be added; a real run would back it up "
           "and upgrade it.",
           LogSeverity::Normal, database->GetPath());
      return DatabaseState::DryRunStop;
    default:
      break;
  }
  if (!database->IsUsable()) {
    Logf("Nothing was recovered: %s cannot be used safely (see the error above); it was left "
         "as it was.",
         LogSeverity::Error, database->GetPath());
    return DatabaseState::Unusable;
  }
  // Without the stored replay paths a rerun could double the history: stop instead.
  std::vector<std::string> storedPaths;
  if (!database->StoredReplayPaths(storedPaths)) {
    Logf("Nothing was recovered: the scores already in %s could not be read.", LogSeverity::Error,
         database->GetPath());
    return DatabaseState::Unusable;
  }
  for (const std::string& path : storedPaths)
    storedReplays.insert(PathUtil::Normalize(PathUtil::MakeAbsolute(path)));
  return DatabaseState::Ready;
}

int RecoveryRun::Run() {
  Logger& logger = Logger::Instance();
  if (options.quiet) logger.SetLogLevel(LogSeverity::Warning);
  const DatabaseState databaseState = OpenDatabase();
  logger.SetLogLevel(RunLevel());
  if (!options.reportPath.empty()) report.OpenCsv(options.reportPath);
  if (!options.songsDir.empty()) songs = std::make_unique<SongLibrary>(options.songsDir);

  if (databaseState == DatabaseState::Ready) {
    const std::vector<FileEntry> entries =
        ScanFilesRecursive(PathUtil::MakeAbsolute("./replays"), "urf", nullptr);
    const std::string replaysFolder = PathUtil::Normalize(PathUtil::MakeAbsolute("./replays"));
    ProgressLine progress(options.quiet, static_cast<int>(entries.size()));
    for (const FileEntry& entry : entries) {
      ProcessReplay(entry, replaysFolder);
      progress.Update(total);
    }
    progress.Finish();
    CommitIfDue(true);
  }

  // The report and the summary are shown even in quiet mode.
  if (options.quiet) logger.SetLogLevel(LogSeverity::Normal);
  report.LogSummary(options.dryRun);
  if (options.dryRun) {
    Logf("Dry run: would recover scores from %d/%d replays; nothing was changed. press enter to "
         "exit.",
         LogSeverity::Normal, report.Count(ReplayOutcome::WouldStore), total);
  } else {
    Logf("Recovered scores from %d/%d replays. press enter to exit.", LogSeverity::Normal, stored,
         total);
  }
  WaitForEnter();
  held = HeldChart();
  database.reset();
  return databaseState == DatabaseState::Unusable ? ExitDatabaseUnusable : ExitCompleted;
}

bool RecoveryRun::FindChart(const std::string& chartHash, ReplayResult& result) {
  if (held.record && held.record->hash == chartHash) return true;
  DropHeldChart();
  held.record = database->FindChartByHash(chartHash);
  if (!held.record && songs) {
    const std::string path = songs->FindChart(chartHash);
    if (!path.empty()) {
      held.record = std::make_unique<ChartRecord>();
      held.record->path = path;
      held.record->hash = chartHash;
    }
  }
  if (!held.record) {
    Logf("No chart found for: %s", LogSeverity::Warning, chartHash);
    result.outcome = ReplayOutcome::NoChart;
    result.reason = "no chart with this hash in maps.db";
    return false;
  }
  return true;
}

bool RecoveryRun::ScoreHeldChart(ReplayResult& result) {
  if (held.scored) return true;
  // maps.db may hold a path relative to the game folder: never resolve it against the working
  // directory.
  const std::string path = PathUtil::MakeAbsolute(held.record->path);
  const ChartScore chart = ScoreChartFile(path);
  switch (chart.outcome) {
    case ChartLoadOutcome::OpenFailed:
      Logf("Could not open chart: %s", LogSeverity::Warning, held.record->path);
      result.outcome = ReplayOutcome::ChartUnreadable;
      result.reason = "could not open the chart file " + held.record->path;
      DropHeldChart();
      return false;
    case ChartLoadOutcome::ParseFailed:
      Logf("Could not parse chart: %s", LogSeverity::Warning, held.record->path);
      result.outcome = ReplayOutcome::ChartUnparsable;
      result.reason = "could not parse the chart file " + held.record->path;
      DropHeldChart();
      return false;
    case ChartLoadOutcome::Unscorable:
      Logf("Could not score chart %s: %s", LogSeverity::Warning, held.record->path, chart.reason);
      result.outcome = ReplayOutcome::ChartUnscorable;
      result.reason = chart.reason;
      DropHeldChart();
      return false;
    case ChartLoadOutcome::Scored:
      break;
  }
  // A chart found under --songs is named by its own metadata.
  if (held.record->title.empty() && held.record->artist.empty()) {
    held.record->title = chart.title;
    held.record->artist = chart.artist;
  }
  held.scored = true;
  held.maxHitScore = chart.maxHitScore;
  return true;
}

void RecoveryRun::ProcessReplay(const FileEntry& entry, const std::string& replaysFolder) {
  ++total;
  ReplayResult result;
  result.replay = entry.path;
  const std::string chartHash = PathUtil::RelativeTo(PathUtil::FolderOf(entry.path), replaysFolder);
  result.chartHash = chartHash;

  if (storedReplays.count(entry.path) != 0) {
    Logf("Already in the database, skipped: %s", LogSeverity::Info, entry.path);
    result.outcome = ReplayOutcome::AlreadyStored;
    result.reason = "maps.db already holds a score of this replay";
    report.Add(result);
    return;
  }
  if (!FindChart(chartHash, result)) {
    report.Add(result);
    return;
  }

  DiskFile replayFile;
  if (!replayFile.OpenRead(entry.path)) {
    Logf("Could not open replay file: %s", LogSeverity::Warning, entry.path);
    result.outcome = ReplayOutcome::ReplayUnreadable;
    result.reason = "could not open the replay file";
    DropHeldChart();
    report.Add(result);
    return;
  }
  if (!ScoreHeldChart(result)) {
    report.Add(result);
    return;
  }

  std::vector<HitRecord> records;
  {
    FileReader reader(replayFile);
    if (!ReadHitRecords(reader, records)) {
      Logf("Damaged replay file (its hit count is larger than the records it holds): %s",
           LogSeverity::Warning, entry.path);
      result.outcome = ReplayOutcome::ReplayDamaged;
      result.reason = "the hit count is larger than the records in the file";
      report.Add(result);
      return;
    }
  }
  const HitCounts counts = CountHits(records);
  const std::uint32_t maxHitScore = held.maxHitScore;
  const std::uint64_t earned = 2ull * (static_cast<std::uint64_t>(counts.near) + counts.crit);

  ScoreRecord score;
  score.replay = entry.path;
  score.chart_hash = chartHash;
  score.score = ScoreCalculator::ScoreFor(counts.hitScore, maxHitScore);
  score.crit = static_cast<std::int32_t>(counts.crit);
  score.near = static_cast<std::int32_t>(counts.near);
  // More hits than the chart allows would wrap the unsigned difference: no misses then.
  score.miss = earned > maxHitScore ? 0 : static_cast<std::int32_t>((maxHitScore - earned) / 2);
  score.gauge = 1.0f;
  score.gameflags = 0;
  score.timestamp = FileTimeToUnixSeconds(entry.lastWriteTime);
  score.local_score = true;
  result.score = score.score;
  result.crit = score.crit;
  result.near = score.near;
  result.miss = score.miss;

  if (score.score > kLargestStoredScore) {
    Logf("Recovered score %d for %s - %s too large, ignoring", LogSeverity::Warning, score.score,
         held.record->title, held.record->artist);
    result.outcome = ReplayOutcome::TooLarge;
    result.reason = "the score is above 10,000,000";
    report.Add(result);
    return;
  }
  StoreScore(score, result);
  report.Add(result);
}

void RecoveryRun::StoreScore(const ScoreRecord& score, ReplayResult& result) {
  if (options.dryRun) {
    Logf("Would recover score %d for %s - %s : %s", LogSeverity::Normal, score.score,
         held.record->title, held.record->artist, score.chart_hash);
    result.outcome = ReplayOutcome::WouldStore;
    return;
  }
  if (!batchOpen) {
    batchOpen = database->BeginScoreBatch();
    batchStart = Platform::MonotonicNanoseconds();
  }
  if (!database->AddScore(score)) {
    Logf("Could not store the score of %s", LogSeverity::Warning, score.replay);
    result.outcome = ReplayOutcome::StoreFailed;
    result.reason = "maps.db refused the row";
    return;
  }
  ++stored;
  if (batchOpen) ++rowsInBatch;
  result.outcome = ReplayOutcome::Stored;
  Logf("Recovered score %d for %s - %s : %s", LogSeverity::Normal, score.score, held.record->title,
       held.record->artist, score.chart_hash);
  CommitIfDue(false);
}

void RecoveryRun::CommitIfDue(bool force) {
  if (!batchOpen) return;
  const bool due = rowsInBatch >= kRowsPerCommit ||
                   Platform::MonotonicNanoseconds() - batchStart >= kNanosecondsPerCommit;
  if (!force && !due) return;
  batchOpen = false;
  if (!database->EndScoreBatch()) {
    Logf("Could not commit the last %d recovered scores to %s; run the tool again to recover them",
         LogSeverity::Error, rowsInBatch, database->GetPath());
    stored -= rowsInBatch;
    report.Reclassify(ReplayOutcome::Stored, ReplayOutcome::StoreFailed, rowsInBatch);
  }
  rowsInBatch = 0;
}

}  // namespace

int RunRecovery(const RunOptions& options) {
  RecoveryRun run(options);
  return run.Run();
}

int RunRecoveryProgram(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine commandLine = ParseCommandLine(arguments, Platform::WorkingDirectory());
  // Nothing has been logged yet: a bad command line must not even create the log file.
  switch (commandLine.action) {
    case CommandLineAction::Help:
      std::fputs(UsageText().c_str(), stdout);
      return ExitCompleted;
    case CommandLineAction::Version:
      std::printf("%s\n", VersionText().c_str());
      return ExitCompleted;
    case CommandLineAction::Error:
      std::fprintf(stderr, "score-recovery: %s\n\n%s", commandLine.error.c_str(), UsageText().c_str());
      return ExitBadCommandLine;
    case CommandLineAction::Run:
      break;
  }
  if (!commandLine.options.gameDir.empty()) PathUtil::SetBaseFolder(commandLine.options.gameDir);
  return RunRecovery(commandLine.options);
}
