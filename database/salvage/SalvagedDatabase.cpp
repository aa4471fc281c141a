/*
 * Builds a new database out of a recovered one by attaching the recovered file to the new one and
 * copying with SQL. The tables and version of the recovered file are read first, then the file is
 * detached while the new schema is made, then attached again for the rows. Schema and rows are
 * committed in separate transactions. Rows of known tables go in before the lost ones, which are
 * matched to tables by field count and values. The check runs last, because it compares the stored
 * version with the one chosen during the build.
 */
#include "database/salvage/SalvagedDatabase.h"

#include <map>
#include <vector>

#include "database/DatabaseSchema.h"
#include "database/SqlDatabase.h"
#include "database/salvage/PageRecovery.h"
#include "shared/FormatString.h"

namespace {

// The bound is inclusive: a lost row with a score of exactly 10,000,000 can still be a score row.
constexpr std::int64_t kLargestScore = 10'000'000;

// Changes ASCII letters only, which is also how SQLite compares identifiers, so names that SQLite
// takes as equal get the same map key.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// An SQL identifier, whatever it holds.
std::string Quote(const std::string& name) {
  // A quote inside the name is doubled: a"b becomes "a""b".
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Joined(const std::vector<std::string>& parts, const std::string& prefix = "") {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + prefix + part;
  return text;
}

// The name must already be in lower case, since only the listed names are lowered here.
bool IsDataTable(const std::string& lowerName) {
  for (const char* table : DataTableNames)
    if (Lower(table) == lowerName) return true;
  return false;
}

// Entry i of columns and of names describe the same column; the quoted form goes into SQL, the
// lower-case form is for comparing.
struct Table {
  std::string name;
  std::string sql;                   // its CREATE TABLE statement
  std::vector<std::string> columns;  // quoted
  std::vector<std::string> names;    // as declared, lower case
};

class SalvageBuilder {
 public:
  SalvageBuilder(SqlDatabase& database, SalvageCounts& counts)
      : database(database), counts(counts) {}

  // Fills the new file from the recovered one at recoveredPath.
  bool Build(const std::string& recoveredPath);
  bool Check();
  const std::string& Reason() const { return reason; }

 private:
  // Appends the connection's current error message, so it has to be called before another
  // statement replaces that message. Returning false lets callers end with "|| Fail(...)".
  bool Fail(const std::string& what) {
    reason = what + ": " + database.ErrorMessage();
    return false;
  }
  // The tables of schema ("main" or "recovered"), by lower-case name.
  bool ReadTables(const std::string& schema, std::map<std::string, Table>& tables);
  bool Attach(const std::string& recoveredPath);
  bool Detach();
  // Runs steps in one transaction: committed when they succeed, else rolled back.
  template <typename Steps>
  bool InTransaction(Steps steps);
  int RecoveredVersion();
  // found: the version the damaged file names (0: none).
  bool CreateSchema(int found);
  bool CopyAllRows();
  bool CopyRows(const Table& from, const Table& to);
  bool PlaceLostRows();
  // Whether a lost row (its fields c0, c1, ...) can be a row of table: an SQL condition that is
  // never NULL.
  std::string FitsCondition(const Table& table) const;
  bool KeepUnplaced(std::int64_t lostRowid);
  std::int64_t CountRows(const char* table, const char* olderTable);

  SqlDatabase& database;
  SalvageCounts& counts;
  std::string reason;
  // Filled while the recovered file is attached and still used after it is detached, since it
  // holds only text.
  std::map<std::string, Table> recovered;
  std::map<std::string, Table> built;
  // Prepared when the first row has to be kept, then reused for the later ones.
  SqlStatement keepUnplaced;
};

bool SalvageBuilder::ReadTables(const std::string& schema, std::map<std::string, Table>& tables) {
  tables.clear();
  // The underscore is escaped because LIKE would take it for any character. SQLite's own tables,
  // such as sqlite_sequence, are left out: their names are reserved, so CREATE TABLE would refuse
  // them.
  SqlStatement rows = database.TryQuery(
      "SELECT name, sql FROM " + schema +
      ".sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (!rows.IsValid()) return Fail("the tables of the " + schema + " file cannot be read");
  while (rows.StepRow()) {
    Table table;
    table.name = rows.TextColumn(0);
    table.sql = rows.TextColumn(1);
    // The schema is passed too, because main and recovered can both hold a table of this name.
    SqlStatement columns = database.TryQuery("SELECT name FROM pragma_table_info(?1, ?2)");
    columns.BindText(1, table.name);
    columns.BindText(2, schema);
    while (columns.StepRow()) {
      const std::string name = columns.TextColumn(0);
      table.columns.push_back(Quote(name));
      table.names.push_back(Lower(name));
    }
    // StepRow also returns false on an error, so a column list cut short must be told apart from a
    // complete one.
    if (columns.StepFailed()) return Fail("the columns of " + table.name + " cannot be read");
    tables[Lower(table.name)] = std::move(table);
  }
  if (rows.StepFailed()) return Fail("the tables of the " + schema + " file cannot be read");
  return true;
}

// The version the damaged file's Database table still names, or 0.
int SalvageBuilder::RecoveredVersion() {
  if (!recovered.count("database")) return 0;
  SqlStatement select = database.TryQuery(
      "SELECT version FROM recovered.Database WHERE typeof(version) = 'integer' "
      "ORDER BY rowid LIMIT 1");
  if (!select.IsValid() || !select.StepRow()) return 0;
  const int version = select.IntColumn(0);
  // A version outside the supported range counts as lost: with a current version of 14, a
  // recovered 15 gives 0 and the new file is built as version 14.
  return version >= OldestSupportedVersion && version <= CurrentVersion ? version : 0;
}

bool SalvageBuilder::CreateSchema(int found) {
  // A current file, or one whose version is lost, gets the tables of a new file; an older one
  // keeps its own, which the opening then upgrades as it upgrades any older file.
  counts.version = found == 0 ? CurrentVersion : found;
  // The row gets rowid 1 explicitly because Check looks for the version there.
  if (!database.TryExec(CreateDatabaseTableSql) ||
      !database.TryExec(
          FormatString("INSERT INTO Database(rowid, version) VALUES(1, %d)", counts.version)))
    return Fail("the Database table cannot be created");
  if (counts.version == CurrentVersion && !CreateTables(database))
    return Fail("the tables cannot be created");
  for (const auto& [name, table] : recovered) {
    // The version table was made above, and the lost rows are not a table of the damaged file
    // itself.
    if (name == "database" || name == Lower(RecoveredLostRowsTable)) continue;
    // CreateTables has made these already. Tables outside that list are still created from their
    // own statement, even in a current file.
    if (counts.version == CurrentVersion && IsDataTable(name)) continue;
    if (table.sql.empty()) continue;
    if (!database.TryExec(table.sql)) return Fail("the table " + table.name + " cannot be created");
  }
  // Read back from the new file, so that copying and matching work with the columns SQLite really
  // created.
  return ReadTables("main", built);
}

// Columns are matched by name, not by position. One that only the new table has is left out of the
// INSERT and takes its default; one that only the recovered table has is not copied.
bool SalvageBuilder::CopyRows(const Table& from, const Table& to) {
  std::vector<std::string> common;
  for (std::size_t i = 0; i < to.names.size(); ++i)
    for (const std::string& name : from.names)
      if (name == to.names[i]) common.push_back(to.columns[i]);
  if (common.empty()) return true;
  const std::string columns = Joined(common);
  // OR IGNORE: a row that repeats another where the table allows no repetition (Collections).
  const std::string insert = "INSERT OR IGNORE INTO main." + Quote(to.name);
  const std::string source = " FROM recovered." + Quote(from.name);
  if (database.TryExec(insert + "(rowid," + columns + ") SELECT rowid," + columns + source))
    return true;
  // A table without rowids.
  return database.TryExec(insert + "(" + columns + ") SELECT " + columns + source) ||
         Fail("the rows of " + from.name + " cannot be copied");
}

// For columns path and hash this gives nfield = 2, c0 is text, and c1 is text of 40 hex digits. A
// column with a name not listed here adds no condition. The typeof test keeps the result from
// being NULL: for a NULL field it is false, and false AND NULL is false.
std::string SalvageBuilder::FitsCondition(const Table& table) const {
  std::string condition = FormatString("nfield = %d", static_cast<int>(table.names.size()));
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    const std::string& name = table.names[i];
    const std::string field = FormatString("c%d", static_cast<int>(i));
    const std::string integer = "typeof(" + field + ") = 'integer'";
    if (name == "hash" || name == "chart_hash") {
      condition += " AND typeof(" + field + ") = 'text' AND length(" + field + ") = 40 AND " +
                   field + " NOT GLOB '*[^0-9a-fA-F]*'";
    } else if (name == "score") {
      // Without the integer test a real number such as 5.5 would pass the range.
      condition += FormatString(" AND %s AND %s BETWEEN 0 AND %lld", integer, field,
                                static_cast<long long>(kLargestScore));
    } else if (name == "crit" || name == "near" || name == "miss") {
      condition += " AND " + integer + " AND " + field + " >= 0";
    } else if (name == "folderid" || name == "mapid" || name == "diffid" || name == "timestamp") {
      condition += " AND " + integer;
    } else if (name == "path" || name == "collection") {
      condition += " AND typeof(" + field + ") = 'text'";
    }
  }
  return condition;
}

bool SalvageBuilder::KeepUnplaced(std::int64_t lostRowid) {
  // Created on first need, so a salvage that places all its lost rows leaves no empty table
  // behind.
  if (!keepUnplaced.IsValid()) {
    std::string name = UnplacedRowsTable;
    // If LostAndFound is taken, LostAndFound_2 is tried, then LostAndFound_3, until a name is
    // free.
    for (int n = 2; built.count(Lower(name)); ++n)
      name = FormatString("%s_%d", UnplacedRowsTable, n);
    // WHERE 0 selects no row, so only the column layout is copied.
    if (!database.TryExec("CREATE TABLE main." + Quote(name) + " AS SELECT * FROM recovered." +
                          std::string(RecoveredLostRowsTable) + " WHERE 0"))
      return Fail("the table " + name + " cannot be created");
    counts.unplacedTable = name;
    keepUnplaced =
        database.TryQuery("INSERT INTO main." + Quote(name) + " SELECT * FROM recovered." +
                          RecoveredLostRowsTable + " WHERE rowid = ?1");
    if (!keepUnplaced.IsValid()) return Fail("the table " + name + " cannot be filled");
  }
  keepUnplaced.BindInt64(1, lostRowid);
  const bool kept = keepUnplaced.Step();
  keepUnplaced.Reset();
  if (!kept) return Fail("a row cannot be kept in " + counts.unplacedTable);
  ++counts.unplaced;
  return true;
}

// One SELECT returns the rowid of a lost row followed by a 0 or 1 for each candidate table; the
// row is moved only when exactly one of them is 1.
bool SalvageBuilder::PlaceLostRows() {
  const auto lost = recovered.find(Lower(RecoveredLostRowsTable));
  if (lost == recovered.end()) return true;
  constexpr std::size_t kLeadingColumns = 4;  // rootpgno, pgno, nfield, id
  if (lost->second.names.size() <= kLeadingColumns) return true;
  // With nine columns, for example, five are fields, c0 to c4. A table with more columns than that
  // is skipped below, as its condition would name a field that does not exist.
  const std::size_t fields = lost->second.names.size() - kLeadingColumns;
  std::vector<const Table*> targets;
  std::vector<SqlStatement> inserts;
  std::string select = "SELECT rowid";
  for (const auto& [name, table] : built) {
    // Not the version row's table, nor the unplaced rows of an earlier salvage.
    if (name == "database" || name.rfind(Lower(UnplacedRowsTable), 0) == 0 || table.names.empty() ||
        table.names.size() > fields)
      continue;
    // Targets, inserts and the result columns of the SELECT are filled in step, so one index
    // serves all three.
    targets.push_back(&table);
    select += ", (" + FitsCondition(table) + ")";
    // The row's own rowid unless a row of the table has it already (Charts and Collections name
    // folders by rowid); then a new one.
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < table.names.size(); ++i)
      sources.push_back(FormatString("lost.c%d", static_cast<int>(i)));
    inserts.push_back(database.TryQuery(
        "INSERT INTO main." + Quote(table.name) + "(rowid," + Joined(table.columns) +
        ") SELECT CASE WHEN lost.id IS NULL OR EXISTS (SELECT 1 FROM main." + Quote(table.name) +
        " WHERE rowid = lost.id) THEN NULL ELSE lost.id END," + Joined(sources) +
        " FROM recovered." + RecoveredLostRowsTable + " AS lost WHERE lost.rowid = ?1"));
    if (!inserts.back().IsValid()) return Fail("rows cannot be put back into " + table.name);
  }
  // In rowid order, the first of two lost rows with the same id keeps it and the later one gets a
  // new rowid.
  SqlStatement rows =
      database.TryQuery(select + " FROM recovered." + RecoveredLostRowsTable + " ORDER BY rowid");
  if (!rows.IsValid()) return Fail("the lost rows cannot be read");
  while (rows.StepRow()) {
    counts.anythingRecovered = true;
    const std::int64_t lostRowid = rows.Int64Column(0);
    int fitting = -1;
    int fits = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // Column 0 is the lost row's rowid, so the answer for target i is in column i + 1.
      if (rows.IntColumn(static_cast<int>(i) + 1) == 1) {
        fitting = static_cast<int>(i);
        ++fits;
      }
    }
    if (fits == 1) {
      SqlStatement& insert = inserts[fitting];
      insert.BindInt64(1, lostRowid);
      // An insert that fails or adds no row does not end the salvage: the row goes on to
      // KeepUnplaced.
      const bool placed = insert.Step() && database.Changes() == 1;
      insert.Reset();
      if (placed) {
        ++counts.placed;
        continue;
      }
    }
    if (!KeepUnplaced(lostRowid)) return false;
  }
  return !rows.StepFailed() || Fail("the lost rows cannot be read");
}

