#include "database/DatabaseUpgrade.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

#include "database/ChartHash.h"
#include "database/ChartIndex.h"
#include "database/DatabaseSchema.h"
#include "database/ScoreStorage.h"
#include "database/SqlDatabase.h"
#include "shared/DiskFile.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/TaskTimer.h"
#include "shared/platform/Platform.h"

namespace {

// SQLite compares table names without regard to letter case, and so must the check for them.
bool SameTableName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool HasTable(const std::vector<std::string>& tables, const std::string& name) {
  for (const std::string& table : tables)
    if (SameTableName(table, name)) return true;
  return false;
}

// Reading the schema is the first thing that touches the file's content, so a file that is not
// a database, is damaged or is locked fails here, before anything could be written.
bool ReadTableNames(SqlDatabase& database, std::vector<std::string>& tables) {
  SqlStatement rows = database.TryQuery("SELECT name FROM sqlite_master WHERE type='table'");
  if (!rows.IsValid()) return false;
  while (rows.StepRow()) tables.push_back(rows.TextColumn(0));
  return !rows.StepFailed();
}

bool WholeFileEquals(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  DiskFile file;
  if (!file.OpenRead(path) || file.GetSize() != bytes.size()) return false;
  std::vector<std::uint8_t> content(bytes.size());
  if (!content.empty() &&
      file.Read(content.data(), static_cast<std::uint32_t>(content.size())) != content.size())
    return false;
  return content == bytes;
}

void RemoveFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ignored);
}

class DatabaseOpening {
 public:
  DatabaseOpening(SqlDatabase& database, const std::string& path, ChartDatabase& events)
      : database(database), path(path), folder(PathUtil::FolderOf(path)), events(events) {}

  DatabaseOpenOutcome Open(bool readOnly, ChartIndex& index);

 private:
  template <typename... Args>
  DatabaseOpenOutcome Unusable(const char* format, const Args&... args) {
    Logf(format, LogSeverity::Error, path, args...);
    return DatabaseOpenOutcome::Unusable;
  }

  // False also when no version row has rowid 1: the stamp would then change nothing.
  bool StampCurrentVersion() {
    return database.Exec(
               FormatString("UPDATE Database SET `version`=%d WHERE `rowid`=1", CurrentVersion)) &&
           database.Changes() == 1;
  }
  DatabaseOpenOutcome CreateDatabase();
  DatabaseOpenOutcome Upgrade(int version);
  bool RunUpgradeSteps(int version);
  bool MigrateCharts();
  bool ReadDifficultyScores(SqlStatement& scores, const std::string& hash,
                            std::vector<ScoreRecord>& migrated);
  std::string WriteReplay(const std::string& hash, std::int64_t timestamp,
                          const std::vector<std::uint8_t>& data);
  std::string BesideDatabase(const std::string& relative) const {
    return PathUtil::Normalize(PathUtil::MakeAbsoluteFrom(relative, folder));
  }

  SqlDatabase& database;
  const std::string& path;
  const std::string folder;
  ChartDatabase& events;
  bool chartsMigrated = false;
  // Replay files this upgrade wrote: removed again when the upgrade rolls back.
  std::vector<std::string> writtenReplays;
  std::set<std::string> namedReplays;  // every replay path given to a migrated score
};

