// Opening maps.db: read its schema version, then create the tables of a new file, back up and
// upgrade an older one, or (when asked) load the index of a current one. Stored data is never
// dropped on a failed open: only a file without a Database table and without any of the data tables
// counts as new, and a file that cannot be read, has a version this program does not know, cannot
// be backed up or fails to upgrade is left byte-identical. The upgrade steps (DatabaseUpgrade) and
// the version stamp run in one transaction, so an interrupted upgrade leaves the old file. Runs
// on the thread that opens the database.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "shared/EventList.h"

class ChartIndex;
class SqlDatabase;
struct FolderRecord;

// NeedsCreate and NeedsUpgrade occur only in read-only mode.
enum class DatabaseOpenOutcome { Created, Current, Upgraded, Unusable, NeedsCreate, NeedsUpgrade };

// The event lists the opening raises, kept by its owner.
struct DatabaseOpenEvents {
  // At the end of loading the index of a current file.
  EventList<std::map<std::int32_t, FolderRecord*>>& onIndexLoaded;
  // With 1 after the backup copy, before the first upgrade step.
  EventList<std::int32_t>& onUpgradeStarted;
  // (done, total) during the chart migration.
  EventList<std::int32_t, std::int32_t>& onUpgradeProgress;
  // Once the upgraded file is committed.
  EventList<>& onUpgradeFinished;
};

// Runs the whole opening on a closed database object. Every outcome other than Created, Current
// and Upgraded has logged its reason (Unusable: one Error line naming the file). The index (when
// given) is loaded, and onIndexLoaded raised, only for a current file; the upgrade raises the
// upgrade events. Relative chart paths of old files and the replays folder that the migration
// writes are taken beside the database file. chartFolder: where relative chart paths of an old file
// lie (empty: beside the file), for a copy opened away from its game folder. *backupPath (when
// given) receives the path of the backup an upgrade took.
DatabaseOpenOutcome OpenChartDatabase(SqlDatabase& database, const std::string& path, bool readOnly,
                                      ChartIndex* index, const DatabaseOpenEvents& events,
                                      const std::string& chartFolder = std::string(),
                                      std::string* backupPath = nullptr);

// Writes the database as of its last commit (SqlDatabase::SnapshotTo, outside a transaction)
// whole or not at all, under destination or, when anything has that name, the next free one
// (WholeFile::PublishUnderFreeName), set in *saved; never replaces a file. False, with the reason
// in *reason and nothing left, when it cannot be done. Logs nothing.
bool SaveSnapshotUnderFreeName(SqlDatabase& database, const std::string& destination,
                               std::string* saved, std::string* reason);

// The copy taken before an upgrade: the database path + "_" + LocalTimeStamp + ".bak".
std::string BackupPathFor(const std::string& databasePath, std::int64_t unixSeconds);
// The copy a run takes before it stores its first score, to undo the run with: the database
// path + "_" + LocalTimeStamp + ".before-recovery".
std::string UndoPathFor(const std::string& databasePath, std::int64_t unixSeconds);
