#include "recovery/VerifyRun.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "database/ChartDatabase.h"
#include "database/SortedScoreReader.h"
#include "recovery/DamagedDatabase.h"
#include "recovery/GameFolderLock.h"
#include "recovery/HeldChart.h"
#include "recovery/PreloadedCharts.h"
#include "recovery/PreviewFolder.h"
#include "recovery/ProgressLine.h"
#include "recovery/ReplayPipeline.h"
#include "recovery/ReplayScore.h"
#include "recovery/ReplayWork.h"
#include "recovery/ReportTarget.h"
#include "recovery/RunLog.h"
#include "recovery/SongLibrary.h"
#include "recovery/StoredReplays.h"
#include "recovery/VerifyReport.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

// Rows read ahead of the one being checked, so that the pipeline can plan their replays: the
// same for every number of jobs, so that what is logged does not depend on it.
constexpr std::size_t kRowsAhead = 2048;
// A window holds more only to reach the end of a chart's rows, and never more than this.
constexpr std::size_t kMostRowsAhead = 4 * kRowsAhead;

// A row read ahead, with where its replay file is (looked for on the workers before its window
// is checked, said when it is checked).
struct PendingRow {
  StoredScoreRow row;
  StoredScoreFields fields;  // the row's counts as it holds them
  std::string named;         // where the row says, absolute
  std::string here;          // the same file in this game folder's replays folder, when not named
  // Where its replay file was found (found at named, at here, or neither).
  enum class Found { Nowhere, Named, Here } found = Found::Nowhere;
  bool located = false;      // found, named and here are set
  bool outOfMemory = false;  // there was not the memory to look for its replay file
  // The hit records of the replay file found, read while it was looked for (by the worker
  // that looked); when not, the window's pipeline reads them.
  ReplayHits hits;
  bool hitsRead = false;
  // The replay file found; none when it was found nowhere.
  const std::string* Path() const {
    return found == Found::Named ? &named : found == Found::Here ? &here : nullptr;
  }
};

// A window of rows read ahead, with the pipeline that plans the replays of those found; held by
// pointer, since the pipeline's steps refer to its entries. A window checked is used again for
// the rows after, its strings and vectors with it: their memory is allocated once for the run.
struct RowWindow {
  std::vector<PendingRow> rows;  // the first count are the window's
  std::size_t count = 0;
  std::vector<FileEntry> entries;           // the rows whose replay was found, in order
  std::vector<const std::string*> hashes;   // of each entry, the row's own chart hash
  std::vector<const ReplayHits*> readHits;  // of each entry, the row's hits when read already
  std::vector<std::shared_ptr<WorkerPool::Job>> locateJobs;  // looking for the rows' replays
  std::unique_ptr<ReplayPipeline> pipeline;
  // The plan of the first found replay, taken as soon as the pipeline is made so that the
  // workers load and read ahead while the window before is still checked.
  std::unique_ptr<PlannedReplay> firstPlan;
  bool firstPlanFailed = false;  // taking it ran out of memory: that row is not planned
  std::size_t plansTaken = 0;
  std::size_t checked = 0;     // rows checked, from the first
  bool checkingEnded = false;  // EndChecking was called

  // A row more, as read: not yet looked for.
  PendingRow& Add(const StoredScoreRow& row, const StoredScoreFields& fields) {
    if (count == rows.size()) rows.emplace_back();
    PendingRow& pending = rows[count++];
    pending.row = row;
    pending.fields = fields;
    pending.located = false;
    pending.outOfMemory = false;
    pending.hitsRead = false;
    return pending;
  }
  // Sets the entries to the rows whose replay was found, each with the row's chart hash.
  void ListFound() {
    std::size_t found = 0;
    for (std::size_t row = 0; row < count; ++row) {
      const PendingRow& pending = rows[row];
      const std::string* const path = pending.Path();
      if (!path) continue;
      if (found == entries.size()) {
        entries.emplace_back();
        hashes.emplace_back();
        readHits.emplace_back();
      }
      FileEntry& entry = entries[found];
      entry.path = *path;  // into the string of the window before: no allocation
      entry.lastWriteTime = 0;
      entry.type = FileEntryType::File;
      hashes[found] = &pending.row.chartHash;
      readHits[found] = pending.hitsRead ? &pending.hits : nullptr;
      ++found;
    }
    entries.resize(found);
    hashes.resize(found);
    readHits.resize(found);
  }
  // Empty again, for the rows after (the pipeline is gone with the window checked).
  void Clear() {
    count = 0;
    firstPlan.reset();
    firstPlanFailed = false;
    plansTaken = 0;
    checked = 0;
    checkingEnded = false;
  }
};