// Uses the older name only when the new file has no table of the current name; with neither, or
// when the query fails, the count is 0.
std::int64_t SalvageBuilder::CountRows(const char* table, const char* olderTable) {
  const char* name = built.count(Lower(table)) ? table : olderTable;
  if (!name || !built.count(Lower(name))) return 0;
  SqlStatement count = database.TryQuery("SELECT count(*) FROM main." + Quote(name));
  return count.IsValid() && count.StepRow() ? count.Int64Column(0) : 0;
}

bool SalvageBuilder::Attach(const std::string& recoveredPath) {
  SqlStatement attach = database.TryQuery("ATTACH DATABASE ?1 AS recovered");
  attach.BindText(1, recoveredPath);
  return attach.Step() || Fail("the recovered rows cannot be read");
}

bool SalvageBuilder::Detach() {
  return database.TryExec("DETACH DATABASE recovered") || Fail("the recovered rows stay attached");
}

template <typename Steps>
bool SalvageBuilder::InTransaction(Steps steps) {
  if (!database.TryExec("BEGIN")) return Fail("the new file cannot be written");
  if (steps() && database.TryExec("COMMIT")) return true;
  // A reason set by the steps is more exact and is kept. The message is taken before ROLLBACK,
  // which would replace it.
  if (reason.empty()) Fail("the new file cannot be written");
  database.TryExec("ROLLBACK");
  return false;
}

