// A thin layer over SQLite: SqlDatabase holds one connection, SqlStatement one compiled
// statement. SQLite result codes become booleans, column values are copied into owning values,
// and every failure is one log line (Error for a statement that does not compile, Warning for one
// that fails to run); nothing throws. A statement that meets another connection's lock waits for it
// up to the bound set with SetBusyWait, and every failure is kept, classified, as LastFailure()
// until the next one. The Try* variants log nothing, for callers that report a failure themselves.
// A connection and its statements belong to one thread; every statement must be destroyed before
// its connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class SqlDatabase;

// Why a statement failed, in the terms a caller needs to tell the user what to do.
enum class SqlFailureKind {
  None,
  Busy,      // another connection held a lock past the wait (SQLITE_BUSY, SQLITE_LOCKED)
  Full,      // the disk or the file size allowed is exhausted (SQLITE_FULL, or an I/O error that
             // the system explains so)
  IoError,   // any other failed read or write of the file
  ReadOnly,  // the file or its folder cannot be written (or opened at all)
  Damaged,   // not a database, or a damaged one (SQLITE_NOTADB, SQLITE_CORRUPT)
  MachineShort,  // the machine ran short of open files or memory (SQLITE_NOMEM, or a system
                 // error that says so): no fault of the file
  Other,
};

struct SqlFailure {
  SqlFailureKind kind = SqlFailureKind::None;
  // SQLite's message when the failure happened, followed by the system's reason when SQLite
  // gave one ("disk I/O error: File too large", "unable to open database file: File name too
  // long").
  std::string message;
};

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
  // The most recent step gave a row.
  bool HasRow() const;
  // The most recent step returned an error rather than a row or the end of the rows.
  bool StepFailed() const;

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
  // The same without a copy: SQLite reads value's bytes in place, so value must stay as it is
  // until the statement has been stepped and reset (or the index bound again).
  void BindTextInPlace(int index, const std::string& value);

  // The column's value in the current row is an INTEGER (not NULL, a real, a text or a blob).
  bool IsIntegerColumn(int column);
  bool IsNullColumn(int column);
  // Columns count from 0. SQL NULL reads as 0, 0.0, an empty string or an empty vector.
  std::int32_t IntColumn(int column);
  std::int64_t Int64Column(int column);
  double DoubleColumn(int column);
  std::string TextColumn(int column);
  // The column's text in place, without a copy: valid until the next step, reset or finalisation
  // of the statement (an empty view for SQL NULL).
  std::string_view TextColumnView(int column);
  std::vector<std::uint8_t> BlobColumn(int column);

 private:
  friend class SqlDatabase;
  SqlStatement(SqlDatabase* database, sqlite3_stmt* handle, bool quiet)
      : database(database), handle(handle), quiet(quiet) {}
  int RunStep();

  SqlDatabase* database = nullptr;  // not owned; compiled this statement
  sqlite3_stmt* handle = nullptr;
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
  // Read-only, as a file that nothing changes while it is open (SQLite's immutable open): no lock
  // is taken and no -shm or -wal file is read or created. Only for a file that nothing can write
  // (a folder that cannot be written) and whose committed content is all in the file itself (in
  // WAL mode: no -wal file beside it).
  bool OpenImmutable(const std::string& path);
  void Close();

  // Compiles sql. Failure logs Error "Failed to compile statement:\n<sql>\n-> <message>" and
  // returns an invalid statement.
  SqlStatement Query(const std::string& sql);
  // Compiles and runs one step; true when it gave a row or finished.
  bool Exec(const std::string& sql);
  // As Query and Exec, but neither compilation nor steps log.
  SqlStatement TryQuery(const std::string& sql);
  bool TryExec(const std::string& sql);

  // SQLite's message for the connection's most recent call (which may have succeeded since the
  // failure that matters: prefer LastFailure() after a sequence of calls).
  std::string ErrorMessage() const;
  // The most recent failure of an open, a compilation or a step on this connection; calls that
  // succeed afterwards (a ROLLBACK) leave it in place. Kind None when nothing failed yet.
  const SqlFailure& LastFailure() const { return lastFailure; }

  // From now on, a statement that meets another connection's lock retries for up to milliseconds
  // before it fails as Busy (0, the default, fails at once). A wait that lasts longer than a
  // moment logs notice (when not empty) as one Warning, once per statement however many retries
  // it takes. Kept across Close and Open.
  void SetBusyWait(std::int64_t milliseconds, const std::string& notice);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int Changes() const;
  // The rowid of the row the most recent successful INSERT on this connection added (0 before any).
  std::int64_t LastInsertRowid() const;
  // True while an explicit transaction is open (SQLite may end one by itself after some errors).
  bool InTransaction() const;
  // Opens an explicit transaction for reads (BEGIN: the first read takes the shared lock and the
  // snapshot that the following reads share) unless one is open already. True when it opened one;
  // logs nothing. End it with EndReadTransaction.
  bool BeginReadTransaction();
  // Ends an explicit transaction that only read (COMMIT, else ROLLBACK) without recording a
  // failure of its own: the failure that ended the reads stays LastFailure(), so that a damaged or
  // locked file is reported for what it is, not as the transaction that could not end.
  void EndReadTransaction();

  // Writes the database as of its last commit to destination, a file that must not exist yet,
  // flushed to disk before the call returns; must be called outside a transaction. A file in a
  // rollback-journal mode is copied byte for byte through the connection's own file handle
  // under a read lock (no second descriptor whose closing would drop the connection's locks on
  // POSIX, and no writer can commit mid-copy); a file in WAL mode, whose committed pages may
  // still lie in its -wal file, is copied through SQLite's backup API (the same content, with
  // its own header counters). False, with the reason in *reason and a partial destination
  // removed, when it cannot be done. Logs nothing.
  bool SnapshotTo(const std::string& destination, std::string* reason);

 private:
  friend class SqlStatement;
  bool OpenWithFlags(const std::string& path, int flags);
  // SnapshotTo for a file in WAL mode.
  bool BackupTo(const std::string& destination, std::string* reason);
  SqlStatement Compile(const std::string& sql, bool quiet);
  void InstallBusyHandler();
  // Keeps the failure of result (an SQLite result code) as LastFailure().
  void RecordFailure(int result);
  // SQLite's busy handler: attempts counts the retries of the current statement from 0.
  static int OnBusy(void* self, int attempts);

  sqlite3* handle = nullptr;
  SqlFailure lastFailure;
  std::int64_t busyWaitMilliseconds = 0;
  std::string busyNotice;
  std::int64_t waitStart = 0;  // monotonic nanoseconds at the first retry of the current wait
  bool waitNoticed = false;
};