// The verify outcome of a replay that could not be scored, from the recovery run's outcome.
VerifyOutcome UncheckedOutcome(ReplayOutcome outcome) {
  switch (outcome) {
    case ReplayOutcome::NoChart:
      return VerifyOutcome::NoChart;
    case ReplayOutcome::ReplayDamaged:
      return VerifyOutcome::ReplayDamaged;
    case ReplayOutcome::ChartUnreadable:
      return VerifyOutcome::ChartUnreadable;
    case ReplayOutcome::ChartUnparsable:
      return VerifyOutcome::ChartUnparsable;
    case ReplayOutcome::ChartUnscorable:
      return VerifyOutcome::ChartUnscorable;
    case ReplayOutcome::ChartChanged:
      return VerifyOutcome::ChartChanged;
    default:
      return VerifyOutcome::ReplayUnreadable;
  }
}

// Why the stored counts are not those recomputed, for the report's reason ("stored crit is NULL;
// differs in score and miss"); empty when they agree. Each count is compared as the row holds it:
// all 64 bits of an integer, and anything else never agrees.
std::string StoredDifference(const StoredScoreFields& stored, const ScoreValues& recomputed) {
  const struct {
    const char* name;
    const StoredField& field;
    std::int32_t recomputed;
  } counts[] = {{"score", stored.score, recomputed.score},
                {"crit", stored.crit, recomputed.crit},
                {"near", stored.near, recomputed.near},
                {"miss", stored.miss, recomputed.miss}};
  std::vector<std::string> reasons;
  std::vector<const char*> fields;
  for (const auto& count : counts) {
    if (count.field.isNull)
      reasons.push_back(FormatString("stored %s is NULL", count.name));
    else if (!count.field.isInteger)
      reasons.push_back(FormatString("stored %s is not an integer", count.name));
    else if (count.field.value != count.recomputed)
      fields.push_back(count.name);
  }
  if (!fields.empty()) {
    std::string text = "differs in";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      text += i == 0 ? " " : (i + 1 == fields.size() ? " and " : ", ");
      text += fields[i];
    }
    reasons.push_back(text);
  }
  std::string reason;
  for (const std::string& part : reasons) reason += (reason.empty() ? "" : "; ") + part;
  return reason;
}

bool Exists(const std::string& path) { return !Platform::FileIdentity(path).empty(); }

// Rows from which they are sorted on a thread of their own while the charts load: fewer sort in
// a few milliseconds, too short for the charts loaded meanwhile to repay the second connection
// and the charts' records (at 10,000 rows the run took 5 to 10 ms longer that way).
constexpr std::int64_t kRowsSortedApart = 32768;

// The most charts loaded while SQLite sorts the rows (each one's result, a few hundred bytes, is
// held until its rows are checked): at 100,000 stored scores, the sort lasts about as long as
// loading 5,000 charts on every core takes.
constexpr std::size_t kMostChartsPreloaded = 16384;

// Rows this thread sorts in the time a worker loads a chart (about 1.7 us a row against 350 us
// a chart): with fewer rows than are sorted apart, the charts queued while this thread sorts are
// no more than the workers load meanwhile, so that charts whose replays turn out to be missing
// cost no more than the sort's time.
constexpr std::size_t kRowsSortedPerChartLoad = 200;

// Whether every job of jobs has run.
bool AllRun(const std::vector<std::shared_ptr<WorkerPool::Job>>& jobs) {
  return std::all_of(jobs.begin(), jobs.end(), [](const std::shared_ptr<WorkerPool::Job>& job) {
    return WorkerPool::HasRun(*job);
  });
}

// Rows a worker looks for at once: few enough that every worker gets some of a window.
constexpr std::size_t kRowsLocatedPerJob = 64;

// Looks for the replay file the row names: where the row says (a relative path from the game
// folder, gameFolder), or, when nothing is there, its "<chart hash>/<name>.urf" in this game
// folder's replays folder, since players move game folders. isThere(path) says whether a file
// is at path, as Exists does. Touches nothing but pending, so that it may run on any thread;
// says nothing.
template <typename IsThere>
void Locate(PendingRow& pending, const std::string& gameFolder, const std::string& replaysFolder,
            const IsThere& isThere) {
  const StoredScoreRow& row = pending.row;
  pending.found = PendingRow::Found::Nowhere;
  pending.here.clear();
  if (!row.replay.empty()) {
    pending.named = PathUtil::Normalize(PathUtil::MakeAbsoluteFrom(row.replay, gameFolder));
    if (isThere(pending.named)) {
      pending.found = PendingRow::Found::Named;
    } else {
      const std::string key = ReplayKeyPath(row.replay);
      pending.here = PathUtil::Normalize(replaysFolder + PathUtil::Separator + key);
      if (!key.empty() && pending.here != pending.named && isThere(pending.here))
        pending.found = PendingRow::Found::Here;
    }
  }
  pending.located = true;
}

