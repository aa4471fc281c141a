#include "database/DatabaseOpening.h"

#include <ctime>
#include <vector>

#include "database/ChartIndex.h"
#include "database/DatabaseSchema.h"
#include "database/DatabaseUpgrade.h"
#include "database/SqlDatabase.h"
#include "shared/DiskFile.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/TaskTimer.h"
#include "shared/WholeFile.h"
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

// Only a file with none of the game's five tables is new: anything else holds stored data.
bool HoldsNoGameTable(const std::vector<std::string>& tables) {
  if (HasTable(tables, "Database")) return false;
  for (const char* table : DataTableNames)
    if (HasTable(tables, table)) return false;
  return true;
}

// Reading the schema is the first thing that touches the file's content, so a file that is not
// a database, is damaged or is locked fails here, before anything could be written.
bool ReadTableNames(SqlDatabase& database, std::vector<std::string>& tables) {
  SqlStatement rows = database.TryQuery("SELECT name FROM sqlite_master WHERE type='table'");
  if (!rows.IsValid()) return false;
  while (rows.StepRow()) tables.push_back(rows.TextColumn(0));
  return !rows.StepFailed();
}

// The file's header says WAL mode (its read and write versions are 2).
bool IsInWalMode(const std::string& path) {
  std::uint32_t error = 0;
  const Platform::FileHandle file = Platform::OpenFileForReading(path, &error);
  if (file == Platform::InvalidFileHandle) return false;
  std::uint8_t header[20] = {0};
  const bool read = Platform::FileRead(file, header, sizeof header) == sizeof header;
  Platform::CloseFile(file);
  return read && header[18] == 2 && header[19] == 2;
}

// What a refused file most likely means for the player, and what to do, after the reason.
std::string RemedyFor(const SqlFailure& failure) {
  switch (failure.kind) {
    case SqlFailureKind::Busy:
      return ". Another program holds it (is the game running?): close the game and run again";
    case SqlFailureKind::Damaged:
      return ". It is not a database or it is damaged; it was left as it is: run the tool again "
             "with --salvage to rebuild it from what can still be read (with --dry-run --salvage "
             "to see first), or restore a backup of it (a maps.db_<time>.bak or "
             "maps.db_<time>.before-recovery beside it)";
    case SqlFailureKind::ReadOnly:
      return ". Make it and its folder readable and writable, then run again";
    case SqlFailureKind::Full:
      return ". Make room on the disk, then run again";
    case SqlFailureKind::IoError:
      return ". Check the disk, then run again";
    case SqlFailureKind::MachineShort:
      return ". The machine ran short of open files or memory, which is no fault of the file: "
             "close other programs, or raise the limit of open files (ulimit -n), then run again";
    default:
      return "";
  }
}

class DatabaseOpening {
 public:
  DatabaseOpening(SqlDatabase& database, const std::string& path, const DatabaseOpenEvents& events,
                  const std::string& chartFolder)
      : database(database),
        path(path),
        folder(PathUtil::FolderOf(path)),
        chartFolder(chartFolder.empty() ? folder : chartFolder),
        events(events) {}

  DatabaseOpenOutcome Open(bool readOnly, ChartIndex* index);
  const std::string& Backup() const { return backup; }

 private:
  template <typename... Args>
  DatabaseOpenOutcome Unusable(FormatText<std::string, Args...> format, const Args&... args) {
    Logf(format, LogSeverity::Error, path, args...);
    return DatabaseOpenOutcome::Unusable;
  }
  // The specified line as it stands, then the reason on a line of its own.
  DatabaseOpenOutcome UnusableOpen(const std::string& reason) {
    Unusable("Failed to open database [%s]");
    Logf("The reason: %s", LogSeverity::Error, reason);
    return DatabaseOpenOutcome::Unusable;
  }

  // SQLite's count of the commits other connections made to the file (PRAGMA data_version).
  bool ReadDataVersion(std::int64_t& version) {
    SqlStatement pragma = database.TryQuery("PRAGMA data_version");
    if (!pragma.StepRow()) return false;
    version = pragma.Int64Column(0);
    return true;
  }

  // False also when no version row has rowid 1: the stamp would then change nothing.
  bool StampCurrentVersion() {
    return database.Exec(
               FormatString("UPDATE Database SET `version`=%d WHERE `rowid`=1", CurrentVersion)) &&
           database.Changes() == 1;
  }
  // The opening of a file that holds some of the game's tables (tables: their names).
  DatabaseOpenOutcome OpenExisting(const std::vector<std::string>& tables, bool readOnly,
                                   ChartIndex* index);
  // Creates the tables of a new file. The game may have created its own since they were read:
  // then createdElsewhere is set, tables holds what the file holds now, nothing was changed and
  // the file is to be opened as an existing one.
  DatabaseOpenOutcome CreateDatabase(std::vector<std::string>& tables, bool& createdElsewhere);
  DatabaseOpenOutcome Upgrade(int version);

