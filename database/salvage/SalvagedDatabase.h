// Building the new maps.db from what the recovery extension read out of a damaged one: the
// tables at the damaged file's own version (the five specified tables at version 14, created as
// a new file's are, when the version is 14 or cannot be read any more), every recovered row with
// its rowid, and the rows whose page no table leads to any more put back into the table their
// shape and values say they belong to. Rows that fit no table, or more than one, are kept in a
// table of their own, never dropped. Runs on one thread; logs nothing but what the SQL layer
// logs for a statement that does not compile.
#pragma once

#include <cstdint>
#include <string>

// The table of the new file that keeps the rows whose table could not be told (a further
// "_2", "_3", ... when the damaged file already had a table of that name): columns rootpgno,
// pgno (where the row was found), nfield, id (its rowid, when known), c0, c1, ... (its fields).
inline constexpr const char UnplacedRowsTable[] = "LostAndFound";

struct SalvageCounts {
  int version = 0;                 // of the new file: the damaged file's, or 14 when lost
  std::int64_t scores = 0;         // rows of Scores in the new file
  std::int64_t charts = 0;         // of Charts (Difficulties before version 13)
  std::int64_t folders = 0;        // of Folders (Maps before version 13)
  std::int64_t collections = 0;    // of Collections
  std::int64_t placed = 0;         // lost rows put back into a table
  std::int64_t unplaced = 0;       // lost rows kept in the unplaced table
  std::string unplacedTable;       // its name, when there are such rows
  bool anythingRecovered = false;  // a table or a row at all was read from the damaged file
};

// Writes destination, a new file, from recovered (the file RecoverPages wrote), in one
// transaction, then checks it: integrity check "ok" and the version row. True when it is ready to
// take the name maps.db; false, with the reason in *reason, otherwise (destination may then hold
// a partial file: the caller removes it).
bool BuildSalvagedDatabase(const std::string& recovered, const std::string& destination,
                           SalvageCounts& counts, std::string* reason);