void Locate(PendingRow& pending, const std::string& gameFolder, const std::string& replaysFolder) {
  Locate(pending, gameFolder, replaysFolder, Exists);
}

// Reads the hit records of the replay file found for pending, as the pipeline would.
void ReadLocated(PendingRow& pending) {
  pending.hits = ReadReplayHits(*pending.Path());
  pending.hitsRead = true;
}

// Whether a file is at path, as Exists says, found by reading it as a replay file into pending:
// a file that opens is there (its hits are then read), and one that is not found is not; only
// a file that fails to open for another reason needs a look of its own. The reading's own look
// at the path then answers Exists's question too.
bool ReadIfThere(PendingRow& pending, const std::string& path) {
  pending.hits = ReadReplayHits(path);
  const bool notFound = !pending.hits.opened && !pending.hits.outOfMemory &&
                        Platform::IsNotFoundError(pending.hits.openError);
  pending.hitsRead = !notFound && (pending.hits.opened || Exists(path));
  return pending.hitsRead;
}

// Locate for count rows, reading the hit records of each replay found. When the first replay
// found is not in the system's cache, the files come from the disk: each one found is then
// handed to the system to read ahead before any is read, so that the disk is given the reads of
// many files at once while each worker reads one at a time. Otherwise each file is read as it
// is looked for.
void LocateRows(PendingRow* rows, std::size_t count, const std::string& gameFolder,
                const std::string& replaysFolder) {
  bool cacheKnown = false;
  bool readAhead = false;
  for (std::size_t row = 0; row < count; ++row) {
    PendingRow& pending = rows[row];
    if (cacheKnown && !readAhead) {
      Locate(pending, gameFolder, replaysFolder,
             [&pending](const std::string& path) { return ReadIfThere(pending, path); });
      continue;
    }
    Locate(pending, gameFolder, replaysFolder);
    if (!pending.Path()) continue;
    if (!cacheKnown) {
      readAhead = !Platform::FileStartIsCached(*pending.Path());
      cacheKnown = true;
    }
    if (readAhead)
      Platform::ReadFileAhead(*pending.Path());
    else
      ReadLocated(pending);
  }
  if (!readAhead) return;
  for (std::size_t row = 0; row < count; ++row)
    if (rows[row].Path()) ReadLocated(rows[row]);
}

class VerifyRun {
 public:
  explicit VerifyRun(const RunOptions& options) : options(options) {}
  int Run();

 private:
  // True when maps.db is current and readable; otherwise one Error said why nothing is checked.
  bool OpenDatabase();
  // Calls visit with every stored row in the order of their replay paths, as
  // ChartDatabase::VisitStoredScoresByReplay does. With workers and at least kRowsSortedApart
  // rows (rows: how many there are), the rows are sorted and read through a connection of their
  // own on a thread of their own (SortedScoreReader), and the workers load the charts the rows
  // name while they are sorted; when that sort fails, the run's connection sorts them, and meets
  // and says what it meets as without workers. With workers and fewer rows, the run's
  // connection sorts them while the workers load those charts (all of them queued at once).
  // False as the visit's; cause then says why a read failed.
  bool VisitRows(const SortedScoreReader::Visit& visit, std::int64_t rows, SqlFailure& cause);
  // The rows of next (read, none when the rows ended) are all there: their replays are looked
  // for and read on the workers from now on, while the oldest window held is checked; then the
  // window looked for since the last call is started (its pipeline made: its charts load while
  // the window after the oldest is checked next). So each window is looked for two windows, and
  // started one window, ahead of its checking. False when maps.db could not be read while
  // checking: checking stopped there.
  bool NextWindow(std::unique_ptr<RowWindow> next, ProgressLine& progress, int& done);
  // Queues the looking for (and reading of) the replays of rows on the workers.
  void LocateOnWorkers(RowWindow& rows);
  // Waits for what LocateOnWorkers queued, and looks for what it could not here.
  void WaitLocated(RowWindow& rows);
  // Waits for what LocateOnWorkers queued, and nothing more.
  void WaitForLocateJobs(RowWindow& rows);
  // Makes the pipeline of a window whose rows are located, and takes its first plan.
  void StartWindow(RowWindow& rows);
  // Checks the rows of a started window, in order, from the first not yet checked to end. False
  // when maps.db could not be read: checking stopped there.
  bool CheckRows(RowWindow& rows, std::size_t end, ProgressLine& progress, int& done);
  // Lets go of what the checking of a window checked (or whose checking stopped) held, once.
  void EndChecking(RowWindow& rows);
  // EndChecking, and drops the window's pipeline.
  void EndWindow(RowWindow& rows);
  // Checks one row and adds it to the report. False when maps.db could not be read: checking
  // stops there, without this row.
  bool CheckRow(PendingRow& pending, RowWindow& rows);
  // Sets result to what the row's replay gives (plan: its replay's plan, when the row's replay
  // was found); readFailed when maps.db could not be read. result holds the row's own values.
  void Check(const PendingRow& pending, PlannedReplay* plan, ReplayPipeline& rowPipeline,
             bool& readFailed, VerifyResult& result);
  // Says where the row's replay was found (a path of pending); none, with one Warning and the
  // result set, when it was found nowhere.
  const std::string* LocateReplay(const PendingRow& pending, VerifyResult& result);
  // A per-row warning: a quiet run prints only the first of each kind, and the summary groups
  // the rest (the CSV has every one).
  void Warn(VerifyOutcome kind, const std::string& replay, const std::string& text) {
    if (report.NoteWarning(kind, replay) || !options.quiet) Log(text, LogSeverity::Warning);
  }
  // Warn for the scoring steps shared with the recovery run, for the row of replay (which
  // outlives the warner: held by address, the warner allocates nothing).
  ReplayWarning Warner(const std::string& replay) {
    const std::string* const name = &replay;
    return [this, name](ReplayOutcome kind, const std::string&, const std::string& text) {
      Warn(UncheckedOutcome(kind), *name, text);
    };
  }

