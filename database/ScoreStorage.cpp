#include "database/ScoreStorage.h"

#include "shared/Logger.h"

void BindScore(SqlStatement& insert, const ScoreRecord& score, bool userColumns) {
  insert.BindInt(1, score.score);
  insert.BindInt(2, score.crit);
  insert.BindInt(3, score.near);
  insert.BindInt(4, score.miss);
  insert.BindDouble(5, static_cast<double>(score.gauge));
  insert.BindInt(6, static_cast<std::int32_t>(score.gameflags));
  insert.BindTextInPlace(7, score.replay);
  insert.BindInt64(8, score.timestamp);
  insert.BindTextInPlace(9, score.chart_hash);
  if (!userColumns) return;
  insert.BindTextInPlace(10, score.user_name);
  insert.BindTextInPlace(11, score.user_id);
  insert.BindInt(12, score.local_score ? 1 : 0);
}

ScoreStorage::~ScoreStorage() {
  if (inBatch) EndScoreBatch();
}

bool ScoreStorage::AddScore(const ScoreRecord& score, bool* ignored) {
  if (ignored) *ignored = false;
  if (!insert.IsValid()) insert = database.TryQuery(InsertScoreSql);
  if (!insert.IsValid()) return false;
  // Inside a batch SQLite may have rolled the whole transaction back after an I/O error; a row
  // inserted now would be committed on its own while the batch reports failure.
  if (inBatch && !database.InTransaction()) return false;
  if (!inBatch && !database.TryExec("BEGIN IMMEDIATE")) return false;

  BindScore(insert, score, true);
  const bool ran = insert.Step();
  // A trigger's RAISE(IGNORE) ends the insert without an error and without a row: only the count
  // of changed rows tells.
  const bool changed = ran && database.Changes() == 1;
  insert.Reset();
  if (ran && !changed && ignored) *ignored = true;
  if (inBatch) return changed;

  if (ran && database.TryExec("END")) return changed;
  database.TryExec("ROLLBACK");
  return false;
}

bool ScoreStorage::BeginScoreBatch() {
  if (inBatch) return false;
  inBatch = database.TryExec("BEGIN IMMEDIATE");
  return inBatch;
}

bool ScoreStorage::EndScoreBatch() {
  if (!inBatch) return false;
  inBatch = false;
  if (database.InTransaction() && database.TryExec("END")) return true;
  if (database.InTransaction()) database.TryExec("ROLLBACK");
  return false;
}

void ScoreStorage::AbandonScoreBatch() {
  if (!inBatch) return;
  inBatch = false;
  if (database.InTransaction()) database.TryExec("ROLLBACK");
}

namespace {

constexpr const char SelectStoredScoreSql[] =
    "SELECT rowid,replay,chart_hash,timestamp,score,crit,near,miss FROM Scores";

// The texts go into the row's own strings, which keep their memory from one row to the next.
void ReadStoredScoreColumns(SqlStatement& rows, StoredScoreRow& row) {
  row.rowid = rows.Int64Column(0);
  row.replay.assign(rows.TextColumnView(1));
  row.chartHash.assign(rows.TextColumnView(2));
  row.timestamp = rows.Int64Column(3);
  row.score = rows.IntColumn(4);
  row.crit = rows.IntColumn(5);
  row.near = rows.IntColumn(6);
  row.miss = rows.IntColumn(7);
}

void ReadStoredField(SqlStatement& rows, int column, StoredField& field) {
  field.isInteger = rows.IsIntegerColumn(column);
  field.isNull = rows.IsNullColumn(column);
  field.value = field.isInteger ? rows.Int64Column(column) : 0;
  if (field.isInteger)
    field.text.clear();
  else
    field.text.assign(rows.TextColumnView(column));
}

// Steps select (compiled from sql on first use) for the row with this rowid and lets read take
// its columns; false when there is none or the read failed (then *readFailed, when given, is set).
template <typename Read>
bool ReadByRowid(SqlDatabase& database, SqlStatement& select, const char* sql, std::int64_t rowid,
                 bool* readFailed, Read read) {
  if (readFailed) *readFailed = false;
  if (!select.IsValid()) select = database.Query(sql);
  if (!select.IsValid()) {
    if (readFailed) *readFailed = true;
    return false;
  }
  select.BindInt64(1, rowid);
  const bool found = select.StepRow();
  if (found) read();
  if (!found && select.StepFailed() && readFailed) *readFailed = true;
  select.Reset();
  return found;
}

// Runs sql and lets visit see each of its rows as read takes it, one row in memory at a time.
template <typename Row, typename Read, typename Visit>
bool VisitEveryRow(SqlDatabase& database, const char* sql, Read read, const Visit& visit) {
  SqlStatement rows = database.Query(sql);
  Row row;
  while (rows.StepRow()) {
    read(rows, row);
    visit(row);
  }
  return rows.IsValid() && !rows.StepFailed();
}

}  // namespace

