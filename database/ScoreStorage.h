// Storing scores: ScoreStorage inserts rows into the Scores table through one compiled
// statement kept for the life of the object, either each row in its own transaction or many rows
// in one batch. It reads only the records it is given and changes nothing in memory. The
// database must outlive it; used from one thread.
#pragma once

#include <string>
#include <vector>

#include "database/ScoreRecord.h"
#include "database/SqlDatabase.h"

inline constexpr const char InsertScoreSql[] =
    "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,"
    "user_name,user_id,local_score) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";

// Binds score, crit, near, miss, gauge, gameflags, replay, timestamp and chart_hash at 1 to 9,
// and with userColumns also user_name, user_id and local_score at 10 to 12. gameflags keeps its
// 32 bits (the top bit set reads back as a negative INTEGER and converts back unchanged).
void BindScore(SqlStatement& insert, const ScoreRecord& score, bool userColumns);

// Every non-empty Scores.replay value. False when the read failed (logged by the SQL layer).
bool ReadStoredReplayPaths(SqlDatabase& database, std::vector<std::string>& paths);

class ScoreStorage {
 public:
  explicit ScoreStorage(SqlDatabase& database) : database(database) {}
  // Commits a batch still open: its rows were reported as stored.
  ~ScoreStorage();
  ScoreStorage(const ScoreStorage&) = delete;
  ScoreStorage& operator=(const ScoreStorage&) = delete;

  // Inserts one row; there is no uniqueness check. Outside a batch the row is committed in its
  // own BEGIN / END. True only when the row was stored (inside a batch: stored in the open
  // transaction, which EndScoreBatch commits). Failures were logged by the SQL layer.
  bool AddScore(const ScoreRecord& score);
  // Opens one transaction for the following AddScore calls. False when it could not be opened
  // or a batch is already open.
  bool BeginScoreBatch();
  // Commits the batch. False when the commit failed or SQLite had already ended the transaction
  // after an error: then none of the batch's rows are stored. Logs one Error line in that case.
  bool EndScoreBatch();
  bool InBatch() const { return inBatch; }

 private:
  SqlDatabase& database;
  SqlStatement insert;  // compiled on first use
  bool inBatch = false;
};