  const RunOptions& options;
  std::unique_ptr<PreviewFolder> preview;  // declared first: removed after the database closes
  std::unique_ptr<ChartDatabase> database;
  std::unique_ptr<SongLibrary> songs;
  VerifyReport report;
  HeldChart held;
  std::string gameFolder;
  std::string replaysFolder;
  std::unique_ptr<RowWindow> reading;   // rows read, not yet located
  std::unique_ptr<RowWindow> locating;  // rows read, being looked for on the workers
  std::unique_ptr<RowWindow> checking;  // rows located and planned, checked next
  std::unique_ptr<RowWindow> started;   // rows located and planned after those
  std::unique_ptr<RowWindow> spare;     // checked, for the rows after
  PreloadedCharts preloaded;            // loaded while the rows were sorted, for the windows
  // The result of the row being checked and of its scoring, made anew for each row, their
  // strings keeping their memory from one row to the next.
  VerifyResult rowResult;
  ReplayResult scoring;
  bool lookupFailed = false;  // a chart lookup could not read maps.db: lookupCause says why
  SqlFailure lookupCause;
  // The workers of every window's pipeline, once the first window is read; declared last: its
  // workers end first.
  std::unique_ptr<WorkerPool> workers;
};

bool VerifyRun::OpenDatabase() {
  ChartDatabaseOptions databaseOptions;
  databaseOptions.readOnly = true;
  databaseOptions.indexScores = false;  // the rows are read as they are checked
  database = std::make_unique<ChartDatabase>(databaseOptions);
  switch (database->GetOpenOutcome()) {
    case DatabaseOpenOutcome::NeedsCreate:
      Logf(
          "Nothing was verified: %s %s, so there are no stored scores to check. Is this the "
          "game's folder? Another one can be given with --game-dir.",
          LogSeverity::Error, database->GetPath(), NoDatabaseYet(database->GetPath()));
      return false;
    case DatabaseOpenOutcome::NeedsUpgrade: {
      // Verified as the dry run previews it: through an upgraded copy, the game's file untouched.
      const std::string gameDatabase = database->GetPath();
      Logger& logger = Logger::Instance();
      const LogSeverity level = logger.GetLogLevel();
      logger.SetLogLevel(LogSeverity::Normal);
      Logf(
          "%s was written by an older version of the game; its scores are verified through an "
          "upgraded copy in the temporary folder, removed at the end. The file itself is left "
          "as it is.",
          LogSeverity::Normal, gameDatabase);
      logger.SetLogLevel(level);
      preview = std::make_unique<PreviewFolder>();
      std::string problem;
      if (!OpenPreviewDatabase(*preview, true, database, &problem)) {
        Logf("Nothing was verified: no upgraded copy of %s can be made: %s. It was left as it was.",
             LogSeverity::Error, gameDatabase, problem);
        return false;
      }
      if (!database->IsUsable()) {
        Logf(
            "Nothing was verified: the copy of %s could not be upgraded (see the error above); "
            "the file itself was left as it was.",
            LogSeverity::Error, gameDatabase);
        return false;
      }
      return true;
    }
    default:
      break;
  }
  if (!database->IsUsable()) {
    if (database->LastFailure().kind == SqlFailureKind::Damaged) {
      LogDamagedDatabase(database->GetPath(), database->LastFailure().message,
                         "Nothing was verified, and the file was left as it is.");
      return false;
    }
    Logf(
        "Nothing was verified: %s cannot be used safely (see the error above); it was left as "
        "it was.",
        LogSeverity::Error, database->GetPath());
    return false;
  }
  return true;
}

