#include "recovery/RecoveryRun.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

#include "database/ChartDatabase.h"
#include "recovery/BatchLog.h"
#include "recovery/DamagedDatabase.h"
#include "recovery/GameFolderLock.h"
#include "recovery/HeldChart.h"
#include "recovery/PreviewFolder.h"
#include "recovery/ProgressLine.h"
#include "recovery/ReplayPipeline.h"
#include "recovery/ReplayScore.h"
#include "recovery/ReportTarget.h"
#include "recovery/RunLog.h"
#include "recovery/RunReport.h"
#include "recovery/SongLibrary.h"
#include "recovery/StoredReplays.h"
#include "recovery/VerifyRun.h"
#include "recovery/salvage/SalvageStep.h"
#include "recovery/undo/UndoRecord.h"
#include "recovery/undo/UndoRun.h"
#include "shared/DiskFile.h"
#include "shared/FileLock.h"
#include "shared/FileScan.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

constexpr std::int32_t kLargestStoredScore = 10'000'000;
// Rows are committed in batches: a crash loses at most the open batch, which the next run
// recovers, since stored replays are skipped. Each commit syncs maps.db and its journal, so the
// batches grow: the first holds kFirstBatchReplays replays, and each next one twice as many as the
// last, up to kMostBatchReplays, so that a long run commits a few times rather than once every
// few hundred rows while its first rows are kept early (a commit costs the run's thread about
// 4 ms: its pages written, four syncs, the journal deleted). The results and the log lines of a
// batch wait in memory for its commit, so a batch also ends once they hold kBatchHeldBytes, and
// after kNanosecondsPerCommit.
constexpr int kFirstBatchReplays = 2'000;
constexpr int kMostBatchReplays = 32'000;
constexpr std::size_t kBatchHeldBytes = 4u << 20;
constexpr std::int64_t kNanosecondsPerCommit = 1'000'000'000;
// The reason given for the replays not stored once memory ran out.
constexpr const char* kOutOfMemoryReason = "not enough memory to go on";

// Why maps.db stopped taking scores, in the player's words, and what to do about it.
struct StopWords {
  const char* reason;
  const char* advice;
};

StopWords WordsFor(SqlFailureKind kind) {
  switch (kind) {
    case SqlFailureKind::Busy:
      return {"another program holds maps.db (is the game running?)", "Close the game"};
    case SqlFailureKind::Full:
      return {"the disk is full", "Make room on the disk"};
    case SqlFailureKind::IoError:
      return {"the disk failed to read or write maps.db", "Check the disk"};
    case SqlFailureKind::ReadOnly:
      return {"maps.db cannot be written", "Make maps.db and the game folder writable"};
    case SqlFailureKind::MachineShort:
      return {"the machine ran short of open files or memory",
              "Close other programs, or raise the limit of open files (ulimit -n)"};
    case SqlFailureKind::Damaged:
      return {"maps.db is damaged", "Restore a backup of it"};
    default:
      return {"maps.db refused the score", "See the reason above"};
  }
}

class RecoveryRun {
 public:
  explicit RecoveryRun(const RunOptions& options) : options(options) {}
  // A run that ends normally, or for lack of memory, has committed or abandoned its batch. One
  // ended by an exception that escaped even that has reported none of the open batch's scores:
  // they are not stored either.
  ~RecoveryRun() {
    if (batchOpen && database) database->AbandonScoreBatch();
  }
  RecoveryRun(const RecoveryRun&) = delete;
  RecoveryRun& operator=(const RecoveryRun&) = delete;
  int Run();