bool SalvageBuilder::CopyAllRows() {
  for (const auto& [name, table] : recovered) {
    if (name == "database" || name == Lower(RecoveredLostRowsTable)) continue;
    // Set even for a table without rows or without a counterpart in the new file.
    counts.anythingRecovered = true;
    const auto target = built.find(name);
    if (target != built.end() && !CopyRows(table, target->second)) return false;
  }
  // Lost rows come after the copied ones, so that they cannot take a rowid that a row of a
  // readable table still needs.
  if (!PlaceLostRows()) return false;
  // The statement reads from the recovered file, so it is released before Build detaches that
  // file.
  keepUnplaced.Finalize();
  return true;
}

bool SalvageBuilder::Build(const std::string& recoveredPath) {
  if (!Attach(recoveredPath) || !ReadTables("recovered", recovered)) return false;
  const int found = RecoveredVersion();
  // Unqualified statements must meet no recovered table (CreateTables drops its tables by name
  // before it creates them, and SQLite looks for a name in every attached file): the schema is
  // created while the recovered file is detached.
  if (!Detach() || !InTransaction([&] { return CreateSchema(found); })) return false;
  if (!Attach(recoveredPath) || !InTransaction([&] { return CopyAllRows(); }) || !Detach())
    return false;
  // Counted in the finished file rather than while copying, so ignored duplicates are not included
  // and placed rows are.
  counts.scores = CountRows("Scores", nullptr);
  counts.charts = CountRows("Charts", "Difficulties");
  counts.folders = CountRows("Folders", "Maps");
  counts.collections = CountRows("Collections", nullptr);
  return true;
}