int VerifyRun::Run() {
  // The report is judged and created before anything is logged: refused, it is a bad command
  // line, which touches nothing (not even the log).
  if (!options.reportPath.empty() && !OpenReportOrRefuse(report, options.reportPath))
    return ExitBadCommandLine;
  // Nothing is written, so the game folder's lock is neither needed nor taken, as in a dry run;
  // and as a dry run, it keeps the previous log once and writes none beside a run that holds the
  // game folder. The log begins with the build, as every run's does.
  StartRunLog(options.quiet, AnotherRunHoldsGameFolder(), "verify run");
  Logger& logger = Logger::Instance();
  if (options.quiet) logger.SetLogLevel(LogSeverity::Warning);
  RemoveLeftoverPreviews();  // of runs killed outright, before this one may make its own
  const bool opened = OpenDatabase();
  logger.SetLogLevel(RunLogLevel(options));
  if (!options.songsDir.empty()) songs = std::make_unique<SongLibrary>(options.songsDir);

  bool readFailed = false;
  if (opened) {
    gameFolder = PathUtil::BaseFolder();
    replaysFolder = PathUtil::Normalize(PathUtil::MakeAbsolute("./replays"));
    std::int64_t rows = 0;
    readFailed = !database->CountStoredScores(rows);
    ProgressLine progress(options.quiet && !readFailed, static_cast<int>(rows));
    int done = 0;
    bool stopped = false;  // a row could not be checked: nothing after it is
    // One pool for the run, started before the sort: no more workers than rows; one job is no
    // worker at all.
    const int jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
    workers = std::make_unique<WorkerPool>(
        jobs > 1 ? static_cast<int>(std::min<std::int64_t>(jobs, rows)) : 0);
    SqlFailure visitCause;
    if (!readFailed) {
      readFailed = !VisitRows(
          [&](const StoredScoreRow& row, const StoredScoreFields& fields) {
            // A window ends where the chart changes, so that the next window's pipeline never loads
            // the chart held from this one again (unless one chart has more rows than a window
            // may).
            const bool windowFull =
                reading && reading->count >= kRowsAhead &&
                (row.chartHash != reading->rows[reading->count - 1].row.chartHash ||
                 reading->count >= kMostRowsAhead);
            if (windowFull && !NextWindow(std::move(reading), progress, done)) {
              stopped = true;
              return false;
            }
            if (!reading) {
              if (spare) {
                reading = std::move(spare);
                reading->Clear();
              } else {
                reading = std::make_unique<RowWindow>();
                reading->rows.reserve(kRowsAhead);
              }
            }
            reading->Add(row, fields);
            return true;
          },
          rows, visitCause);
    } else {
      visitCause = database->LastFailure();
    }
    // The rows read before a failed read are checked all the same.
    // The windows still held are checked in turn, each started while the one before is checked.
    if (!stopped && reading) stopped = !NextWindow(std::move(reading), progress, done);
    while (!stopped && (checking || started || locating))
      stopped = !NextWindow(nullptr, progress, done);
    // After a stop, what the workers may still be looking for goes first.
    if (locating) WaitForLocateJobs(*locating);
    for (RowWindow* rest : {checking.get(), started.get()})
      if (rest) EndWindow(*rest);
    readFailed = readFailed || stopped;
    progress.Finish();
    // The run writes nothing of maps.db: a full disk is the one of SQLite's temporary files,
    // where the rows are sorted.
    const SqlFailure& readCause = lookupFailed ? lookupCause : visitCause;
    if (readFailed && !lookupFailed && visitCause.kind == SqlFailureKind::Full) {
      Logf(
          "Verifying stopped: the temporary folder %s is full (%s); SQLite sorts the stored "
          "scores of %s there. The %d stored scores checked before are reported below; the "
          "others were not checked. Make room there, or set %s to a folder with room, then run "
          "--verify again.",
          LogSeverity::Error, Platform::DatabaseTemporaryFolder(), visitCause.message,
          database->GetPath(), report.Checked(),
          std::string(Platform::DatabaseTemporaryFolderVariable()));
    } else if (readFailed && readCause.kind == SqlFailureKind::Damaged) {
      LogDamagedDatabase(database->GetPath(), readCause.message,
                         FormatString("Verifying stopped there: the %d stored scores checked "
                                      "before are reported below; the others were not checked.",
                                      report.Checked()));
    } else if (readFailed) {
      Logf(
          "Verifying stopped: %s could not be read (%s). The %d stored scores "
          "checked before are reported below; the others were not checked.",
          LogSeverity::Error, database->GetPath(), readCause.message, report.Checked());
    }
  }

  const bool reportWritten = report.FinishCsv();
  // The report and the last line are shown even in quiet mode.
  if (options.quiet) logger.SetLogLevel(LogSeverity::Normal);
  if (opened) {
    VerifyReport::SummaryOptions summary;
    summary.quiet = options.quiet;
    summary.songsDir = options.songsDir;
    summary.csv = !options.reportPath.empty();
    report.LogSummary(summary);
  }
  Logf(
      "Verified %d stored scores: %d agree with their replays, %d differ, %d could not be "
      "checked.%s",
      LogSeverity::Normal, report.Checked(), report.Count(VerifyOutcome::Agrees),
      report.Count(VerifyOutcome::Differs), report.Unchecked(),
      options.noWait ? "" : " press enter to exit.");
  // The temporary copy goes before the wait: a window closed instead would leave it behind.
  held = HeldChart();
  database.reset();
  preview.reset();
  WaitForEnterUnlessNoWait(options);
  if (!opened || readFailed) return ExitDatabaseUnusable;
  if (!reportWritten) return ExitIncomplete;
  return report.Count(VerifyOutcome::Differs) > 0 ? ExitDiffers : ExitCompleted;
}