 private:
  // Ready: the replays can be processed. DryRunStop: a dry run found a maps.db that a real run
  // would first create or upgrade. Unusable: nothing may be read or written.
  enum class DatabaseState { Ready, DryRunStop, Unusable };
  DatabaseState OpenDatabase();
  // A dry run on a maps.db that a real run would first upgrade (copyDatabase) or create: opens
  // a copy, or a new file, in a private temporary folder to preview against.
  bool OpenPreview(bool copyDatabase);
  // Writes the copy that undoes the run, before its first score goes into an existing maps.db.
  // False, with storing stopped and one Error, when it cannot be made.
  bool SaveUndoCopy();
  // A per-replay warning: a quiet run prints only the first of each kind, and the summary groups
  // the rest (the CSV has every one).
  template <typename... Args>
  void Warn(ReplayOutcome kind, const std::string& file, FormatText<Args...> format,
            const Args&... args) {
    if (report.NoteWarning(kind, file) || !options.quiet)
      Logf(format, LogSeverity::Warning, args...);
  }
  // Warn for the shared scoring steps.
  ReplayWarning Warner() {
    return [this](ReplayOutcome kind, const std::string& file, const std::string& text) {
      Warn(kind, file, "%s", text);
    };
  }
  // Scans the replays folder and walks its replays in scan order through the pipeline: each is
  // processed and reported, and the rows are committed in batches (the last one at the end).
  void RecoverReplays();
  // The rest of a run outside the game folder (notGameFolder), once the log is started: the
  // warning of the missing replays folder, the report and the closing lines; nothing is opened
  // or created. Returns the exit status.
  int EndOutsideTheGameFolder();
  // Scans the replays folder and reports every replay not stored, untried (maps.db is damaged):
  // the last line counts the replays there are, not an empty folder.
  void ReportReplaysUntried();
  // maps.db was found damaged (cause: SQLite's words) before anything was stored: one Error with
  // the remedy, and every replay is reported not stored.
  void StopAtDamage(const std::string& cause);
  // The lines that end a run, shown even when quiet: the summary, the advice for a missing
  // replays folder (when noReplaysFolder), the way to undo the run, and the last line, which
  // asks for Enter unless --no-wait.
  void LogClosingLines(bool noReplaysFolder);
  // What became of one replay; the caller adds it to the report.
  // result: cleared here first (its strings keep their memory from the last replay).
  void ProcessReplay(PlannedReplay& plan, ReplayResult& result);
  // Work that the workers could not complete for the replay (out of memory, too much to log) is
  // about to be done here, logging as it goes.
  bool RedoesWorkHere(PlannedReplay& plan);
  // The last-write time of the replay of plan, scored (its file opened): the scan's when it
  // looked it up, else the one its open learnt.
  std::uint64_t ReplayTime(PlannedReplay& plan);
  // The last guard of a replay whose processing ran out of memory: the run goes on without it.
  ReplayResult SkipForLackOfMemory(const FileEntry& entry, const std::string& replaysFolder);
  // A replay met after maps.db stopped taking scores: reported, not tried.
  ReplayResult Untried(const FileEntry& entry, const std::string& replaysFolder);
  // The run ran out of memory outside one replay's work: what the walk holds ahead is let go,
  // the open batch is committed (or, when a row of it is not in the report, rolled back), one
  // Error says what was not stored, and the replays left are reported not stored.
  void StopForLackOfMemory();
  // The one place results reach the report: a score in the open batch waits there for its commit.
  void AddToReport(const ReplayResult& result);
  // Finds the chart of the hash (held, in maps.db, or under --songs). False when there is none,
  // or when maps.db could not be read (storing then stops); result says which.
  bool FindChart(PlannedReplay& plan, ReplayResult& result);
  // The machine ran short of open files or memory (result.reason says which file): keeps what
  // the open batch holds if it commits, then stops the run with one Error.
  void StopShortOfResources(ReplayResult& result);
  // Stops storing because maps.db could not be read (cause), after committing what the open
  // batch holds; the replay is not stored.
  void StopAtReadFailure(const SqlFailure& cause, ReplayResult& result);
  // Inserts the score of the replay file entry in the open batch (opening one when needed);
  // result says what became of it.
  // replayDigest: SampledDigest of the replay's bytes as scored (0: not known).
  void StoreScore(const ScoreRecord& score, const FileEntry& entry, std::uint64_t replayDigest,
                  ReplayResult& result);
  // Commits the open batch when it is due (or force). A failed commit stops storing, with
  // untried replays not yet tried.
  void CommitIfDue(bool force, int untried);
  // maps.db stopped taking scores because of cause: the open batch is rolled back, one Error
  // says why and what was not stored, and every replay from here on is reported not stored.
  void StopStoring(const SqlFailure& cause, int untried);
  // Rolls the open batch back: its scores are reported not stored (with stopReason), its lines
  // released without their claims. Returns how many scores it held.
  int AbandonBatch();
  // The replays not yet reported, counting the one being processed.
  int ReplaysLeft() const { return replayCount - total + 1; }
  void DropHeldChart() { held = HeldChart(); }
  // Names the held chart in the result (title, artist, difficulty), for the report.
  void NameChart(ReplayResult& result) const {
    if (!held.record) return;
    result.title = held.record->title;
    result.artist = held.record->artist;
    result.difficulty = held.record->diff_name;
  }

  const RunOptions& options;
  FileLock gameFolderLock;
  std::unique_ptr<PreviewFolder> salvagePreview;  // a dry run's salvaged maps.db; as preview
  std::unique_ptr<PreviewFolder> preview;  // declared first: removed after the database closes
  std::unique_ptr<ChartDatabase> database;
  std::unique_ptr<SongLibrary> songs;
  std::unique_ptr<StoredReplays> storedReplays;
  RunReport report;
  HeldChart held;
  ScoreRecord scoreRow;                      // the row of the replay being processed
  ReplayResult replayResult;                 // and what became of it
  std::unique_ptr<ReplayPipeline> pipeline;  // while the replays are walked
  int replayCount = 0;
  int total = 0;  // replays reported so far, or being processed
  bool batchOpen = false;
  // A row is in the open batch whose result has not reached the report yet.
  bool rowNotInReport = false;
  BatchLog batchLog{kMostBatchReplays};
  int batchReplays = kFirstBatchReplays;  // the replays after which the open batch ends
  std::int64_t batchStart = 0;
  bool storingStopped = false;
  bool outOfMemory = false;  // the run stopped for lack of memory
  bool walkStarted = false;
  std::string stopReason;    // the reason given for every replay not stored
  std::string databasePath;  // maps.db's path, kept for the closing lines once it is closed
  std::string undoPath;  // the file that undoes this run's changes to maps.db, once there is one
  bool undoIsOwnCopy = false;    // undoPath is the copy this run made (not an upgrade's backup)
  bool databaseDamaged = false;  // maps.db was found damaged: the run is told so, with the remedy
  // Neither maps.db nor a replays folder is here (the tool was started where it was downloaded):
  // nothing is created but the log.
  bool notGameFolder = false;
};