  // The failure just met, as SQLite and the system give it, with the remedy.
  std::string Failure() const {
    return database.LastFailure().message + RemedyFor(database.LastFailure());
  }

  SqlDatabase& database;
  const std::string& path;
  const std::string folder;
  const std::string chartFolder;
  const DatabaseOpenEvents& events;
  std::string backup;
};

DatabaseOpenOutcome DatabaseOpening::Open(bool readOnly, ChartIndex* index) {
  if (!readOnly) {
    std::string name;
    PathUtil::FolderOf(path, &name);
    WholeFile::RemoveLeftovers(folder, name);
  }
  if (readOnly && !Platform::IsFile(path)) {
    // A folder, a FIFO or a device of that name is no database a run could create.
    if (Platform::IsFolder(path) || !Platform::FileIdentity(path).empty())
      return UnusableOpen("not a regular file");
    Logf("Database [%s] does not exist; a run would create it", LogSeverity::Normal, path);
    return DatabaseOpenOutcome::NeedsCreate;
  }
  const bool opened = readOnly ? database.OpenReadOnly(path) : database.Open(path);
  if (!opened) return UnusableOpen(Failure());

  std::vector<std::string> tables;
  bool read = ReadTableNames(database, tables);
  if (!read && readOnly && database.LastFailure().kind == SqlFailureKind::ReadOnly &&
      IsInWalMode(path)) {
    // SQLite reads a file in WAL mode only with a -shm file beside it, which it cannot create
    // in a folder that cannot be written (a backup on read-only media). Without a -wal file all
    // that was committed is in the file itself, and nothing can change it there: it is read as
    // it is. A -wal file holds commits that cannot be read without the -shm file.
    if (Platform::IsFile(path + "-wal"))
      return Unusable(
          "Cannot read database [%s]: it is in WAL mode, its folder cannot be written, and the "
          "file [%s] beside it holds changes that SQLite can read only through a -shm file it "
          "would have to create there. Copy the game folder to a place that can be written, "
          "then give that copy with --game-dir",
          path + "-wal");
    Logf("Database [%s] is in WAL mode in a folder that cannot be written; it is read as it is",
         LogSeverity::Info, path);
    read = database.OpenImmutable(path) && ReadTableNames(database, tables);
  }
  if (!read) return Unusable("Cannot read database [%s]: %s", Failure());

  if (HoldsNoGameTable(tables)) {
    if (readOnly) {
      Logf("Database [%s] is empty; a run would create its tables", LogSeverity::Normal, path);
      return DatabaseOpenOutcome::NeedsCreate;
    }
    // The version query of a new file fails and logs, as every opening of a new file does.
    database.Query("SELECT version FROM `Database`");
    bool createdElsewhere = false;
    const DatabaseOpenOutcome created = CreateDatabase(tables, createdElsewhere);
    if (!createdElsewhere) return created;
  }
  return OpenExisting(tables, readOnly, index);
}

