#include "database/ScoreStorage.h"

#include "shared/Logger.h"

void BindScore(SqlStatement& insert, const ScoreRecord& score, bool userColumns) {
  insert.BindInt(1, score.score);
  insert.BindInt(2, score.crit);
  insert.BindInt(3, score.near);
  insert.BindInt(4, score.miss);
  insert.BindDouble(5, static_cast<double>(score.gauge));
  insert.BindInt(6, static_cast<std::int32_t>(score.gameflags));
  insert.BindText(7, score.replay);
  insert.BindInt64(8, score.timestamp);
  insert.BindText(9, score.chart_hash);
  if (!userColumns) return;
  insert.BindText(10, score.user_name);
  insert.BindText(11, score.user_id);
  insert.BindInt(12, score.local_score ? 1 : 0);
}

ScoreStorage::~ScoreStorage() {
  if (inBatch) EndScoreBatch();
}

bool ScoreStorage::AddScore(const ScoreRecord& score) {
  if (!insert.IsValid()) insert = database.Query(InsertScoreSql);
  if (!insert.IsValid()) return false;
  // Inside a batch SQLite may have rolled the whole transaction back after an I/O error; a row
  // inserted now would be committed on its own while the batch reports failure.
  if (inBatch && !database.InTransaction()) {
    Log("Score not stored: an earlier error ended the batch's transaction", LogSeverity::Warning);
    return false;
  }
  if (!inBatch && !database.Exec("BEGIN")) return false;

  BindScore(insert, score, true);
  const bool stored = insert.Step();
  insert.Reset();
  if (inBatch) return stored;

  if (database.Exec("END")) return stored;
  database.TryExec("ROLLBACK");
  return false;
}

bool ScoreStorage::BeginScoreBatch() {
  if (inBatch) return false;
  inBatch = database.Exec("BEGIN");
  return inBatch;
}

bool ScoreStorage::EndScoreBatch() {
  if (!inBatch) return false;
  inBatch = false;
  if (database.InTransaction() && database.Exec("END")) return true;
  const std::string reason = database.ErrorMessage();
  database.TryExec("ROLLBACK");
  Logf("A batch of scores was not stored: %s", LogSeverity::Error, reason);
  return false;
}

bool ReadStoredReplayPaths(SqlDatabase& database, std::vector<std::string>& paths) {
  paths.clear();
  SqlStatement rows = database.Query("SELECT replay FROM Scores");
  while (rows.StepRow()) {
    std::string path = rows.TextColumn(0);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return rows.IsValid() && !rows.StepFailed();
}