RecoveryRun::DatabaseState RecoveryRun::OpenDatabase() {
  ChartDatabaseOptions databaseOptions;
  databaseOptions.readOnly = options.dryRun;
  // The run never looks at the index's scores; StoredReplays keeps what it needs of them.
  databaseOptions.indexScores = false;
  if (!SalvageBeforeOpening(options, databaseOptions, salvagePreview))
    return DatabaseState::Unusable;
  database = std::make_unique<ChartDatabase>(databaseOptions);
  switch (database->GetOpenOutcome()) {
    case DatabaseOpenOutcome::NeedsCreate:
      // Without --songs a new file has no chart to find: every replay would be without one. An
      // empty file is a new one to SQLite too.
      if (options.songsDir.empty()) {
        Logf("Dry run: %s %s; a real run would create it, and it has no charts yet.",
             LogSeverity::Normal, database->GetPath(), NoDatabaseYet(database->GetPath()));
        return DatabaseState::DryRunStop;
      }
      Announce(
          "Dry run: %s %s; a real run would create it. Previewing against a new, empty "
          "database in the temporary folder, removed at the end.",
          database->GetPath(), NoDatabaseYet(database->GetPath()));
      if (!OpenPreview(false)) return DatabaseState::Unusable;
      break;
    case DatabaseOpenOutcome::NeedsUpgrade:
      Announce(
          "Dry run: %s must be upgraded before scores can be added; a real run would back it "
          "up and upgrade it. Previewing against an upgraded copy in the temporary folder, "
          "removed at the end.",
          database->GetPath());
      if (!OpenPreview(true)) return DatabaseState::Unusable;
      break;
    case DatabaseOpenOutcome::Created:
      Announce(
          "There was no maps.db: a new, empty maps.db was created at %s (the Error line "
          "above is what the opening of a new file always says).",
          database->GetPath());
      break;
    case DatabaseOpenOutcome::Upgraded:
      undoPath = database->GetBackupPath();
      Announce("%s was upgraded; the file as it was before is kept as %s.", database->GetPath(),
               undoPath);
      break;
    default:
      break;
  }
  if (!database->IsUsable()) {
    if (database->LastFailure().kind == SqlFailureKind::Damaged) {
      StopAtDamage(database->LastFailure().message);
    } else {
      Logf(
          "Nothing was recovered: %s cannot be used safely (see the error above); it was left "
          "as it was.",
          LogSeverity::Error, database->GetPath());
    }
    return DatabaseState::Unusable;
  }
  // Without the stored plays a rerun could double the history: stop instead.
  storedReplays = std::make_unique<StoredReplays>(
      *database, PathUtil::Normalize(PathUtil::MakeAbsolute("./replays")));
  if (!storedReplays->Load(options.jobs > 0 ? options.jobs : DefaultJobs())) {
    if (database->LastFailure().kind == SqlFailureKind::Damaged) {
      StopAtDamage(database->LastFailure().message);
    } else {
      Logf("Nothing was recovered: the scores already in %s could not be read.", LogSeverity::Error,
           database->GetPath());
    }
    return DatabaseState::Unusable;
  }
  return DatabaseState::Ready;
}

void RecoveryRun::StopAtDamage(const std::string& cause) {
  databaseDamaged = true;
  storingStopped = true;
  stopReason = "maps.db is damaged";
  LogDamagedDatabase(database->GetPath(), cause,
                     "Nothing was recovered, and the file was left as it is.");
}

bool RecoveryRun::OpenPreview(bool copyDatabase) {
  const std::string gameDatabase = database->GetPath();
  preview = std::make_unique<PreviewFolder>();
  std::string problem;
  if (OpenPreviewDatabase(*preview, copyDatabase, database, &problem)) return true;
  Logf("Dry run: no preview can be made of %s: %s. Nothing was changed.", LogSeverity::Error,
       gameDatabase, problem);
  return false;
}

bool RecoveryRun::SaveUndoCopy() {
  // Two runs within a second: the later copy takes the next free name ("_2" before the
  // extension), never replacing one.
  const std::string path =
      UndoPathFor(database->GetPath(), static_cast<std::int64_t>(std::time(nullptr)));
  std::string reason;
  std::string saved;
  bool copied = database->SaveCopy(path, &reason, &saved);
  // The workers reading ahead may hold the open files the copy needs: tried again without them.
  if (!copied && pipeline) {
    pipeline->StopWorkers();
    copied = database->SaveCopy(path, &reason, &saved);
  }
  if (copied) {
    undoPath = saved;
    undoIsOwnCopy = true;
    Logf("Before the first score was stored, %s was copied to %s", LogSeverity::Info,
         database->GetPath(), saved);
    return true;
  }
  storingStopped = true;
  stopReason = "no copy of maps.db to undo the run with could be written";
  Logf(
      "Nothing was stored: the copy of %s that undoes this run cannot be written to %s (%s), and "
      "no score is stored without it. Make room on the disk and make the game folder writable "
      "(for too many open files: close other programs, or raise the limit of open files), then "
      "run the tool again.",
      LogSeverity::Error, database->GetPath(), path, reason);
  return false;
}