DatabaseOpenOutcome DatabaseOpening::OpenExisting(const std::vector<std::string>& tables,
                                                  bool readOnly, ChartIndex* index) {
  if (!HasTable(tables, "Database")) {
    for (const char* table : DataTableNames) {
      if (HasTable(tables, table))
        return Unusable("Database [%s] holds a %s table but no version; it was left untouched",
                        std::string(table));
    }
  }

  int version = 0;
  {
    SqlStatement select = database.TryQuery("SELECT version FROM `Database`");
    if (!select.IsValid() || !select.Step())
      return Unusable("Cannot read the version of database [%s]: %s", Failure());
    if (select.HasRow()) version = select.IntColumn(0);
  }

  if (version > CurrentVersion)
    return Unusable(
        "Database [%s] has version %d, newer than %d: it was written by a newer game, and this "
        "tool is older than the game. It was left untouched; use a version of this tool made "
        "for that game",
        version, CurrentVersion);
  if (version == CurrentVersion) {
    std::string error;
    if (index && !index->LoadIndex(database, &error))
      return Unusable("Cannot read database [%s]: %s", error);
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
      if (!writable)
        return Unusable("Database [%s] cannot be written: %s%s", reason,
                        RemedyFor(database.LastFailure()));
    }
    if (index) events.onIndexLoaded.Call(index->FolderMap());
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

DatabaseOpenOutcome DatabaseOpening::CreateDatabase(std::vector<std::string>& tables,
                                                    bool& createdElsewhere) {
  // One transaction, so that a crash cannot leave a stamped file with missing tables. The check
  // that the file is new is made again under its write lock: the game starting meanwhile may
  // have created its tables and charts, which must never be dropped.
  if (!database.Exec("BEGIN IMMEDIATE"))
    return Unusable("Could not create the tables of database [%s]: %s", Failure());
  tables.clear();
  if (!ReadTableNames(database, tables)) {
    const std::string reason = Failure();
    database.TryExec("ROLLBACK");
    return Unusable("Cannot read database [%s]: %s", reason);
  }
  if (!HoldsNoGameTable(tables)) {
    database.TryExec("ROLLBACK");
    createdElsewhere = true;
    Logf(
        "Database [%s] was given its tables by another program (the game?) meanwhile; it is "
        "opened as it is",
        LogSeverity::Info, path);
    return DatabaseOpenOutcome::Unusable;
  }
  bool created =
      database.Exec("DROP TABLE IF EXISTS Database") && database.Exec(CreateDatabaseTableSql) &&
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

  // The backup is taken under the connection's own locks, and the write lock the upgrade runs
  // under is taken right after it: a commit of the game in between would make the backup
  // another file than the one upgraded, so it is then taken again.
  const std::string firstName = BackupPathFor(path, static_cast<std::int64_t>(std::time(nullptr)));
  for (int attempt = 1;; ++attempt) {
    std::int64_t versionBefore = 0;
    std::string reason;
    if (!ReadDataVersion(versionBefore) ||
        !SaveSnapshotUnderFreeName(database, firstName, &backup, &reason)) {
      if (reason.empty()) reason = Failure();
      return Unusable("Could not back up database [%s] to [%s] (%s); it was not upgraded",
                      firstName, reason);
    }
    std::int64_t versionAfter = 0;
    // Writing from the start: a transaction that reads first is refused a write lock the game
    // holds at once, without the wait.
    const bool locked = database.Exec("BEGIN IMMEDIATE");
    if (locked && ReadDataVersion(versionAfter) && versionAfter == versionBefore) break;
    if (locked) database.TryExec("ROLLBACK");
    Platform::RemoveFile(backup);
    if (!locked || attempt == 3) {
      const std::string why = locked ? "another program kept changing it" : Failure();
      backup.clear();
      return Unusable("Could not upgrade database [%s] (%s); it was left as it was", why);
    }
  }
  events.onUpgradeStarted.Call(1);

  DatabaseUpgrade upgrade(database, folder, chartFolder, backup, events.onUpgradeProgress);
  bool upgraded = upgrade.RunSteps(version);
  upgraded = upgraded && StampCurrentVersion();
  upgraded = upgraded && database.Exec("END");
  if (!upgraded) {
    const std::string reason = database.ErrorMessage();
    // The rolled-back file is the one the backup copies: the copy is of no use then.
    if (database.TryExec("ROLLBACK") || !database.InTransaction()) Platform::RemoveFile(backup);
    upgrade.RemoveWrittenReplays();
    if (!upgrade.ReplayFailure().empty())
      return Unusable(
          "Could not upgrade database [%s]: the hit data of its old scores cannot be written to "
          "the replays folder [%s] (%s); it was left as it was. Make that folder writable, with "
          "room on its disk, and run again.",
          upgrade.ReplaysFolder(), upgrade.ReplayFailure());
    return Unusable("Could not upgrade database [%s] (%s); it was left as it was", reason);
  }
  // VACUUM cannot run inside a transaction; the upgrade is already safe when it fails.
  if (upgrade.ChartsMigrated()) database.Exec("VACUUM");
  events.onUpgradeFinished.Call();
  return DatabaseOpenOutcome::Upgraded;
}

}  // namespace

DatabaseOpenOutcome OpenChartDatabase(SqlDatabase& database, const std::string& path, bool readOnly,
                                      ChartIndex* index, const DatabaseOpenEvents& events,
                                      const std::string& chartFolder, std::string* backupPath) {
  DatabaseOpening opening(database, path, events, chartFolder);
  const DatabaseOpenOutcome outcome = opening.Open(readOnly, index);
  if (backupPath && outcome == DatabaseOpenOutcome::Upgraded) *backupPath = opening.Backup();
  return outcome;
}

bool SaveSnapshotUnderFreeName(SqlDatabase& database, const std::string& destination,
                               std::string* saved, std::string* reason) {
  const std::string temporary = WholeFile::TemporaryPathFor(destination);
  std::uint32_t error = 0;
  // A leftover of a killed run is removed first, so that the copy is a file of its own.
  if (!Platform::RemoveFile(temporary, &error)) {
    if (reason) *reason = SystemErrorText(error);
    return false;
  }
  if (!database.SnapshotTo(temporary, reason)) return false;
  if (WholeFile::PublishUnderFreeName(destination, saved, &error)) return true;
  if (reason) *reason = SystemErrorText(error);
  return false;
}

std::string BackupPathFor(const std::string& databasePath, std::int64_t unixSeconds) {
  return databasePath + "_" + LocalTimeStamp(unixSeconds) + ".bak";
}

std::string UndoPathFor(const std::string& databasePath, std::int64_t unixSeconds) {
  return databasePath + "_" + LocalTimeStamp(unixSeconds) + ".before-recovery";
}