DatabaseOpenOutcome DatabaseOpening::Open(bool readOnly, ChartIndex& index) {
  if (readOnly && !PathUtil::IsFile(path)) {
    Logf("Database [%s] does not exist; a run would create it", LogSeverity::Normal, path);
    return DatabaseOpenOutcome::NeedsCreate;
  }
  const bool opened = readOnly ? database.OpenReadOnly(path) : database.Open(path);
  if (!opened) return Unusable("Failed to open database [%s]: %s", database.ErrorMessage());

  std::vector<std::string> tables;
  if (!ReadTableNames(database, tables))
    return Unusable("Cannot read database [%s]: %s", database.ErrorMessage());

  if (!HasTable(tables, "Database")) {
    for (const char* table : DataTableNames) {
      if (HasTable(tables, table))
        return Unusable("Database [%s] holds a %s table but no version; it was left untouched",
                        std::string(table));
    }
    if (readOnly) {
      Logf("Database [%s] is empty; a run would create its tables", LogSeverity::Normal, path);
      return DatabaseOpenOutcome::NeedsCreate;
    }
    // The version query of a new file fails and logs, as every opening of a new file does.
    database.Query("SELECT version FROM `Database`");
    return CreateDatabase();
  }

  int version = 0;
  {
    SqlStatement select = database.TryQuery("SELECT version FROM `Database`");
    if (!select.IsValid() || !select.Step())
      return Unusable("Cannot read the version of database [%s]: %s", database.ErrorMessage());
    if (select.LastStepResult() == 100) version = select.IntColumn(0);
  }

  if (version > CurrentVersion)
    return Unusable(
        "Database [%s] has version %d, newer than %d: it was written by a newer game and was "
        "left untouched",
        version, CurrentVersion);
  if (version == CurrentVersion) {
    std::string error;
    if (!index.LoadIndex(database, &error)) return Unusable("Cannot read database [%s]: %s", error);
    // A read-only file or folder lets the open succeed and then fails every insert: find out
    // now, with one line, through a change that is rolled back before it reaches the file. It
    // must really change a row (SQLite skips rewriting an identical one), so that SQLite needs
    // to write the file and create its journal beside it; a crash before the rollback leaves a
    // journal that SQLite plays back at the next open.
    if (!readOnly) {
      const bool writable =
          database.TryExec("BEGIN") &&
          database.TryExec("UPDATE Database SET `version`=-`version` WHERE `rowid`=1");
      const std::string reason = database.ErrorMessage();
      database.TryExec("ROLLBACK");
      if (!writable) return Unusable("Database [%s] cannot be written: %s", reason);
    }
    events.onIndexLoaded.Call(index.FolderMap());
    return DatabaseOpenOutcome::Current;
  }
  if (version < OldestSupportedVersion)
    return Unusable(
        "Database [%s] has version %d, which cannot be upgraded (the oldest known is %d); it was "
        "left untouched",
        version, OldestSupportedVersion);
  if (readOnly) {
    Logf("Database [%s] is at version %d; a run would back it up and upgrade it to %d",
         LogSeverity::Normal, path, version, CurrentVersion);
    return DatabaseOpenOutcome::NeedsUpgrade;
  }
  return Upgrade(version);
}

DatabaseOpenOutcome DatabaseOpening::CreateDatabase() {
  // One transaction, so that a crash cannot leave a stamped file with missing tables.
  bool created =
      database.Exec("BEGIN") && database.Exec("DROP TABLE IF EXISTS Database") &&
      database.Exec(CreateDatabaseTableSql) &&
      database.Exec(FormatString("INSERT OR REPLACE INTO Database(rowid, version) VALUES(1, %d)",
                                 CurrentVersion));
  created = created && CreateTables(database) && StampCurrentVersion() && database.Exec("END");
  if (created) return DatabaseOpenOutcome::Created;
  const std::string reason = database.ErrorMessage();
  database.TryExec("ROLLBACK");
  return Unusable("Could not create the tables of database [%s]: %s", reason);
}

DatabaseOpenOutcome DatabaseOpening::Upgrade(int version) {
  TaskTimer timer(FormatString("Upgrading db (%d -> %d)", version, CurrentVersion));

  const std::string backup = BackupPathFor(path, static_cast<std::int64_t>(std::time(nullptr)));
  // The connection is closed for the copy: on Windows its handle keeps others from opening the
  // file for reading, and on POSIX closing a second descriptor would drop SQLite's locks.
  database.Close();
  std::uint32_t error = 0;
  if (!PathUtil::CopyFileTo(path, backup, false, &error))
    return Unusable("Could not back up database [%s] to [%s] (%s); it was not upgraded", backup,
                    SystemErrorText(error));
  if (!database.Open(path))
    return Unusable("Failed to open database [%s]: %s", database.ErrorMessage());
  events.onUpgradeStarted.Call(1);

  if (!database.Exec("BEGIN"))
    return Unusable("Could not upgrade database [%s]: %s", database.ErrorMessage());
  bool upgraded = RunUpgradeSteps(version);
  upgraded = upgraded && StampCurrentVersion();
  upgraded = upgraded && database.Exec("END");
  if (!upgraded) {
    const std::string reason = database.ErrorMessage();
    database.TryExec("ROLLBACK");
    for (const std::string& replay : writtenReplays) RemoveFile(replay);
    return Unusable("Could not upgrade database [%s] (%s); it was left as it was, backup in [%s]",
                    reason, backup);
  }
  // VACUUM cannot run inside a transaction; the upgrade is already safe when it fails.
  if (chartsMigrated) database.Exec("VACUUM");
  events.onUpgradeFinished.Call();
  return DatabaseOpenOutcome::Upgraded;
}