int RecoveryRun::Run() {
  // The report is judged and created before anything is logged: refused, it is a bad command
  // line, which touches nothing (not even the log).
  if (!options.reportPath.empty() && !OpenReportOrRefuse(report, options.reportPath))
    return ExitBadCommandLine;
  // A folder without maps.db (nothing of that name at all) and without a replays folder is not
  // the game's: a maps.db created there would only be an empty one that a player may later copy
  // over the game's own. With --songs too: without replays there is nothing to recover.
  const std::string mapsDb = PathUtil::MakeAbsolute("maps.db");
  const bool replaysFound = Platform::IsFolder(PathUtil::MakeAbsolute("./replays"));
  notGameFolder =
      !replaysFound && !Platform::IsFile(mapsDb) && Platform::FileIdentity(mapsDb).empty();
  // Then the game folder's lock: until it is held, another run may be writing maps.db and the
  // log. A dry run writes neither, so it neither needs the lock nor keeps a real run out.
  if (!options.dryRun && !notGameFolder && !LockGameFolder(gameFolderLock, options.noWait)) {
    WaitForEnterUnlessNoWait(options);
    return ExitDatabaseUnusable;
  }
  // A dry run beside a running one writes no log at all.
  StartRunLog(options.quiet, options.dryRun && AnotherRunHoldsGameFolder(), "dry run");
  Logger& logger = Logger::Instance();
  // The previews of dry runs killed outright go before this one may make its own.
  if (options.dryRun) RemoveLeftoverPreviews();
  if (notGameFolder) return EndOutsideTheGameFolder();
  DatabaseState databaseState = DatabaseState::Unusable;
  try {
    if (options.quiet) logger.SetLogLevel(LogSeverity::Warning);
    databaseState = OpenDatabase();
    logger.SetLogLevel(RunLogLevel(options));
    if (!options.songsDir.empty()) songs = std::make_unique<SongLibrary>(options.songsDir);

    if (databaseState == DatabaseState::Ready) RecoverReplays();
    if (databaseState == DatabaseState::Unusable && databaseDamaged) ReportReplaysUntried();
  } catch (const std::bad_alloc&) {
    // Out of memory outside the walk's own guards: the run ends like any other stop, with its
    // report and summary. Before the walk (the stored plays did not fit), every replay is still
    // reported, not stored.
    logger.SetLogLevel(RunLogLevel(options));
    StopForLackOfMemory();
    try {
      if (!walkStarted && database && database->IsUsable()) RecoverReplays();
    } catch (const std::bad_alloc&) {
    }
  }
  const bool reportWritten = report.FinishCsv();
  // maps.db is closed and a dry run's temporary copy removed before the closing lines: the record
  // that --undo checks describes the file as this run leaves it, and a window closed instead of
  // answered would leave the copy behind.
  if (database) databasePath = database->GetPath();
  held = HeldChart();
  storedReplays.reset();
  database.reset();
  preview.reset();
  LogClosingLines(databaseState != DatabaseState::Unusable && !replaysFound);
  salvagePreview.reset();
  WaitForEnterUnlessNoWait(options);
  if (outOfMemory) return ExitIncomplete;
  if (databaseState == DatabaseState::Unusable) return ExitDatabaseUnusable;
  // Damage found before anything was stored left maps.db as it was: unusable, as at the opening.
  if (databaseDamaged && report.Count(ReplayOutcome::Stored) == 0) return ExitDatabaseUnusable;
  const bool allStored = !storingStopped && report.Count(ReplayOutcome::InsertIgnored) == 0;
  return allStored && reportWritten ? ExitCompleted : ExitIncomplete;
}

int RecoveryRun::EndOutsideTheGameFolder() {
  Logger::Instance().SetLogLevel(RunLogLevel(options));
  // The scan of the missing folder gives the warning every run without replays gives.
  ScanFilesRecursive(PathUtil::MakeAbsolute("./replays"), "urf", nullptr);
  const bool reportWritten = report.FinishCsv();
  LogClosingLines(false);
  WaitForEnterUnlessNoWait(options);
  return reportWritten ? ExitCompleted : ExitIncomplete;
}

void RecoveryRun::ReportReplaysUntried() {
  const std::string replays = PathUtil::MakeAbsolute("./replays");
  const std::string replaysFolder = PathUtil::Normalize(replays);
  const std::vector<FileEntry> entries = ScanFilesRecursive(replays, "urf", nullptr);
  replayCount = static_cast<int>(entries.size());
  for (const FileEntry& entry : entries) AddToReport(Untried(entry, replaysFolder));
}

