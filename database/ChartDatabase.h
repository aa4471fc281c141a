// ChartDatabase: the program's access to maps.db. Construction opens the file and brings it to
// the current schema version (creating a new file, or backing up and upgrading an older one in
// one transaction), and loads the in-memory index of a current one only when asked to (nothing
// of the run needs it, and it grows with the song library); afterwards charts are looked up by
// hash and scores stored. A file that cannot be read safely (not a database, damaged,
// locked, written by a newer program, impossible to back up, an upgrade that failed) is left
// byte-identical and the object reports itself unusable, so its owner can stop before writing.
// Every statement on the file waits for another program's lock up to a bound (the game flushing
// its own writes) before it fails.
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
#include "database/DatabaseOpening.h"
#include "database/ScoreKeysOnThreads.h"
#include "database/ScoreRecord.h"
#include "database/SqlDatabase.h"
#include "shared/EventList.h"

class ChartDatabase;
class ChartDatabaseImpl;

struct ChartDatabaseOptions {
  std::string path;  // empty: PathUtil::MakeAbsolute("maps.db")
  // Opens read-only: never creates, backs up, upgrades or writes; reports what would be needed.
  bool readOnly = false;
  // True: the in-memory index of a current file is loaded at opening and onIndexLoaded raised.
  // Off by default: the lookup by hash never uses it, and it takes memory in proportion to the
  // Charts table.
  bool loadIndex = false;
  // False: the index of a current file holds folders and charts but no scores (every chart's
  // score list empty), for a caller that never looks at them: they would take memory in
  // proportion to the Scores table.
  bool indexScores = true;
  // How long a statement waits for another program's lock before it fails (the first wait of
  // each statement that lasts more than a moment logs one Warning).
  std::int64_t busyWaitMilliseconds = 10'000;
  // Where relative chart paths of an old file lie when it is upgraded; empty: beside the file.
  // Set for a copy of maps.db opened away from its game folder.
  std::string chartFolder;
  // Called before the file is opened, so that handlers can be added to the event lists that
  // the opening raises. It may only add handlers: the database is not open yet.
  std::function<void(ChartDatabase&)> beforeOpen;
};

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
  // The copy an upgrade took of the file as it was (Upgraded only; empty otherwise).
  const std::string& GetBackupPath() const;

  // Writes a copy of the file as of its last commit to destination, whole or not at all (under
  // a temporary name, flushed, then renamed; see WholeFile): the copy that undoes the scores
  // stored afterwards. Never replaces a file: where anything has that name the copy takes the
  // next free one ("_2" before the extension, then "_3", ...), set in *saved (when given).
  // Outside a batch only. False, with the reason in *reason, when it cannot be made; logs
  // nothing.
  bool SaveCopy(const std::string& destination, std::string* reason, std::string* saved = nullptr);

  // A new record owned by the caller, or null when no chart has exactly this hash (or the
  // database is unusable). Asks the database (ChartHashIndex), never the in-memory index of
  // charts, so that a chart the game indexes during the run is found. A read that failed
  // (a lock held past the wait, an I/O error) also gives null, logs nothing and sets *readFailed
  // (when given); LastFailure() tells why.
  std::unique_ptr<ChartRecord> FindChartByHash(const std::string& hash, bool* readFailed = nullptr);

  // True only when the row was stored. Outside a batch each call is its own transaction.
  // Read-only or unusable: false, nothing is touched. A failed insert logs nothing: LastFailure()
  // tells why, for the caller to report once. An insert that changed no row (a trigger ignored
  // it) is false with *ignored set (ScoreStorage::AddScore).
  bool AddScore(const ScoreRecord& score, bool* ignored = nullptr);
  // Groups inserts for speed: BeginScoreBatch takes the write lock (waiting for the game's own
  // writes), AddScore then runs no transaction of its own, and EndScoreBatch commits (false when
  // the commit failed: then no row of the batch is stored). AbandonScoreBatch rolls back. Failures
  // log nothing, as for AddScore. A batch still open at destruction is committed.
  bool BeginScoreBatch();
  bool EndScoreBatch();
  void AbandonScoreBatch();
  // The most recent failure of a statement on the file (kind None when there was none).
  const SqlFailure& LastFailure() const;

  // Calls visit with every Scores row in turn, one row in memory at a time. False when the read
  // failed (logged) or the database is unusable.
  bool VisitStoredScores(const std::function<void(const StoredScoreRow&)>& visit);
  // Calls visit with the columns of every Scores row that its keys are made of, viewed in place
  // (no text copied; only valid during the call). False when the read failed (logged) or the
  // database is unusable.
  bool VisitStoredScoreKeys(const std::function<void(const StoredScoreKeys&)>& visit);
  // The same on up to maxParts threads, each reading the rows of one span of at least
  // rowidsPerPart rowids through a connection of its own (ScoreKeysOnThreads.h says how and what
  // runs where). False, with nothing logged, when that is not worth it (fewer than two parts) or
  // not possible: then read the rows with VisitStoredScoreKeys, which reports what is wrong.
  bool VisitStoredScoreKeysOnThreads(int maxParts, std::int64_t rowidsPerPart,
                                     const ScoreKeysOnThreadsSteps& steps);
  // The same in the order of their replay paths (then rowids), one row in memory at a time;
  // visit returns false to stop. False when the read failed (logged), visit stopped it or the
  // database is unusable.
  // visit also gets the row's counts exactly as they are stored.
  bool VisitStoredScoresByReplay(
      const std::function<bool(const StoredScoreRow&, const StoredScoreFields&)>& visit);
  // The number of Scores rows; false when the count failed (logged) or the database is unusable.
  bool CountStoredScores(std::int64_t& count);
  // The Scores row with this rowid, also one added in a batch not yet committed; false when
  // there is none, or when the read failed: then *readFailed is set (when given; otherwise it is
  // cleared) and LastFailure() tells why.
  bool FindStoredScore(std::int64_t rowid, StoredScoreRow& row, bool* readFailed = nullptr);
  // The replay column of the row with this rowid into replay (its buffer reused), as
  // FindStoredScore reads the row.
  bool FindStoredReplayPath(std::int64_t rowid, std::string& replay, bool* readFailed = nullptr);
  // Until EndReads, the reads of the connection share one read transaction: one shared lock
  // and one check of the file for them all, and one snapshot (unless a batch is open: its
  // transaction holds them already). In a rollback-journal file a held read blocks the game's
  // commits: hold it for milliseconds, never across a wait. BeginScoreBatch, AddScore and
  // SaveCopy end it first. Logs nothing; a failure to begin leaves each read on its own.
  void BeginReads();
  // BeginReads, unless reads held for less than 2 ms are open: those are shared further. Reads
  // held longer are ended and begun anew, so that a steady stream of reads never keeps the
  // game's commits waiting for longer than that.
  void HoldReadsBriefly();
  void EndReads();
  // The rowid of the row that the last successful AddScore stored.
  std::int64_t LastAddedScoreRowid() const;

  // The index of a current file, filled at opening with loadIndex (empty otherwise, and for a new
  // or just-upgraded file).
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