bool DatabaseOpening::RunUpgradeSteps(int version) {
  for (int step = version; step < CurrentVersion; ++step) {
    bool done = true;
    switch (step) {
      case 8:
        done = database.Exec("ALTER TABLE Scores ADD COLUMN hitstats BLOB");
        break;
      case 9:
        done = database.Exec("ALTER TABLE Scores ADD COLUMN timestamp INTEGER");
        break;
      case 10:
        done = database.Exec("ALTER TABLE Difficulties ADD COLUMN hash TEXT");
        break;
      case 11:
        done = database.Exec(
            "CREATE TABLE Collections(collection TEXT, mapid INTEGER, UNIQUE(collection,mapid), "
            "FOREIGN KEY(mapid) REFERENCES Maps(rowid))");
        break;
      case 12:
        done = MigrateCharts();
        break;
      case 13:
        // The migrated tables were created with these columns already.
        if (!chartsMigrated) {
          done = database.Exec("ALTER TABLE Charts ADD COLUMN custom_offset INTEGER") &&
                 database.Exec("ALTER TABLE Scores ADD COLUMN user_name TEXT") &&
                 database.Exec("ALTER TABLE Scores ADD COLUMN user_id TEXT") &&
                 database.Exec("ALTER TABLE Scores ADD COLUMN local_score INTEGER");
        }
        done = done && database.Exec("UPDATE Charts SET custom_offset=0") &&
               database.Exec("UPDATE Scores SET local_score=1") &&
               database.Exec("UPDATE Scores SET user_name=\"\"") &&
               database.Exec("UPDATE Scores SET user_id=\"\"");
        break;
    }
    if (!done) return false;
  }
  return true;
}

// Difficulties become hashed charts: every score whose chart file can be read is kept, its
// chart_hash the hash of that file and its replay data written out to the replays folder.
bool DatabaseOpening::MigrateCharts() {
  std::int32_t total = 1;
  {
    SqlStatement count = database.Query("SELECT COUNT(rowid) FROM Difficulties");
    if (count.StepRow()) total = count.IntColumn(0);
    if (!count.IsValid() || count.StepFailed()) return false;
  }
  events.onUpgradeProgress.Call(0, total);

  std::vector<ScoreRecord> migrated;
  {
    SqlStatement difficulties = database.Query("SELECT rowid,path FROM Difficulties");
    SqlStatement countScores = database.Query("SELECT COUNT(*) FROM scores WHERE diffid=?");
    SqlStatement scores = database.Query(
        "SELECT rowid,score,crit,near,miss,gauge,gameflags,hitstats,timestamp,diffid FROM Scores "
        "WHERE diffid=?");
    if (!difficulties.IsValid() || !countScores.IsValid() || !scores.IsValid()) return false;

    for (std::int32_t i = 0; difficulties.StepRow(); ++i) {
      if (i % 16 == 0) events.onUpgradeProgress.Call(i, total);
      const std::int32_t difficultyId = difficulties.IntColumn(0);
      const std::string chartPath = difficulties.TextColumn(1);

      countScores.BindInt(1, difficultyId);
      const bool hasScores = countScores.StepRow() && countScores.IntColumn(0) > 0;
      const bool countFailed = countScores.StepFailed();
      countScores.Reset();
      if (countFailed) return false;
      if (!hasScores) continue;

      DiskFile chart;
      if (!chart.OpenRead(PathUtil::IsAbsolute(chartPath)
                              ? chartPath
                              : PathUtil::MakeAbsoluteFrom(chartPath, folder))) {
        Logf("Could not open chart file at \"%s\" scores will be lost.", LogSeverity::Warning,
             chartPath);
        continue;
      }
      const std::string hash = HashChartFile(chart);
      scores.BindInt(1, difficultyId);
      const bool read = ReadDifficultyScores(scores, hash, migrated);
      scores.Reset();
      if (!read) return false;
    }
    if (difficulties.StepFailed()) return false;
  }  // every statement on the old tables is finalised before they are dropped

  if (!database.Exec("DROP TABLE IF EXISTS Maps") ||
      !database.Exec("DROP TABLE IF EXISTS Difficulties") || !CreateTables(database))
    return false;
  SqlStatement insert = database.Query(
      "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash) "
      "VALUES(?,?,?,?,?,?,?,?,?)");
  if (!insert.IsValid()) return false;
  const auto count = static_cast<std::int32_t>(migrated.size());
  for (std::int32_t k = 0; k < count; ++k) {
    BindScore(insert, migrated[k], false);
    if (!insert.Step()) return false;
    insert.Reset();
    if (k % 16 == 0) events.onUpgradeProgress.Call(k, count);
  }
  chartsMigrated = true;
  return true;
}