bool SalvageBuilder::Check() {
  {
    SqlStatement check = database.TryQuery("PRAGMA integrity_check");
    if (!check.IsValid() || !check.StepRow()) return Fail("the new file cannot be checked");
    const std::string verdict = check.TextColumn(0);
    if (verdict != "ok") {
      reason = "the new file fails its integrity check: " + verdict;
      return false;
    }
  }
  SqlStatement version = database.TryQuery("SELECT version FROM Database WHERE rowid = 1");
  if (!version.IsValid() || !version.StepRow() || version.IntColumn(0) != counts.version) {
    reason = "the new file does not hold its version";
    return false;
  }
  return true;
}

}  // namespace

bool BuildSalvagedDatabase(const std::string& recovered, const std::string& destination,
                           SalvageCounts& counts, std::string* reason) {
  counts = SalvageCounts();
  SqlDatabase database;
  if (!database.Open(destination)) {
    *reason = "the new file cannot be created: " + database.ErrorMessage();
    return false;
  }
  // Declared after the database, so the builder and the statement it holds are destroyed before
  // the connection closes.
  SalvageBuilder builder(database, counts);
  // No journal: a file that is not finished is removed, never rolled back. Each commit is flushed
  // to disk (synchronous FULL) before the file can take the name maps.db.
  if (!database.TryExec("PRAGMA journal_mode = OFF") ||
      !database.TryExec("PRAGMA synchronous = FULL")) {
    *reason = "the new file cannot be set up: " + database.ErrorMessage();
    return false;
  }
  if (!builder.Build(recovered) || !builder.Check()) {
    *reason = builder.Reason();
    return false;
  }
  return true;
}
