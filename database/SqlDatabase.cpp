#include "database/SqlDatabase.h"

#include <sqlite3.h>

#include <utility>

#include "shared/Logger.h"

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : database(other.database),
      handle(std::exchange(other.handle, nullptr)),
      compileResult(other.compileResult),
      lastStepResult(other.lastStepResult),
      quiet(other.quiet) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    database = other.database;
    handle = std::exchange(other.handle, nullptr);
    compileResult = other.compileResult;
    lastStepResult = other.lastStepResult;
    quiet = other.quiet;
  }
  return *this;
}

void SqlStatement::Finalize() {
  if (handle) sqlite3_finalize(handle);
  handle = nullptr;
}

int SqlStatement::RunStep() {
  // sqlite3_step on a null statement returns SQLITE_MISUSE, which is reported like any failure.
  lastStepResult = sqlite3_step(handle);
  // A statement from the older compile call fails its step with a generic SQLITE_ERROR; the
  // reset yields the real code and message ("database is locked", a constraint, ...).
  if (lastStepResult == SQLITE_ERROR && handle) {
    const int specific = sqlite3_reset(handle);
    if (specific != SQLITE_OK) lastStepResult = specific;
  }
  if (lastStepResult < SQLITE_ROW && !quiet)
    Logf("Query Failed -> %s", LogSeverity::Warning, database ? database->ErrorMessage() : "");
  return lastStepResult;
}

bool SqlStatement::Step() { return RunStep() >= SQLITE_ROW; }

bool SqlStatement::StepRow() { return RunStep() == SQLITE_ROW; }

int SqlStatement::Reset() { return handle ? sqlite3_reset(handle) : SQLITE_MISUSE; }

void SqlStatement::BindInt(int index, std::int32_t value) {
  if (handle) sqlite3_bind_int(handle, index, value);
}

void SqlStatement::BindInt64(int index, std::int64_t value) {
  if (handle) sqlite3_bind_int64(handle, index, value);
}

void SqlStatement::BindDouble(int index, double value) {
  if (handle) sqlite3_bind_double(handle, index, value);
}

void SqlStatement::BindText(int index, const std::string& value) {
  // data() is never null, so an empty string stays an empty text; SQLite keeps its own copy.
  if (handle)
    sqlite3_bind_text(handle, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
}

std::int32_t SqlStatement::IntColumn(int column) {
  return handle ? sqlite3_column_int(handle, column) : 0;
}

std::int64_t SqlStatement::Int64Column(int column) {
  return handle ? sqlite3_column_int64(handle, column) : 0;
}

double SqlStatement::DoubleColumn(int column) {
  return handle ? sqlite3_column_double(handle, column) : 0.0;
}

std::string SqlStatement::TextColumn(int column) {
  if (!handle) return std::string();
  const unsigned char* text = sqlite3_column_text(handle, column);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(handle, column)));
}

std::vector<std::uint8_t> SqlStatement::BlobColumn(int column) {
  if (!handle) return {};
  const int length = sqlite3_column_bytes(handle, column);
  if (length <= 0) return {};
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle, column));
  if (!data) return {};
  return std::vector<std::uint8_t>(data, data + length);
}

bool SqlDatabase::Open(const std::string& path) {
  Close();
  return sqlite3_open(path.c_str(), &handle) == SQLITE_OK;
}

bool SqlDatabase::OpenReadOnly(const std::string& path) {
  return OpenWithFlags(path, SQLITE_OPEN_READONLY);
}

bool SqlDatabase::OpenWithFlags(const std::string& path, int flags) {
  Close();
  return sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) == SQLITE_OK;
}

void SqlDatabase::Close() {
  // close_v2 still releases the connection should a statement outlive it by mistake.
  if (handle) sqlite3_close_v2(handle);
  handle = nullptr;
}

SqlStatement SqlDatabase::Compile(const std::string& sql, bool quiet) {
  sqlite3_stmt* statement = nullptr;
  // The byte count includes the terminating NUL, which c_str() guarantees.
  const int result = handle ? sqlite3_prepare(handle, sql.c_str(), static_cast<int>(sql.size() + 1),
                                              &statement, nullptr)
                            : SQLITE_MISUSE;
  if (result != SQLITE_OK) {
    if (statement) sqlite3_finalize(statement);
    statement = nullptr;
    if (!quiet)
      Logf("Failed to compile statement:\n%s\n-> %s", LogSeverity::Error, sql, ErrorMessage());
  }
  return SqlStatement(this, statement, result, quiet);
}

SqlStatement SqlDatabase::Query(const std::string& sql) { return Compile(sql, false); }

SqlStatement SqlDatabase::TryQuery(const std::string& sql) { return Compile(sql, true); }

bool SqlDatabase::Exec(const std::string& sql) {
  SqlStatement statement = Query(sql);
  return statement.IsValid() && statement.Step();
}

bool SqlDatabase::TryExec(const std::string& sql) {
  SqlStatement statement = TryQuery(sql);
  return statement.IsValid() && statement.Step();
}

std::string SqlDatabase::ErrorMessage() const {
  if (!handle) return "no connection is open";
  const char* message = sqlite3_errmsg(handle);
  return message ? message : "";
}

int SqlDatabase::Changes() const { return handle ? sqlite3_changes(handle) : 0; }

bool SqlDatabase::InTransaction() const { return handle && !sqlite3_get_autocommit(handle); }
