// ChartDatabase: the program's access to maps.db. Construction opens the file and brings it to
// the current schema version (creating a new file, or backing up and upgrading an older one in
// one transaction) or loads the in-memory index of a current one; afterwards charts are looked
// up by hash and scores stored. A file that cannot be read safely (not a database, damaged,
// locked, written by a newer program, impossible to back up, an upgrade that failed) is left
// byte-identical and the object reports itself unusable, so its owner can stop before writing.
// Everything runs on the thread that made the object; the object closes the file when destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/ChartIndex.h"
#include "database/ChartRecord.h"
#include "database/ScoreRecord.h"
#include "shared/EventList.h"

class ChartDatabase;
class ChartDatabaseImpl;

struct ChartDatabaseOptions {
  std::string path;  // empty: PathUtil::MakeAbsolute("maps.db")
  // Opens read-only: never creates, backs up, upgrades or writes; reports what would be needed.
  bool readOnly = false;
  // Called before the file is opened, so that handlers can be added to the event lists that
  // the opening raises. It may only add handlers: the database is not open yet.
  std::function<void(ChartDatabase&)> beforeOpen;
};

// NeedsCreate and NeedsUpgrade occur only in read-only mode.
enum class DatabaseOpenOutcome { Created, Current, Upgraded, Unusable, NeedsCreate, NeedsUpgrade };

class ChartDatabase {
 public:
  explicit ChartDatabase(const ChartDatabaseOptions& options = {});
  ~ChartDatabase();
  ChartDatabase(const ChartDatabase&) = delete;
  ChartDatabase& operator=(const ChartDatabase&) = delete;

  // False: nothing may be read or written; the opening logged why (one Error line naming the
  // file and the reason), except for a missing file in read-only mode (NeedsCreate).
  bool IsUsable() const;
  DatabaseOpenOutcome GetOpenOutcome() const;
  const std::string& GetPath() const;

  // A new record owned by the caller, or null when no chart has exactly this hash (or the
  // database is unusable). Asks the database, never the in-memory index.
  std::unique_ptr<ChartRecord> FindChartByHash(const std::string& hash);

  // True only when the row was stored. Outside a batch each call is its own transaction.
  // Read-only or unusable: false, nothing is touched.
  bool AddScore(const ScoreRecord& score);
  // Groups inserts for speed: between the two calls AddScore runs no BEGIN / END of its own and
  // EndScoreBatch commits (false when the commit failed: then no row of the batch is stored). A
  // batch still open at destruction is committed.
  bool BeginScoreBatch();
  bool EndScoreBatch();

  // Every Scores.replay value; empty also when the read failed.
  std::vector<std::string> StoredReplayPaths();
  // The same, telling a failed read (logged) from an empty table.
  bool StoredReplayPaths(std::vector<std::string>& paths);

  // The index of a current file, filled at opening (empty for a new or just-upgraded file).
  const ChartIndex& Index() const;

  // Raised at the end of loading the index; every handler gets its own copy of the map.
  EventList<std::map<std::int32_t, FolderRecord*>> onIndexLoaded;
  // Raised with 1 after the backup copy, before the first upgrade step.
  EventList<std::int32_t> onUpgradeStarted;
  // (done, total): difficulties handled, then scores written, during the chart migration.
  EventList<std::int32_t, std::int32_t> onUpgradeProgress;
  // Raised once the upgraded file is committed.
  EventList<> onUpgradeFinished;

 private:
  std::unique_ptr<ChartDatabaseImpl> impl;
};