void RecoveryRun::RecoverReplays() {
  walkStarted = true;
  const int jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
  // Listed on the run's threads too: the entries, their order and the scan's lines are those of
  // one thread. Without the time of every entry: a replay's time is learnt when it is opened
  // (ReplayTime), so that the scan examines no file.
  const std::vector<FileEntry> entries =
      ScanFilesRecursive(PathUtil::MakeAbsolute("./replays"), "urf", nullptr, jobs, false);
  const std::string replaysFolder = PathUtil::Normalize(PathUtil::MakeAbsolute("./replays"));
  replayCount = static_cast<int>(entries.size());
  if (storedReplays && !options.dryRun) storedReplays->ExpectAdded(entries.size());
  ReplayPipeline::Steps steps;
  steps.holdsReplay = [this](const FileEntry& entry, SqlFailure& failure) {
    return storedReplays->HoldsReplay(entry.path, &failure);
  };
  steps.findChart = [this](const std::string& chartHash) {
    // A search of the songs folder may take long: no read of maps.db stays held across it.
    storedReplays->EndReads();
    return LookUpChart(*database, songs.get(), chartHash);
  };
  steps.planningPaused = [this] { storedReplays->EndReads(); };
  // The pipeline refers to entries: it goes first, however the walk ends.
  struct PipelineEnd {
    RecoveryRun& run;
    ~PipelineEnd() {
      run.DropHeldChart();
      run.pipeline.reset();
    }
  } pipelineEnd{*this};
  try {
    pipeline = std::make_unique<ReplayPipeline>(entries, replaysFolder, std::move(steps), jobs);
  } catch (const std::bad_alloc&) {
    // Every replay is then reported not stored.
    StopForLackOfMemory();
  }
  // Shown in every run: the lines of a batch wait for its commit.
  ProgressLine progress(true, replayCount);
  for (const FileEntry& entry : entries) {
    const int reported = total;
    try {
      if (storingStopped) {
        AddToReport(Untried(entry, replaysFolder));
      } else {
        ReplayResult& result = replayResult;
        ++total;
        try {
          std::unique_ptr<PlannedReplay> plan = pipeline->Next();
          ProcessReplay(*plan, result);
          pipeline->Recycle(std::move(plan));
        } catch (const std::bad_alloc&) {
          // A row already in the batch cannot be reported as anything else: the whole stop.
          if (rowNotInReport) throw;
          result = SkipForLackOfMemory(entry, replaysFolder);
        }
        AddToReport(result);
        CommitIfDue(false, replayCount - total);
      }
      progress.Update(total);
    } catch (const std::bad_alloc&) {
      StopForLackOfMemory();
      // The replay whose result was lost with the exception is reported as not stored.
      if (total == reported + 1 && report.Reported() < total) {
        --total;
        AddToReport(Untried(entry, replaysFolder));
      }
    }
  }
  progress.Finish();
  CommitIfDue(true, 0);
}

void RecoveryRun::LogClosingLines(bool noReplaysFolder) {
  // The report and the summary are shown even in quiet mode.
  if (options.quiet) Logger::Instance().SetLogLevel(LogSeverity::Normal);
  RunReport::SummaryOptions summary;
  summary.dryRun = options.dryRun;
  summary.quiet = options.quiet;
  summary.songsDir = options.songsDir;
  summary.csv = !options.reportPath.empty();
  if (stopReason == kOutOfMemoryReason) summary.stopCause = "not enough memory";
  report.LogSummary(summary);
  if (notGameFolder)
    Logf(
        "Neither maps.db nor a replays folder is in %s: this is not the game's folder, and "
        "nothing was created there. Copy the tool into the folder that holds maps.db and "
        "replays, or give that folder with --game-dir.",
        LogSeverity::Normal, PathUtil::BaseFolder());
  else if (noReplaysFolder)
    Logf(
        "No replays folder was found in %s: is this the game's folder? Copy the tool into the "
        "folder that holds maps.db and replays, or give that folder with --game-dir.",
        LogSeverity::Normal, PathUtil::BaseFolder());
  // A run that stored nothing after all (storing stopped before the first commit) changed
  // nothing: its copy, the file as it still is, would only mislead.
  if (undoIsOwnCopy && report.Count(ReplayOutcome::Stored) == 0 && Platform::RemoveFile(undoPath))
    undoPath.clear();
  if (!undoPath.empty()) {
    std::string copyName;
    PathUtil::FolderOf(undoPath, &copyName);
    std::string problem;
    if (WriteUndoRecord(undoPath, databasePath, &problem)) {
      Logf("To undo this run: close the game, then run this tool with --undo (it puts back %s).",
           LogSeverity::Normal, copyName);
    } else {
      Logf(
          "To undo this run: close the game, then put %s in the place of %s (--undo cannot do "
          "it: the record it checks, %s, could not be written: %s).",
          LogSeverity::Normal, undoPath, databasePath, RecordPathFor(undoPath), problem);
    }
  }
  // The last line counts the replays found, none stored: the line before it says why.
  if (databaseDamaged)
    Logf("%s is damaged (see the error above). %s", LogSeverity::Normal, databasePath,
         DamagedDatabaseRemedy(databasePath));
  // The specified last line asks for Enter; a run that does not wait says no such thing.
  const int wouldStore = report.Count(ReplayOutcome::WouldStore);
  const int stored = report.Count(ReplayOutcome::Stored);
  if (options.dryRun && options.noWait) {
    Logf("Dry run: would recover scores from %d/%d replays; nothing was changed.",
         LogSeverity::Normal, wouldStore, total);
  } else if (options.dryRun) {
    Logf(
        "Dry run: would recover scores from %d/%d replays; nothing was changed. press enter to "
        "exit.",
        LogSeverity::Normal, wouldStore, total);
  } else if (options.noWait) {
    Logf("Recovered scores from %d/%d replays.", LogSeverity::Normal, stored, total);
  } else {
    Logf("Recovered scores from %d/%d replays. press enter to exit.", LogSeverity::Normal, stored,
         total);
  }
}

