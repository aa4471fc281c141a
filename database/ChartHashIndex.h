// The lookup of a chart by its hash without a scan of the Charts table for every lookup. The
// table has no index on its hash column, and maps.db is the game's own file, to which the tool
// adds nothing; so the lookup keeps, in memory, a 64-bit key of every row's hash with its rowid
// (16 bytes a chart), read in one pass. A lookup then reads only the rows whose key matches,
// each with the hash compared by SQLite itself, and answers exactly what the statement
// "<SelectChartsSql> WHERE hash = ?" answers: the first matching row in the table's order, or
// none. Whenever another connection (the game) has committed since the keys were read, they are
// read again first (PRAGMA data_version), so a chart the game indexes during a run is found.
// One lookup reads in one transaction: the check, the keys and the rows are of one snapshot.
// Used from one thread; the database must outlive the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/ChartRecord.h"
#include "database/SqlDatabase.h"

class ChartHashIndex {
 public:
  explicit ChartHashIndex(SqlDatabase& database) : database(database) {}

  // The chart whose hash equals hash exactly, as a new record owned by the caller, or null when
  // there is none or a read failed; *readFailed (when given) tells the two apart, as for the
  // scan (the database's LastFailure() tells why). Logs nothing.
  std::unique_ptr<ChartRecord> Find(const std::string& hash, bool* readFailed);

 private:
  enum class KeysState { Current, Failed, Unavailable };
  // Reads the keys again when they were never read or another connection has committed since.
  KeysState RefreshKeys();
  bool ReadKeys();

  SqlDatabase& database;
  // (key of the hash, rowid), sorted: the rowids of one key ascending, in the table's order.
  std::vector<std::pair<std::uint64_t, std::int64_t>> keys;
  bool keysRead = false;
  bool keysUnavailable = false;  // too little memory for them: every lookup scans the table
  std::int64_t keysDataVersion = 0;
  SqlStatement dataVersion;  // compiled on first use, as the statements below
  SqlStatement readKeys;
  SqlStatement findByRowid;
  SqlStatement scan;
};