bool VisitStoredScoreRows(SqlDatabase& database,
                          const std::function<void(const StoredScoreRow&)>& visit) {
  return VisitEveryRow<StoredScoreRow>(database, SelectStoredScoreSql, ReadStoredScoreColumns,
                                       visit);
}

void ReadStoredScoreKeyColumns(SqlStatement& rows, StoredScoreKeys& keys) {
  keys.rowid = rows.Int64Column(0);
  keys.replay = rows.TextColumnView(1);
  keys.chartHash = rows.TextColumnView(2);
  keys.score = rows.IntColumn(3);
  keys.crit = rows.IntColumn(4);
  keys.near = rows.IntColumn(5);
  keys.miss = rows.IntColumn(6);
}

bool VisitStoredScoreKeys(SqlDatabase& database,
                          const std::function<void(const StoredScoreKeys&)>& visit) {
  return VisitEveryRow<StoredScoreKeys>(database, SelectStoredScoreKeysSql,
                                        ReadStoredScoreKeyColumns, visit);
}

bool SortStoredScoreRowsByReplay(SqlDatabase& database, bool quiet) {
  // Sorted into a temporary table first, in one statement: a read of maps.db left open while
  // the rows are visited (which takes as long as checking them all) would keep the game from
  // saving its scores. The temporary table is the connection's own, never maps.db, and stays
  // until the connection closes: dropping it would change the schema under the statements the
  // caller keeps compiled (which then fail their next step), so a second sort replaces it.
  database.TryExec("DROP TABLE IF EXISTS temp.StoredScoresByReplay");
  const char* const sort =
      "CREATE TEMP TABLE StoredScoresByReplay AS SELECT rowid AS scoreRowid,replay,chart_hash,"
      "timestamp,score,crit,near,miss FROM Scores ORDER BY replay, rowid";
  return quiet ? database.TryExec(sort) : database.Exec(sort);
}

bool VisitSortedStoredScoreRows(
    SqlDatabase& database,
    const std::function<bool(const StoredScoreRow&, const StoredScoreFields&)>& visit, bool quiet) {
  const char* const select =
      "SELECT scoreRowid,replay,chart_hash,timestamp,score,crit,near,miss FROM "
      "temp.StoredScoresByReplay ORDER BY rowid";
  SqlStatement rows = quiet ? database.TryQuery(select) : database.Query(select);
  StoredScoreRow row;
  StoredScoreFields fields;
  while (rows.StepRow()) {
    ReadStoredScoreColumns(rows, row);
    ReadStoredField(rows, 4, fields.score);
    ReadStoredField(rows, 5, fields.crit);
    ReadStoredField(rows, 6, fields.near);
    ReadStoredField(rows, 7, fields.miss);
    if (!visit(row, fields)) return false;
  }
  return rows.IsValid() && !rows.StepFailed();
}

bool VisitStoredScoreRowsByReplay(
    SqlDatabase& database,
    const std::function<bool(const StoredScoreRow&, const StoredScoreFields&)>& visit) {
  return SortStoredScoreRowsByReplay(database) && VisitSortedStoredScoreRows(database, visit);
}

bool CountStoredScoreRows(SqlDatabase& database, std::int64_t& count) {
  SqlStatement rows = database.Query("SELECT COUNT(*) FROM Scores");
  count = rows.StepRow() ? rows.Int64Column(0) : 0;
  return rows.IsValid() && !rows.StepFailed();
}

bool ReadStoredScoreRow(SqlDatabase& database, SqlStatement& select, std::int64_t rowid,
                        StoredScoreRow& row, bool* readFailed) {
  static const std::string sql = std::string(SelectStoredScoreSql) + " WHERE rowid = ?";
  return ReadByRowid(database, select, sql.c_str(), rowid, readFailed,
                     [&] { ReadStoredScoreColumns(select, row); });
}

bool ReadStoredReplayPath(SqlDatabase& database, SqlStatement& select, std::int64_t rowid,
                          std::string& replay, bool* readFailed) {
  return ReadByRowid(database, select, "SELECT replay FROM Scores WHERE rowid = ?", rowid,
                     readFailed, [&] { replay.assign(select.TextColumnView(0)); });
}