bool RecoveryRun::FindChart(PlannedReplay& plan, ReplayResult& result) {
  const std::string& chartHash = plan.chartHash;
  switch (HoldPlannedChart(plan, songs.get(), held, result, Warner())) {
    case ChartSearch::Found:
      return true;
    case ChartSearch::NoChart:
      if (chartHash.empty()) {
        result.reason =
            "the replay lies directly in the replays folder, not in the folder named by its "
            "chart's hash";
      }
      return false;
    case ChartSearch::ReadFailed:
      break;
  }
  // Looked up ahead: the cause is the one of that moment.
  StopAtReadFailure(plan.chart->lookup.cause, result);
  return false;
}

void RecoveryRun::StopAtReadFailure(const SqlFailure& cause, ReplayResult& result) {
  const SqlFailure failure = cause;  // committing must not replace the reason
  // What the open batch holds was written before the read failed: keep it if it commits.
  CommitIfDue(true, ReplaysLeft());
  if (!storingStopped) StopStoring(failure, ReplaysLeft());
  result.outcome = ReplayOutcome::NotStored;
  result.reason = stopReason;
}

void RecoveryRun::StopShortOfResources(ReplayResult& result) {
  CommitIfDue(true, ReplaysLeft());
  if (!storingStopped) {
    storingStopped = true;
    stopReason = "the run stopped: " + result.reason;
    Logf(
        "The run stopped: %s. That file is not at fault. Not stored: it and the %d replays after "
        "it. Close other programs, or raise the limit of open files (ulimit -n), then run the "
        "tool again to recover them.",
        LogSeverity::Error, result.reason, ReplaysLeft() - 1);
  }
  result.reason = stopReason;
}

void RecoveryRun::ProcessReplay(PlannedReplay& plan, ReplayResult& result) {
  if (plan.outOfMemory) throw std::bad_alloc();
  const FileEntry& entry = *plan.entry;
  result.Clear();
  result.replay = entry.path;
  const std::string& chartHash = plan.chartHash;
  result.chartHash = chartHash;

  plan.storedLog.Replay();
  if (plan.storedCheckFailure.kind != SqlFailureKind::None) {
    // Whether maps.db holds this play is unknown: storing it could double it.
    StopAtReadFailure(plan.storedCheckFailure, result);
    return;
  }
  if (plan.alreadyStored) {
    Logf("Already in the database, skipped: %s", LogSeverity::Info, entry.path);
    result.outcome = ReplayOutcome::AlreadyStored;
    result.reason = "maps.db already holds a score of this replay";
    return;
  }
  // The chart held until now is done with: freed on a worker.
  if (held.plan && held.record && held.record->hash != chartHash)
    pipeline->Retire(std::move(held.plan));
  if (!FindChart(plan, result)) {
    return;
  }
  NameChart(result);

  // What is redone here logs as it goes: the open batch's lines go out first, so that what the
  // batch holds stays bounded.
  if (batchOpen && RedoesWorkHere(plan)) {
    CommitIfDue(true, ReplaysLeft());
    if (storingStopped) {
      result.outcome = ReplayOutcome::NotStored;
      result.reason = stopReason;
      return;
    }
  }
  HitCounts counts;
  if (!ScoreReplayWithHeldChart(entry.path, held, counts, result, Warner(), options.quiet, &plan,
                                pipeline.get())) {
    if (result.outcome == ReplayOutcome::NotStored) StopShortOfResources(result);
    return;
  }
  // Made in the run's own row, whose strings keep their memory from one replay to the next: the
  // row's values are moved in, its two paths copied into the buffers already there.
  static const std::string kNoText;
  scoreRow = MakeScoreRecord(counts, held.maxHitScore, kNoText, kNoText, ReplayTime(plan));
  scoreRow.replay = entry.path;
  scoreRow.chart_hash = chartHash;
  const ScoreRecord& score = scoreRow;
  result.score = score.score;
  result.crit = score.crit;
  result.near = score.near;
  result.miss = score.miss;
  result.timestamp = score.timestamp;
  NameChart(result);  // a chart found under --songs is named by its file once it is loaded

  // A row of this play under another name (a copied or renamed replay file).
  SqlFailure checkFailure;
  // The digest of the bytes the score was counted from, when a worker read the file whole.
  const ReplayHits& hits = plan.Hits();
  const std::uint64_t replayDigest = hits.opened && !hits.NeedsRedo() ? hits.digest : 0;
  const bool heldAlready = storedReplays->HoldsPlay(score, &checkFailure, replayDigest);
  if (checkFailure.kind != SqlFailureKind::None) {
    StopAtReadFailure(checkFailure, result);
    return;
  }
  if (heldAlready) {
    Logf("Already in the database, skipped: %s", LogSeverity::Info, entry.path);
    result.outcome = ReplayOutcome::AlreadyStored;
    result.reason = "maps.db already holds a score of this play";
    return;
  }
  if (score.score > kLargestStoredScore) {
    Warn(ReplayOutcome::TooLarge, entry.path, "Recovered score %d for %s - %s too large, ignoring",
         score.score, held.record->title, held.record->artist);
    result.outcome = ReplayOutcome::TooLarge;
    result.reason = "the score is above 10,000,000";
    return;
  }
  result.scored = true;
  StoreScore(score, entry, replayDigest, result);
}