bool VerifyRun::NextWindow(std::unique_ptr<RowWindow> next, ProgressLine& progress, int& done) {
  // Its replays are looked for, and read, on the workers from now on; without workers, all of it
  // runs on this thread when waited for.
  if (next) LocateOnWorkers(*next);
  // The oldest window is checked meanwhile: its replays were read two windows ago, and its
  // charts loaded while the window before it was checked. Its pipeline stays until the window
  // started next takes its plans.
  bool checked = !checking || CheckRows(*checking, checking->count, progress, done);
  if (checking) EndChecking(*checking);
  // While the workers still look for the replays of the window read before, the rows of the
  // window started next are checked on (at the start of the rows, there is nothing else to do).
  while (checked && locating && started && started->checked < started->count &&
         !AllRun(locating->locateJobs))
    checked = CheckRows(*started, started->checked + 1, progress, done);
  if (!checked) {
    // The rows of next go with it: what the workers look for in them is done first.
    if (next) WaitForLocateJobs(*next);
    return false;
  }
  // The window whose replays were looked for since the last call is started: its charts load
  // while the next is checked.
  if (locating) {
    WaitLocated(*locating);
    StartWindow(*locating);
  }
  if (checking) {
    EndWindow(*checking);
    spare = std::move(checking);
  }
  checking = std::move(started);
  started = std::move(locating);
  locating = std::move(next);
  return true;
}

void VerifyRun::LocateOnWorkers(RowWindow& rows) {
  rows.locateJobs.clear();
  try {
    WorkerPool::Burst burst(*workers);
    rows.locateJobs.reserve(rows.count / kRowsLocatedPerJob + 1);
    PendingRow* const pending = rows.rows.data();
    for (std::size_t first = 0; first < rows.count; first += kRowsLocatedPerJob) {
      const std::size_t last = std::min(rows.count, first + kRowsLocatedPerJob);
      rows.locateJobs.push_back(workers->Submit([this, pending, first, last] {
        try {
          LocateRows(pending + first, last - first, gameFolder, replaysFolder);
        } catch (const std::bad_alloc&) {
        }
      }));
    }
  } catch (const std::bad_alloc&) {
  }
}

void VerifyRun::WaitForLocateJobs(RowWindow& rows) {
  for (const std::shared_ptr<WorkerPool::Job>& job : rows.locateJobs) workers->Wait(job);
  rows.locateJobs.clear();
}

void VerifyRun::WaitLocated(RowWindow& rows) {
  WaitForLocateJobs(rows);
  // What a worker had not the memory to look for (or was never queued) is looked for here.
  for (std::size_t row = 0; row < rows.count; ++row) {
    PendingRow& pending = rows.rows[row];
    if (pending.located) continue;
    try {
      Locate(pending, gameFolder, replaysFolder);
    } catch (const std::bad_alloc&) {
      pending.outOfMemory = true;
    }
  }
}