bool DatabaseOpening::ReadDifficultyScores(SqlStatement& scores, const std::string& hash,
                                           std::vector<ScoreRecord>& migrated) {
  while (scores.StepRow()) {
    ScoreRecord score;
    score.score = scores.IntColumn(1);
    score.crit = scores.IntColumn(2);
    score.near = scores.IntColumn(3);
    score.miss = scores.IntColumn(4);
    score.gauge = static_cast<float>(scores.DoubleColumn(5));
    score.gameflags = static_cast<std::uint32_t>(scores.IntColumn(6));
    score.timestamp = scores.Int64Column(8);
    score.chart_hash = hash;
    score.replay = WriteReplay(hash, score.timestamp, scores.BlobColumn(7));
    migrated.push_back(std::move(score));
  }
  return !scores.StepFailed();
}

// Returns the path the score's row names. Plays of one chart within the same second share a
// time stamp, so later ones get "_2", "_3", ... before the extension; an existing file is never
// overwritten, but one already holding exactly these bytes (left by an interrupted upgrade) is
// taken as it is.
std::string DatabaseOpening::WriteReplay(const std::string& hash, std::int64_t timestamp,
                                         const std::vector<std::uint8_t>& data) {
  const std::string replays = BesideDatabase("replays");
  const std::string chartFolder = BesideDatabase("replays/" + hash);
  if (!PathUtil::IsFolder(replays)) PathUtil::CreateFolder(replays);
  if (!PathUtil::IsFolder(chartFolder)) PathUtil::CreateFolder(chartFolder);

  const std::string stamp = LocalTimeStamp(timestamp);
  std::string replay;
  for (int n = 1;; ++n) {
    replay = BesideDatabase("replays/" + hash + "/" + stamp +
                            (n == 1 ? std::string() : FormatString("_%d", n)) + ".urf");
    if (namedReplays.count(replay)) continue;
    if (!PathUtil::IsFile(replay)) break;
    if (WholeFileEquals(replay, data)) {
      namedReplays.insert(replay);
      return replay;
    }
  }
  namedReplays.insert(replay);

  DiskFile file;
  if (!file.OpenWrite(replay)) {
    Logf("Could not open replay file at \"%s\" replay data will be lost.", LogSeverity::Warning,
         replay);
    return replay;
  }
  writtenReplays.push_back(replay);
  if (!data.empty() &&
      file.Write(data.data(), static_cast<std::uint32_t>(data.size())) != data.size()) {
    Logf("Could not write replay file at \"%s\" replay data will be lost.", LogSeverity::Warning,
         replay);
  }
  return replay;
}

}  // namespace

DatabaseOpenOutcome OpenChartDatabase(SqlDatabase& database, const std::string& path, bool readOnly,
                                      ChartIndex& index, ChartDatabase& events) {
  DatabaseOpening opening(database, path, events);
  return opening.Open(readOnly, index);
}

// "%F" spelled out as "%Y-%m-%d": older C runtimes on Windows do not know it.
std::string LocalTimeStamp(std::int64_t unixSeconds) {
  std::tm local{};
  char text[128] = {0};
  if (!Platform::LocalTime(static_cast<std::time_t>(unixSeconds), &local) ||
      std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local) == 0)
    return FormatString("%lld", static_cast<long long>(unixSeconds));
  return text;
}

std::string BackupPathFor(const std::string& databasePath, std::int64_t unixSeconds) {
  return databasePath + "_" + LocalTimeStamp(unixSeconds) + ".bak";
}