std::uint64_t RecoveryRun::ReplayTime(PlannedReplay& plan) {
  const FileEntry& entry = *plan.entry;
  if (entry.timeKnown) return entry.lastWriteTime;
  // The open that read it learnt the time from the file itself, as the scan would have; read
  // again here (a rare retry after a shortage), the file is examined once more.
  const ReplayHits& hits = plan.Hits();
  if (hits.opened && !hits.NeedsRedo()) return hits.lastWriteTime;
  return Platform::FileLastWriteTime(entry.path);
}

bool RecoveryRun::RedoesWorkHere(PlannedReplay& plan) {
  if (plan.Hits().NeedsRedo()) return true;
  return held.plan && !held.scored && held.plan->Work().NeedsRedo();
}

ReplayResult RecoveryRun::Untried(const FileEntry& entry, const std::string& replaysFolder) {
  ++total;
  ReplayResult result;
  result.replay = entry.path;
  result.chartHash = PathUtil::RelativeTo(PathUtil::FolderOf(entry.path), replaysFolder);
  result.outcome = ReplayOutcome::NotStored;
  result.reason = stopReason;
  return result;
}

ReplayResult RecoveryRun::SkipForLackOfMemory(const FileEntry& entry,
                                              const std::string& replaysFolder) {
  // What the replay's processing held is gone with the exception; the chart may be half made.
  DropHeldChart();
  Warn(ReplayOutcome::ReplayUnreadable, entry.path,
       "Not enough memory to recover %s; it was skipped", entry.path);
  ReplayResult result;
  result.replay = entry.path;
  result.chartHash = PathUtil::RelativeTo(PathUtil::FolderOf(entry.path), replaysFolder);
  result.outcome = ReplayOutcome::ReplayUnreadable;
  result.reason = "not enough memory to recover it";
  return result;
}

void RecoveryRun::AddToReport(const ReplayResult& result) {
  if (result.outcome == ReplayOutcome::Stored) {
    report.AddUncommitted(result);
    rowNotInReport = false;
  } else {
    report.Add(result);
  }
}

void RecoveryRun::StoreScore(const ScoreRecord& score, const FileEntry& entry,
                             std::uint64_t replayDigest, ReplayResult& result) {
  if (options.dryRun) {
    Logf("Would recover score %d for %s - %s : %s", LogSeverity::Normal, score.score,
         held.record->title, held.record->artist, score.chart_hash);
    result.outcome = ReplayOutcome::WouldStore;
    storedReplays->AddUnstored(score, entry.path);
    return;
  }
  // Before the first score goes into an existing file, the copy that undoes the run; never a
  // score without it. A new or just upgraded file has its undo already (nothing, the backup).
  if (!batchOpen && undoPath.empty() &&
      database->GetOpenOutcome() == DatabaseOpenOutcome::Current && !SaveUndoCopy()) {
    result.outcome = ReplayOutcome::NotStored;
    result.reason = stopReason;
    return;
  }
  if (!batchOpen) {
    batchOpen = database->BeginScoreBatch();
    batchStart = Platform::MonotonicNanoseconds();
    // From here every line waits for the batch's commit.
    if (batchOpen) batchLog.Begin();
  }
  bool ignored = false;
  const bool added = batchOpen && database->AddScore(score, &ignored);
  if (ignored) {
    Warn(ReplayOutcome::InsertIgnored, entry.path,
         "Score %d of %s was not stored: maps.db ignored the insert (a trigger in maps.db, most "
         "likely added by the game, discards it). Start the game and check that it still saves "
         "scores; this tool cannot store scores that maps.db discards.",
         score.score, entry.path);
    result.outcome = ReplayOutcome::InsertIgnored;
    result.reason = "maps.db ignored the insert (a trigger in maps.db discards it)";
    return;
  }
  if (!added) {
    StopStoring(database->LastFailure(), ReplaysLeft());
    result.outcome = ReplayOutcome::NotStored;
    result.reason = stopReason;
    return;
  }
  rowNotInReport = true;
  storedReplays->Add(database->LastAddedScoreRowid(), score, replayDigest);
  result.outcome = ReplayOutcome::Stored;
  // The row is in the open batch now: running out of memory for its line must not make the run
  // report it as anything but stored. The line itself is released only if the batch commits.
  try {
    const std::size_t mark = batchLog.Mark();
    Logf("Recovered score %d for %s - %s : %s", LogSeverity::Normal, score.score,
         held.record->title, held.record->artist, score.chart_hash);
    batchLog.ClaimFrom(mark);
  } catch (const std::bad_alloc&) {
  }
}

