#include "database/SqlDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "shared/DiskFile.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

// A wait shorter than this is a writer finishing its commit: not worth a line.
constexpr std::int64_t kNoticeAfterNanoseconds = 200'000'000;

SqlFailureKind KindOf(int result, std::uint32_t systemError) {
  if ((result & 0xFF) == SQLITE_NOMEM ||
      (systemError != 0 && Platform::IsResourceShortageError(systemError)))
    return SqlFailureKind::MachineShort;
  switch (result & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return SqlFailureKind::Busy;
    case SQLITE_FULL:
      return SqlFailureKind::Full;
    case SQLITE_IOERR:
      // SQLite reports ENOSPC itself as SQLITE_FULL, but a quota or the file size limit arrive
      // as a plain write error.
      return systemError != 0 && Platform::IsNoSpaceError(systemError) ? SqlFailureKind::Full
                                                                       : SqlFailureKind::IoError;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return SqlFailureKind::ReadOnly;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return SqlFailureKind::Damaged;
    default:
      return SqlFailureKind::Other;
  }
}

}  // namespace

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : database(other.database),
      handle(std::exchange(other.handle, nullptr)),
      lastStepResult(other.lastStepResult),
      quiet(other.quiet) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    database = other.database;
    handle = std::exchange(other.handle, nullptr);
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
  if (lastStepResult < SQLITE_ROW && database) database->RecordFailure(lastStepResult);
  if (lastStepResult < SQLITE_ROW && !quiet)
    Logf("Query Failed -> %s", LogSeverity::Warning, database ? database->ErrorMessage() : "");
  return lastStepResult;
}

bool SqlStatement::HasRow() const { return lastStepResult == SQLITE_ROW; }

