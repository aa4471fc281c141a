#include "database/ChartHashIndex.h"

#include <algorithm>
#include <new>

#include "database/ChartIndex.h"
#include "shared/TextKey.h"

namespace {

// Compiles statement on first use; false when it cannot be compiled.
bool Prepare(SqlDatabase& database, SqlStatement& statement, const std::string& sql) {
  if (!statement.IsValid()) statement = database.TryQuery(sql);
  return statement.IsValid();
}

// Holds one read transaction for as long as it lives, unless one is open already (a batch of
// inserts: its snapshot holds still too). The first read takes the snapshot; every read after
// it sees the same file, whatever another connection commits meanwhile.
class ReadTransaction {
 public:
  explicit ReadTransaction(SqlDatabase& database)
      : database(database), began(!database.InTransaction() && database.TryExec("BEGIN")) {}
  // A read ends without a write to undo: COMMIT only releases the snapshot.
  ~ReadTransaction() {
    if (began) database.EndReadTransaction();
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  SqlDatabase& database;
  const bool began;
};

}  // namespace

std::unique_ptr<ChartRecord> ChartHashIndex::Find(const std::string& hash, bool* readFailed) {
  bool failed = false;
  if (!readFailed) readFailed = &failed;
  *readFailed = false;
  // The check of data_version, the keys read again after a commit and the confirming reads are
  // of one snapshot: a commit of the game between them (a chart indexed again under a new rowid)
  // cannot make a key point at a row that is no longer there.
  ReadTransaction snapshot(database);
  switch (RefreshKeys()) {
    case KeysState::Current:
      break;
    case KeysState::Failed:
      *readFailed = true;
      return nullptr;
    case KeysState::Unavailable:
      return FindChartByHash(database, scan, hash, readFailed);
  }
  if (!Prepare(database, findByRowid,
               std::string(SelectChartsSql) + " WHERE rowid = ? AND hash = ?")) {
    *readFailed = true;
    return nullptr;
  }
  const std::uint64_t key = TextKey::Of(hash);
  for (auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, INT64_MIN));
       it != keys.end() && it->first == key; ++it) {
    findByRowid.BindInt64(1, it->second);
    findByRowid.BindText(2, hash);
    std::unique_ptr<ChartRecord> chart = ReadFirstChart(findByRowid, readFailed);
    if (chart || *readFailed) return chart;
  }
  return nullptr;
}

ChartHashIndex::KeysState ChartHashIndex::RefreshKeys() {
  if (keysUnavailable) return KeysState::Unavailable;
  if (!Prepare(database, dataVersion, "PRAGMA data_version")) return KeysState::Failed;
  const bool stepped = dataVersion.StepRow();
  const std::int64_t version = stepped ? dataVersion.Int64Column(0) : 0;
  dataVersion.Reset();
  if (!stepped) return KeysState::Failed;
  if (keysRead && version == keysDataVersion) return KeysState::Current;
  try {
    if (!ReadKeys()) return KeysState::Failed;
  } catch (const std::bad_alloc&) {
    keys = {};
    keysUnavailable = true;
    return KeysState::Unavailable;
  }
  keysDataVersion = version;
  return KeysState::Current;
}

bool ChartHashIndex::ReadKeys() {
  keysRead = false;
  keys.clear();
  if (!Prepare(database, readKeys, "SELECT rowid, hash FROM Charts WHERE hash IS NOT NULL"))
    return false;
  try {
    while (readKeys.StepRow())
      keys.emplace_back(TextKey::Of(readKeys.TextColumn(1)), readKeys.Int64Column(0));
  } catch (const std::bad_alloc&) {
    // The read must not stay open: it would keep the game from writing maps.db.
    readKeys.Reset();
    throw;
  }
  const bool failed = readKeys.StepFailed();
  readKeys.Reset();
  if (failed) {
    keys.clear();
    return false;
  }
  std::sort(keys.begin(), keys.end());
  keysRead = true;
  return true;
}