bool VerifyRun::VisitRows(const SortedScoreReader::Visit& visit, std::int64_t rows,
                          SqlFailure& cause) {
  if (workers->ThreadCount() > 0 && rows >= kRowsSortedApart) {
    SortedScoreReader reader;
    if (reader.Start(database->GetPath())) {
      try {
        preloaded.Queue(database->GetPath(), *workers, kMostChartsPreloaded,
                        [&reader] { return !reader.SortEnded(); });
      } catch (const std::bad_alloc&) {
        // What was queued before is used; the rest loads as the windows plan it.
      }
      if (reader.WaitSorted()) {
        if (reader.VisitRows(visit)) return true;
        if (reader.ReadFailed()) {
          // What the run's connection would have logged for the same failed read.
          Logf("Query Failed -> %s", LogSeverity::Warning, reader.StepMessage());
          cause = reader.Failure();
        } else {
          cause = database->LastFailure();
        }
        return false;
      }
    }
  }
  // With workers, the charts of few rows load while this thread sorts them.
  if (workers->ThreadCount() > 0 && rows > 0 && rows < kRowsSortedApart) {
    const std::size_t most =
        std::min(kMostChartsPreloaded, static_cast<std::size_t>(rows) *
                                           static_cast<std::size_t>(workers->ThreadCount()) /
                                           kRowsSortedPerChartLoad);
    try {
      preloaded.Queue(
          database->GetPath(), *workers, most, [] { return true; }, false);
    } catch (const std::bad_alloc&) {
    }
  }
  const bool visited = database->VisitStoredScoresByReplay(visit);
  cause = database->LastFailure();
  return visited;
}

void VerifyRun::StartWindow(RowWindow& rows) {
  // The pipeline plans the rows whose replay was found, in order, each by the row's own hash.
  rows.ListFound();
  ReplayPipeline::Steps steps;
  steps.holdsReplay = [](const FileEntry&, SqlFailure&) { return false; };
  steps.findChart = [this](const std::string& chartHash) {
    // The lookups of one burst of planning share a read of maps.db, as long as it is brief; a
    // search of the songs folder may take long, so none is held across it.
    if (songs)
      database->EndReads();
    else
      database->HoldReadsBriefly();
    return LookUpChart(*database, songs.get(), chartHash);
  };
  steps.planningPaused = [this] { database->EndReads(); };
  steps.queuedChart = [this](const std::string& path, const std::string& hash) {
    return preloaded.Take(path, hash);
  };
  steps.chartHashOf = [&rows](const FileEntry& entry) -> const std::string& {
    return *rows.hashes[static_cast<std::size_t>(&entry - rows.entries.data())];
  };
  steps.hitsReadAhead = [&rows](const FileEntry& entry) {
    return rows.readHits[static_cast<std::size_t>(&entry - rows.entries.data())];
  };
  rows.pipeline =
      std::make_unique<ReplayPipeline>(rows.entries, replaysFolder, std::move(steps), *workers);
  // The window before has checked half its rows: their plans and reads serve this one's first.
  if (checking && checking->pipeline) rows.pipeline->ReuseFrom(*checking->pipeline);
  if (rows.entries.empty()) return;
  try {
    rows.firstPlan = rows.pipeline->Next();
  } catch (const std::bad_alloc&) {
    rows.firstPlanFailed = true;
  }
}

bool VerifyRun::CheckRows(RowWindow& rows, std::size_t end, ProgressLine& progress, int& done) {
  for (; rows.checked < end; ++rows.checked) {
    if (!CheckRow(rows.rows[rows.checked], rows)) return false;
    progress.Update(++done);
  }
  return true;
}

void VerifyRun::EndChecking(RowWindow& rows) {
  // The held chart outlives this window's pipeline: it no longer waits for its workers.
  if (rows.checkingEnded) return;
  rows.checkingEnded = true;
  held.plan.reset();
  rows.firstPlan.reset();
}

void VerifyRun::EndWindow(RowWindow& rows) {
  EndChecking(rows);
  rows.pipeline.reset();
}