bool SqlStatement::StepFailed() const {
  return lastStepResult != SQLITE_OK && lastStepResult < SQLITE_ROW;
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

void SqlStatement::BindTextInPlace(int index, const std::string& value) {
  if (handle)
    sqlite3_bind_text(handle, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}

bool SqlStatement::IsIntegerColumn(int column) {
  return handle && sqlite3_column_type(handle, column) == SQLITE_INTEGER;
}

bool SqlStatement::IsNullColumn(int column) {
  return !handle || sqlite3_column_type(handle, column) == SQLITE_NULL;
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

std::string_view SqlStatement::TextColumnView(int column) {
  if (!handle) return {};
  const unsigned char* text = sqlite3_column_text(handle, column);
  if (!text) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(handle, column))};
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
  return OpenWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SqlDatabase::OpenReadOnly(const std::string& path) {
  return OpenWithFlags(path, SQLITE_OPEN_READONLY);
}

bool SqlDatabase::OpenImmutable(const std::string& path) {
  // The path as a URI: every byte but the unreserved ones and the separators percent-encoded,
  // and on Windows "C:\\x" as "/C:/x".
  std::string uri = "file:";
  if (path.size() >= 2 && path[1] == ':') uri += '/';
  static const char hex[] = "0123456789ABCDEF";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/' || c == ':';
    if (unreserved) {
      uri += c;
    } else if (c == '\\' && PathUtil::Separator == '\\') {
      uri += '/';
    } else {
      uri += '%';
      uri += hex[byte >> 4];
      uri += hex[byte & 15];
    }
  }
  return OpenWithFlags(uri + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

bool SqlDatabase::OpenWithFlags(const std::string& path, int flags) {
  Close();
  // A connection belongs to one thread: SQLite need not lock it on every call (a dozen calls
  // for each row a run inserts).
  const int result = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    RecordFailure(result);
    return false;
  }
  InstallBusyHandler();
  return true;
}

void SqlDatabase::SetBusyWait(std::int64_t milliseconds, const std::string& notice) {
  busyWaitMilliseconds = std::max<std::int64_t>(0, milliseconds);
  busyNotice = notice;
  if (handle) InstallBusyHandler();
}

void SqlDatabase::InstallBusyHandler() {
  sqlite3_busy_handler(handle, busyWaitMilliseconds > 0 ? &SqlDatabase::OnBusy : nullptr, this);
}

int SqlDatabase::OnBusy(void* self, int attempts) {
  SqlDatabase& database = *static_cast<SqlDatabase*>(self);
  const std::int64_t now = Platform::MonotonicNanoseconds();
  if (attempts == 0) {
    database.waitStart = now;
    database.waitNoticed = false;
  }
  const std::int64_t waited = now - database.waitStart;
  const std::int64_t bound = database.busyWaitMilliseconds * 1'000'000;
  if (waited >= bound) return 0;
  if (!database.waitNoticed && waited >= kNoticeAfterNanoseconds) {
    database.waitNoticed = true;
    if (!database.busyNotice.empty()) Log(database.busyNotice, LogSeverity::Warning);
  }
  // Short sleeps at first, so that a lock released at once costs almost nothing.
  constexpr int kDelays[] = {1, 2, 5, 10, 20};
  constexpr int kDelayCount = static_cast<int>(sizeof kDelays / sizeof kDelays[0]);
  const std::int64_t delay = kDelays[std::min(attempts, kDelayCount - 1)];
  sqlite3_sleep(static_cast<int>(std::min(delay, (bound - waited) / 1'000'000 + 1)));
  return 1;
}

void SqlDatabase::RecordFailure(int result) {
  std::uint32_t systemError = 0;
  std::string message;
  if (handle) {
    // The connection's own code can be more precise than the one returned by a reset.
    const int extended = sqlite3_extended_errcode(handle);
    if ((extended & 0xFF) == (result & 0xFF)) result = extended;
    systemError = static_cast<std::uint32_t>(sqlite3_system_errno(handle));
    // The connection's system error can be gone by the time a failed commit has rolled back;
    // the file keeps the code of its own last failure.
    int fileError = 0;
    if (systemError == 0 && (result & 0xFF) == SQLITE_IOERR &&
        sqlite3_file_control(handle, "main", SQLITE_FCNTL_LAST_ERRNO, &fileError) == SQLITE_OK)
      systemError = static_cast<std::uint32_t>(fileError);
    message = sqlite3_errmsg(handle);
  }
  // The connection's message belongs to its last call, which may not be this failure.
  if (message.empty() || message == sqlite3_errstr(SQLITE_OK)) message = sqlite3_errstr(result);
  const SqlFailureKind kind = KindOf(result, systemError);
  // SQLite's own words ("unable to open database file") hide the system's reason, which says
  // what to do ("File name too long", "Permission denied").
  if ((kind == SqlFailureKind::Full || kind == SqlFailureKind::IoError ||
       kind == SqlFailureKind::ReadOnly || kind == SqlFailureKind::MachineShort) &&
      systemError != 0) {
    const std::string reason = Platform::ErrorText(systemError);
    if (!reason.empty()) message += ": " + reason;
  }
  lastFailure.kind = kind;
  lastFailure.message = message;
}

void SqlDatabase::Close() {
  // close_v2 still releases the connection should a statement outlive it by mistake.
  if (handle) sqlite3_close_v2(handle);
  handle = nullptr;
}

SqlStatement SqlDatabase::Compile(const std::string& sql, bool quiet) {
  sqlite3_stmt* statement = nullptr;
  // The byte count includes the terminating NUL, which c_str() guarantees.
  const int result = handle
                         ? sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size() + 1),
                                              &statement, nullptr)
                         : SQLITE_MISUSE;
  if (result != SQLITE_OK) {
    RecordFailure(result);
    if (statement) sqlite3_finalize(statement);
    statement = nullptr;
    if (!quiet)
      Logf("Failed to compile statement:\n%s\n-> %s", LogSeverity::Error, sql, ErrorMessage());
  }
  return SqlStatement(this, statement, quiet);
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

std::int64_t SqlDatabase::LastInsertRowid() const {
  return handle ? static_cast<std::int64_t>(sqlite3_last_insert_rowid(handle)) : 0;
}

bool SqlDatabase::InTransaction() const { return handle && !sqlite3_get_autocommit(handle); }

bool SqlDatabase::BeginReadTransaction() { return !InTransaction() && TryExec("BEGIN"); }

void SqlDatabase::EndReadTransaction() {
  if (!InTransaction()) return;
  if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK && InTransaction())
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqlDatabase::SnapshotTo(const std::string& destination, std::string* reason) {
  auto fail = [&](const std::string& why) {
    if (reason) *reason = why;
    return false;
  };
  if (!handle) return fail("no connection is open");
  if (InTransaction()) return fail("a transaction is open");
  std::string journalMode;
  {
    SqlStatement mode = TryQuery("PRAGMA journal_mode");
    if (!mode.StepRow()) return fail(LastFailure().message);
    journalMode = mode.TextColumn(0);
  }
  if (journalMode == "wal") return BackupTo(destination, reason);

  DiskFile copy;
  if (!copy.CreateNew(destination)) return fail(Platform::ErrorText(copy.LastError()));
  // The read transaction holds SQLite's shared lock from the first read to the end: no
  // writer can commit while the bytes are read.
  bool copied = TryExec("BEGIN") && TryExec("SELECT count(*) FROM sqlite_master");
  std::string why = copied ? std::string() : LastFailure().message;
  sqlite3_file* file = nullptr;
  if (copied &&
      (sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
       !file || !file->pMethods)) {
    copied = false;
    why = "the database file cannot be read";
  }
  sqlite3_int64 size = 0;
  if (copied && file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    copied = false;
    why = "the size of the database file cannot be read";
  }
  // Large pieces, and the disk's writing started behind the copy as it goes: the flush at its end
  // then waits for little more than the last pieces (a large maps.db is written about twice as
  // fast as with one flush of it all).
  constexpr sqlite3_int64 kFlushStartBytes = sqlite3_int64{8} << 20;
  std::vector<char> buffer(1 << 20);
  sqlite3_int64 flushStarted = 0;
  for (sqlite3_int64 offset = 0; copied && offset < size;) {
    const int length = static_cast<int>(
        std::min<sqlite3_int64>(static_cast<sqlite3_int64>(buffer.size()), size - offset));
    if (file->pMethods->xRead(file, buffer.data(), length, offset) != SQLITE_OK) {
      copied = false;
      why = "the database file cannot be read";
    } else if (copy.Write(buffer.data(), static_cast<std::uint32_t>(length)) !=
               static_cast<std::uint64_t>(length)) {
      copied = false;
      why = Platform::ErrorText(copy.LastError());
    }
    offset += length;
    if (offset - flushStarted >= kFlushStartBytes) {
      copy.StartFlushing(static_cast<std::uint64_t>(flushStarted),
                         static_cast<std::uint64_t>(offset - flushStarted));
      flushStarted = offset;
    }
  }
  TryExec("COMMIT");
  if (copied && !copy.FlushToDisk()) {
    copied = false;
    why = Platform::ErrorText(copy.LastError());
  }
  copy.Close();
  if (copied) return true;
  Platform::RemoveFile(destination);
  return fail(why);
}

bool SqlDatabase::BackupTo(const std::string& destination, std::string* reason) {
  auto fail = [&](const std::string& why) {
    Platform::RemoveFile(destination);
    if (reason) *reason = why;
    return false;
  };
  // Refused before anything is written, and the file of that name is not this copy's to remove.
  if (Platform::IsFile(destination) || Platform::IsFolder(destination)) {
    if (reason) *reason = "a file of that name exists";
    return false;
  }
  sqlite3* target = nullptr;
  int result = sqlite3_open_v2(destination.c_str(), &target,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // No journal of the copy beside it, and the copy reaches the disk when the backup commits.
  if (result == SQLITE_OK)
    result = sqlite3_exec(target, "PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL", nullptr,
                          nullptr, nullptr);
  std::string why;
  if (result == SQLITE_OK) {
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", handle, "main");
    if (!backup) {
      result = sqlite3_errcode(target);
    } else {
      // The connection's busy handler waits on the game's locks as every statement does.
      do {
        result = sqlite3_backup_step(backup, -1);
      } while (result == SQLITE_OK);
      sqlite3_backup_finish(backup);
      if (result == SQLITE_DONE) result = SQLITE_OK;
    }
  }
  if (result != SQLITE_OK) why = target ? sqlite3_errmsg(target) : sqlite3_errstr(result);
  if (result != SQLITE_OK && why == sqlite3_errstr(SQLITE_OK)) why = sqlite3_errstr(result);
  sqlite3_close_v2(target);
  if (result != SQLITE_OK) return fail(why);
  return true;
}
