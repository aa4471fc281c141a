// Salvaging a damaged maps.db: the one entry point of database/salvage/. The damaged file is
// never written, moved or removed: it is first copied byte for byte beside itself (with its
// -wal or -journal) as maps.db_<local time>.damaged, and the recovery reads a further copy of
// that in a work folder, since SQLite writes a file it opens (it merges and removes a -wal, rolls
// back a -journal). The new file is built under a temporary name beside maps.db, checked,
// flushed, and only then renamed over maps.db, after the -wal, -shm and -journal of the damaged
// file (copied, apart from -shm) are removed so that SQLite cannot apply them to the new one.
// When anything fails before that rename, maps.db and its companions are as they were and the
// copies made are removed. The caller holds the game folder's lock. Logs nothing: the caller
// tells the player what happened.
#pragma once

#include <cstdint>
#include <string>

#include "database/salvage/SalvagedDatabase.h"

enum class DatabaseCondition {
  Missing,     // no file, or an empty one: a run creates it
  Sound,       // opens, reads and passes PRAGMA quick_check
  Damaged,     // not a database, damaged (SQLITE_NOTADB, SQLITE_CORRUPT), or fails quick_check
  Unreadable,  // cannot be checked for another reason (locked, not readable): the opening says why
};

// Opens path read-only (waiting up to busyWaitMilliseconds for another program's lock, as every
// opening does) and judges it; *reason (Damaged, Unreadable) says what SQLite found.
DatabaseCondition CheckDatabaseCondition(const std::string& path, std::int64_t busyWaitMilliseconds,
                                         std::string* reason);

struct SalvageResult {
  SalvageCounts counts;
  // Where the damaged file is kept (in a preview: the name a real salvage would give it now).
  std::string keptPath;
  // A preview's new file, in the work folder.
  std::string previewPath;
  std::string reason;        // when the salvage failed
  bool nothingRead = false;  // it failed because SQLite read no table and no row from the file
};

// Salvages the damaged file at path (see the file comment). workFolder: an empty private folder
// (the caller removes it and what it holds) for the working copy and the recovered rows. With
// preview, nothing beside path is written: the new file is workFolder's maps.db (previewPath).
// True when the new file is in place; false, with result.reason, when nothing was replaced.
bool SalvageDatabase(const std::string& path, const std::string& workFolder, bool preview,
                     SalvageResult& result);

// The name of the kept copy: the database path + "_" + LocalTimeStamp + ".damaged".
std::string DamagedPathFor(const std::string& databasePath, std::int64_t unixSeconds);
