// A thin layer over SQLite: SqlDatabase holds one connection, SqlStatement one compiled
// statement. SQLite result codes become booleans, column values are copied into owning values,
// and every failure is one log line (Error for a statement that does not compile, Warning for one
// that fails to run); nothing throws and nothing is retried. The Try* variants log nothing, for
// callers that report a failure themselves with ErrorMessage(). A connection and its statements
// belong to one thread; every statement must be destroyed before its connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class SqlDatabase;

// Move-only: two copies would finalise one handle twice.
class SqlStatement {
 public:
  SqlStatement() = default;
  ~SqlStatement() { Finalize(); }
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  bool IsValid() const { return handle != nullptr; }
  std::int32_t CompileResult() const { return compileResult; }
  std::int32_t LastStepResult() const { return lastStepResult; }
  // The most recent step returned an error rather than a row or the end of the rows.
  bool StepFailed() const { return lastStepResult != 0 && lastStepResult < 100; }

  // True when the step gave a row or finished (SQLITE_ROW, SQLITE_DONE).
  bool Step();
  // True only when a row is available; the end of the rows returns false without a log line.
  bool StepRow();
  // Makes the statement ready to run again; bindings stay in place.
  int Reset();
  void Finalize();

  // Indexes count from 1. Binding on an invalid statement does nothing.
  void BindInt(int index, std::int32_t value);
  void BindInt64(int index, std::int64_t value);
  void BindDouble(int index, double value);
  // An empty string binds an empty text, never SQL NULL.
  void BindText(int index, const std::string& value);

  // Columns count from 0. SQL NULL reads as 0, 0.0, an empty string or an empty vector.
  std::int32_t IntColumn(int column);
  std::int64_t Int64Column(int column);
  double DoubleColumn(int column);
  std::string TextColumn(int column);
  std::vector<std::uint8_t> BlobColumn(int column);

 private:
  friend class SqlDatabase;
  SqlStatement(SqlDatabase* database, sqlite3_stmt* handle, std::int32_t compileResult, bool quiet)
      : database(database), handle(handle), compileResult(compileResult), quiet(quiet) {}
  int RunStep();

  SqlDatabase* database = nullptr;  // not owned; compiled this statement
  sqlite3_stmt* handle = nullptr;
  std::int32_t compileResult = 0;
  std::int32_t lastStepResult = 0;
  bool quiet = false;  // a Try* statement leaves reporting to its caller
};

class SqlDatabase {
 public:
  SqlDatabase() = default;
  ~SqlDatabase() { Close(); }
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;

  // Closes any open connection, then opens path for reading and writing, creating a missing
  // file. True on success; on failure the handle SQLite returned is kept so that ErrorMessage()
  // can tell why, and logs nothing (the caller names the file).
  bool Open(const std::string& path);
  // Same, but read-only: a missing file is not created and nothing can be written.
  bool OpenReadOnly(const std::string& path);
  void Close();

  // Compiles sql. Failure logs Error "Failed to compile statement:\n<sql>\n-> <message>" and
  // returns an invalid statement.
  SqlStatement Query(const std::string& sql);
  // Compiles and runs one step; true when it gave a row or finished.
  bool Exec(const std::string& sql);
  // As Query and Exec, but neither compilation nor steps log.
  SqlStatement TryQuery(const std::string& sql);
  bool TryExec(const std::string& sql);

  // SQLite's message for the connection's most recent failure.
  std::string ErrorMessage() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int Changes() const;
  // True while an explicit transaction is open (SQLite may end one by itself after some errors).
  bool InTransaction() const;

 private:
  friend class SqlStatement;
  bool OpenWithFlags(const std::string& path, int flags);
  SqlStatement Compile(const std::string& sql, bool quiet);

  sqlite3* handle = nullptr;
};