bool VerifyRun::CheckRow(PendingRow& pending, RowWindow& rows) {
  const StoredScoreRow& row = pending.row;
  if (row.replay.empty()) {
    report.AddWithoutReplay();
    return true;
  }
  bool readFailed = false;
  VerifyResult& result = rowResult;
  // Nothing of the row before (the row's own texts and counts join it once it is checked).
  auto start = [&result] {
    result.outcome = VerifyOutcome::NoChart;
    result.recomputed = ScoreValues();
    result.scored = false;
    result.reason.clear();
  };
  try {
    if (pending.outOfMemory) throw std::bad_alloc();
    // The plan is taken first, so that the plans stay in step with the rows whatever happens to
    // this one (a plan that could not be made is passed over by the pipeline).
    std::unique_ptr<PlannedReplay> plan;
    if (pending.Path()) {
      if (rows.plansTaken++ > 0)
        plan = rows.pipeline->Next();
      else if (rows.firstPlanFailed)
        throw std::bad_alloc();
      else
        plan = std::move(rows.firstPlan);
    }
    start();
    Check(pending, plan.get(), *rows.pipeline, readFailed, result);
    rows.pipeline->Recycle(std::move(plan));
  } catch (const std::bad_alloc&) {
    // What the row's checking held is gone with the exception; the chart may be half made.
    held = HeldChart();
    Warn(VerifyOutcome::ReplayUnreadable, row.replay,
         FormatString("Not enough memory to check %s; it was skipped", row.replay));
    start();
    result.outcome = VerifyOutcome::ReplayUnreadable;
    result.reason = "not enough memory to check it";
  }
  if (readFailed) return false;
  // The row is done with: its texts and counts are the result's now, and it keeps the result's
  // old strings for the rows read into it later.
  result.replay.swap(pending.row.replay);
  result.chartHash.swap(pending.row.chartHash);
  std::swap(result.stored, pending.fields);
  report.Add(result);
  return true;
}

void VerifyRun::Check(const PendingRow& pending, PlannedReplay* plan, ReplayPipeline& rowPipeline,
                      bool& readFailed, VerifyResult& result) {
  const StoredScoreRow& row = pending.row;
  const std::string* const found = LocateReplay(pending, result);
  if (!found) return;
  const std::string& path = *found;
  if (plan->outOfMemory) throw std::bad_alloc();

  scoring.Clear();
  scoring.replay = row.replay;
  const ReplayWarning warn = Warner(row.replay);
  HitCounts counts;
  bool scored = false;
  // The chart held until now is done with: freed on a worker, as HoldPlannedChart would free it
  // here.
  if (held.record && held.record->hash != plan->chartHash) rowPipeline.Retire(std::move(held.plan));
  switch (HoldPlannedChart(*plan, songs.get(), held, scoring, warn)) {
    case ChartSearch::ReadFailed:
      readFailed = true;
      lookupFailed = true;
      lookupCause = plan->chart->lookup.cause;
      return;
    case ChartSearch::NoChart:
      break;
    case ChartSearch::Found:
      scored = ScoreReplayWithHeldChart(path, held, counts, scoring, warn, options.quiet, plan,
                                        &rowPipeline);
      break;
  }
  if (!scored) {
    // The machine ran short of open files or memory: no warning of the scoring said so.
    if (scoring.outcome == ReplayOutcome::NotStored)
      Warn(VerifyOutcome::ReplayUnreadable, row.replay,
           FormatString("Could not check %s: %s", row.replay, scoring.reason));
    result.outcome = UncheckedOutcome(scoring.outcome);
    result.reason = scoring.reason;
    return;
  }
  // Only the counts are compared, so the record names no file; the timestamp is not compared:
  // copying a replay file changes its last-write time.
  const ScoreRecord score =
      MakeScoreRecord(counts, held.maxHitScore, std::string(), std::string(), 0);
  result.scored = true;
  result.recomputed = {score.score, score.crit, score.near, score.miss};
  const std::string difference = StoredDifference(pending.fields, result.recomputed);
  if (difference.empty()) {
    Logf("Stored score agrees with its replay: %s", LogSeverity::Info, row.replay);
    result.outcome = VerifyOutcome::Agrees;
    return;
  }
  Warn(
      VerifyOutcome::Differs, row.replay,
      FormatString("Stored score differs from its replay: %s: stored %s, recomputed %s", row.replay,
                   DescribeStoredScore(pending.fields), DescribeScore(result.recomputed)));
  result.outcome = VerifyOutcome::Differs;
  const std::string readFrom = result.reason;
  result.reason = difference;
  if (!readFrom.empty()) result.reason += "; " + readFrom;
}

const std::string* VerifyRun::LocateReplay(const PendingRow& pending, VerifyResult& result) {
  const std::string& path = pending.named;
  const std::string& here = pending.here;
  if (pending.found == PendingRow::Found::Named) return &path;
  if (pending.found == PendingRow::Found::Here) {
    Logf("Replay file %s is not there; checking %s, the same file in this game folder",
         LogSeverity::Info, path, here);
    result.reason = "the replay was read from " + here;
    return &here;
  }
  Warn(VerifyOutcome::ReplayMissing, pending.row.replay,
       FormatString("Replay file not found: %s (nor in this game folder, %s)", path, here));
  result.outcome = VerifyOutcome::ReplayMissing;
  result.reason = "no replay file at " + path + " nor at " + here;
  return nullptr;
}

}  // namespace

int RunVerify(const RunOptions& options) {
  VerifyRun run(options);
  return run.Run();
}
