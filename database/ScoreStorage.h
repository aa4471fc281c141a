// Storing scores: ScoreStorage inserts rows into the Scores table through one compiled
// statement kept for the life of the object, either each row in its own transaction or many rows
// in one batch. It reads only the records it is given and changes nothing in memory. The
// database must outlive it; used from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "database/ScoreRecord.h"
#include "database/SqlDatabase.h"

inline constexpr const char InsertScoreSql[] =
    "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,"
    "user_name,user_id,local_score) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";

// Binds score, crit, near, miss, gauge, gameflags, replay, timestamp and chart_hash at 1 to 9,
// and with userColumns also user_name, user_id and local_score at 10 to 12. gameflags keeps its
// 32 bits (the top bit set reads back as a negative INTEGER and converts back unchanged). The
// texts are bound in place, without a copy: score must stay as it is until the insert has been
// stepped and reset.
void BindScore(SqlStatement& insert, const ScoreRecord& score, bool userColumns);

// Calls visit with every Scores row in turn (one row in memory at a time). False when the read
// failed (logged by the SQL layer).
bool VisitStoredScoreRows(SqlDatabase& database,
                          const std::function<void(const StoredScoreRow&)>& visit);
// The columns of Scores that StoredScoreKeys views, and the reading of them from a row of a
// statement that selects them in this order.
inline constexpr const char SelectStoredScoreKeysSql[] =
    "SELECT rowid,replay,chart_hash,score,crit,near,miss FROM Scores";
void ReadStoredScoreKeyColumns(SqlStatement& rows, StoredScoreKeys& keys);
// Calls visit with the columns of every Scores row that its keys need, in place: no text of a row
// is copied, and only those columns are read. False when the read failed (logged by the SQL
// layer).
bool VisitStoredScoreKeys(SqlDatabase& database,
                          const std::function<void(const StoredScoreKeys&)>& visit);
// The same, in the order of the rows' replay paths (then of their rowids), through one statement:
// SQLite's sorter keeps a bounded part of them in memory and the rest in its temporary files, so
// memory does not grow with the table. visit returns false to stop. False when the read failed
// (logged by the SQL layer) or visit stopped it.
// visit also gets the row's counts as they are stored (every bit, or what is there instead).
bool VisitStoredScoreRowsByReplay(
    SqlDatabase& database,
    const std::function<bool(const StoredScoreRow&, const StoredScoreFields&)>& visit);
// VisitStoredScoreRowsByReplay in its two steps: the sort into the connection's temporary table
// (the only step that reads maps.db), then the visit of the sorted rows, which may come later.
// False when either failed (logged by the SQL layer, unless quiet: then the database's
// LastFailure() alone says why) or visit stopped it.
bool SortStoredScoreRowsByReplay(SqlDatabase& database, bool quiet = false);
bool VisitSortedStoredScoreRows(
    SqlDatabase& database,
    const std::function<bool(const StoredScoreRow&, const StoredScoreFields&)>& visit,
    bool quiet = false);
// The number of Scores rows; false when the count failed (logged by the SQL layer).
bool CountStoredScoreRows(SqlDatabase& database, std::int64_t& count);
// Reads the row with this rowid; false when there is none or the read failed (then *readFailed,
// when given, is set). select caches the compiled statement (pass an empty one the first time;
// it must not outlive the database).
bool ReadStoredScoreRow(SqlDatabase& database, SqlStatement& select, std::int64_t rowid,
                        StoredScoreRow& row, bool* readFailed = nullptr);

// Reads the replay column of the row with this rowid into replay (its buffer reused); false when
// there is none or the read failed (then *readFailed, when given, is set). select caches the
// compiled statement as for ReadStoredScoreRow.
bool ReadStoredReplayPath(SqlDatabase& database, SqlStatement& select, std::int64_t rowid,
                          std::string& replay, bool* readFailed = nullptr);

class ScoreStorage {
 public:
  explicit ScoreStorage(SqlDatabase& database) : database(database) {}
  // Commits a batch still open.
  ~ScoreStorage();
  ScoreStorage(const ScoreStorage&) = delete;
  ScoreStorage& operator=(const ScoreStorage&) = delete;

  // Inserts one row; there is no uniqueness check. Outside a batch the row is committed in its
  // own transaction. True only when the insert changed a row (inside a batch: in the open
  // transaction, which only EndScoreBatch makes lasting). A failure logs nothing: the database's
  // LastFailure() tells why, for the caller to report once. An insert that maps.db carried out
  // without changing a row (a trigger of the game that ignores it) is no failure: false with
  // *ignored (when given) set, and the transaction goes on.
  bool AddScore(const ScoreRecord& score, bool* ignored = nullptr);
  // Opens one write transaction for the following AddScore calls, taking the write lock at once
  // (BEGIN IMMEDIATE), so that a wait for the game's own writes happens here and a batch never
  // meets a lock it cannot wait for. False when it could not be opened or a batch is already open.
  bool BeginScoreBatch();
  // Commits the batch. False when the commit failed or SQLite had already ended the transaction
  // after an error: then none of the batch's rows are stored (LastFailure() tells why).
  bool EndScoreBatch();
  // Rolls the open batch back: none of its rows are stored.
  void AbandonScoreBatch();
  bool InBatch() const { return inBatch; }

 private:
  SqlDatabase& database;
  SqlStatement insert;  // compiled on first use
  bool inBatch = false;
};