void RecoveryRun::CommitIfDue(bool force, int untried) {
  if (!batchOpen) return;
  const bool due = report.HeldCount() >= batchReplays ||
                   report.HeldBytes() + batchLog.Bytes() >= kBatchHeldBytes ||
                   Platform::MonotonicNanoseconds() - batchStart >= kNanosecondsPerCommit;
  if (!force && !due) return;
  // A wait for the game's lock at the commit is shown as it happens, before the batch's lines.
  batchLog.Stop();
  if (database->EndScoreBatch()) {
    batchOpen = false;
    batchReplays = std::min(2 * batchReplays, kMostBatchReplays);
    // The report first: it must hold the batch's rows even if printing their lines fails.
    report.EndBatch(true, std::string());
    batchLog.Release(true);
    return;
  }
  StopStoring(database->LastFailure(), untried);
}

int RecoveryRun::AbandonBatch() {
  if (batchOpen) database->AbandonScoreBatch();
  batchOpen = false;
  rowNotInReport = false;
  const int lost = report.EndBatch(false, stopReason);
  batchLog.Release(false);
  return lost;
}

// " Not stored: ..." for the Error of a stop, empty when nothing was left out.
std::string NotStoredText(int lost, int untried) {
  std::string text;
  if (lost > 0) text = FormatString(" Not stored: the %d scores waiting for the next commit", lost);
  if (untried > 0)
    text +=
        FormatString("%s the %d remaining replays", lost > 0 ? ", and" : " Not stored:", untried);
  if (!text.empty()) text += ".";
  return text;
}

void RecoveryRun::StopStoring(const SqlFailure& cause, int untried) {
  const SqlFailure failure = cause;  // the rollback must not replace the reason
  const StopWords words = WordsFor(failure.kind);
  storingStopped = true;
  stopReason = std::string("maps.db stopped taking scores: ") + words.reason;
  const int lost = AbandonBatch();
  if (failure.kind == SqlFailureKind::Damaged) {
    databaseDamaged = true;
    LogDamagedDatabase(database->GetPath(), failure.message,
                       "Nothing more was stored there." + NotStoredText(lost, untried));
    return;
  }
  Logf("%s stopped taking scores: %s (%s).%s %s, then run the tool again to recover them.",
       LogSeverity::Error, database->GetPath(), words.reason, failure.message,
       NotStoredText(lost, untried), words.advice);
}

void RecoveryRun::StopForLackOfMemory() {
  outOfMemory = true;
  // What the walk holds ahead, and the stored plays (nothing more is checked against them), go
  // first: what follows needs a little memory of its own.
  DropHeldChart();
  pipeline.reset();
  storedReplays.reset();
  const int untried = replayCount - report.Reported();
  int lost = 0;
  if (batchOpen && !rowNotInReport) {
    // Every row of the batch is in the report: it can be kept.
    CommitIfDue(true, untried);
  } else if (batchOpen) {
    // A row the report does not hold: committing would store a score the run cannot account for.
    stopReason = kOutOfMemoryReason;
    lost = AbandonBatch();
  }
  if (storingStopped) return;  // the commit failed, and its Error said so
  storingStopped = true;
  stopReason = kOutOfMemoryReason;
  Logf(
      "Not enough memory to go on: the run stopped storing scores.%s The scores committed so far "
      "are kept. Close other programs, then run the tool again to recover the rest.",
      LogSeverity::Error, NotStoredText(lost, untried));
}

}  // namespace

int RunRecovery(const RunOptions& options) {
  RecoveryRun run(options);
  return run.Run();
}

int RunRecoveryProgram(int argc, char** argv) {
  // The one conversion of the command line: from here on every argument is UTF-8.
  const std::vector<std::string> arguments = Platform::CommandLineArguments(argc, argv);
  const CommandLine commandLine = ParseCommandLine(arguments, Platform::WorkingDirectory());
  using Platform::StandardStream;
  // Nothing has been logged yet: a bad command line must not even create the log file.
  switch (commandLine.action) {
    case CommandLineAction::Help:
      Platform::WriteStandardStream(StandardStream::Output, UsageText());
      return ExitCompleted;
    case CommandLineAction::Version:
      Platform::WriteStandardStream(StandardStream::Output, VersionText() + "\n");
      return ExitCompleted;
    case CommandLineAction::Error:
      // The error quotes the arguments as given: escaped, unlike the program's own usage text.
      PrintToStandardError("score-recovery: %s\n\n", commandLine.error);
      Platform::WriteStandardStream(StandardStream::Error, UsageText());
      // Started by a double-click, the window would close before the message could be read.
      if (Platform::ConsoleIsOwnedAlone()) {
        Platform::WriteStandardStream(StandardStream::Error, "press enter to exit.\n");
        std::getchar();
      }
      return ExitBadCommandLine;
    case CommandLineAction::Run:
      break;
  }
  if (!commandLine.options.gameDir.empty()) PathUtil::SetBaseFolder(commandLine.options.gameDir);
  if (commandLine.options.verify) return RunVerify(commandLine.options);
  if (commandLine.options.undo) return RunUndo(commandLine.options);
  return RunRecovery(commandLine.options);
}
