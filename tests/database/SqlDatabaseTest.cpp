/*
 * Runs SqlDatabase and SqlStatement against real SQLite files in a temporary folder, checking both
 * what calls return and what they log. The fixture opens test.db before each test body, so tests
 * start from an empty database on a live connection. Where the stored result or a lock matters, a
 * second connection (DbFile) to the same file reads it back or holds the lock. A LogCapture is
 * created just before the calls whose messages are counted, so earlier setup does not weigh on the
 * counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "database/SqlDatabase.h"
#include "shared/platform/Platform.h"
#include "tests/support/DbFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

class SqlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(database.Open(folder.File("test.db"))); }

  // Declared before the connection because members are destroyed in reverse order: the database
  // goes first, then the folder holding its file.
  TempFolder folder;
  SqlDatabase database;
};

TEST_F(SqlDatabaseTest, OpenCreatesAMissingFileAndASecondOpenSwitchesConnections) {
  EXPECT_TRUE(Platform::IsFile(folder.File("test.db")));
  ASSERT_TRUE(database.Exec("CREATE TABLE First(x INTEGER)"));

  ASSERT_TRUE(database.Open(folder.File("other.db")));
  // First exists only in test.db, so the query failing to compile shows that statements now go to
  // other.db.
  LogCapture log;
  EXPECT_FALSE(database.Query("SELECT x FROM First").IsValid());
  EXPECT_EQ(log.Count(LogSeverity::Error, "no such table: First"), 1);
}

TEST_F(SqlDatabaseTest, AFailedOpenKeepsTheSystemsReason) {
  // SQLite says only "unable to open database file"; the system says why.
  struct Case {
    const char* what;
    std::string path;
  };
  // The first name has 303 characters, above the 255 that common file systems allow for one name;
  // the second fails because its parent folder is absent.
  const Case cases[] = {
      {"a name longer than the file system allows", folder.File(std::string(300, 'n') + ".db")},
      {"a folder that does not exist", folder.File("missing/test.db")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SqlDatabase other;
    EXPECT_FALSE(other.Open(c.path));
    EXPECT_EQ(other.LastFailure().kind, SqlFailureKind::ReadOnly);
    const std::string& message = other.LastFailure().message;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the size check below then demands some reason after the prefix.
    EXPECT_EQ(message.rfind("unable to open database file: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("unable to open database file: ").size()) << message;
  }
}

TEST_F(SqlDatabaseTest, CompileFailuresLogOneErrorWithTheSqlAndSqliteMessage) {
  ASSERT_TRUE(database.Exec("CREATE TABLE T(x INTEGER)"));
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELEC x FROM T", "syntax error"},
      {"CREATE TABLE T(x INTEGER)", "table T already exists"},
      {"ALTER TABLE T ADD COLUMN x TEXT", "duplicate column name: x"},
  };
  // SQLite checks table and column names against the schema while preparing, so the duplicate
  // table and column fail at compile time just as the syntax error does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    LogCapture log;
    EXPECT_FALSE(database.Exec(c.sql));
    ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_EQ(log.Lines()[0].severity, LogSeverity::Error);
    EXPECT_EQ(log.Lines()[0].message.rfind(
                  "Failed to compile statement:\n" + std::string(c.sql) + "\n-> ", 0),
              0u);
    EXPECT_NE(log.Lines()[0].message.find(c.message), std::string::npos);
  }
}

TEST_F(SqlDatabaseTest, TryVariantsLogNothing) {
  LogCapture log;
  EXPECT_FALSE(database.TryExec("SELEC 1"));
  // The failure is silent but not lost: the connection still holds SQLite's message for the caller
  // to report.
  EXPECT_EQ(database.ErrorMessage(), "near \"SELEC\": syntax error");
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(SqlDatabaseTest, StepReportsRowsEndAndFailures) {
  ASSERT_TRUE(database.Exec("CREATE TABLE T(x INTEGER UNIQUE)"));
  ASSERT_TRUE(database.Exec("INSERT INTO T VALUES(1)"));
  LogCapture log;
  {
    // StepRow gives false both at the end of the rows and on an error, so StepFailed is needed to
    // tell them apart. Step gives true for a row and for the end alike, and HasRow separates those
    // two.
    SqlStatement none = database.Query("SELECT x FROM T WHERE x = 2");
    EXPECT_FALSE(none.StepRow());
    EXPECT_FALSE(none.StepFailed());
    none.Reset();
    EXPECT_TRUE(none.Step());
    EXPECT_FALSE(none.HasRow());
    SqlStatement one = database.Query("SELECT x FROM T");
    EXPECT_TRUE(one.Step());
    EXPECT_TRUE(one.HasRow());
    EXPECT_TRUE(one.Step());
    EXPECT_FALSE(one.HasRow());  // the end of the rows
  }
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();

  SqlStatement insert = database.Query("INSERT INTO T VALUES(?)");
  // The table already holds 1, so the statement compiles and breaks the constraint only when
  // stepped; that is logged as a Warning, where a compile failure is an Error.
  insert.BindInt(1, 1);
  EXPECT_FALSE(insert.Step());
  EXPECT_TRUE(insert.StepFailed());
  EXPECT_FALSE(insert.HasRow());
  EXPECT_EQ(log.Count(LogSeverity::Warning, "Query Failed -> UNIQUE constraint failed: T.x"), 1)
      << log.Dump();
  // The statement stays usable after a reset.
  insert.Reset();
  // SQLite refuses new bindings on a statement that has been stepped and not reset, hence the
  // Reset first. The count of 2 below is the original 1 plus this 2.
  insert.BindInt(1, 2);
  EXPECT_TRUE(insert.Step());
  EXPECT_EQ(DbFile(folder.File("test.db")).Int("SELECT COUNT(*) FROM T"), 2);
}

TEST_F(SqlDatabaseTest, ValuesRoundTripAndNullReadsAsEmpty) {
  ASSERT_TRUE(database.Exec("CREATE TABLE T(i INTEGER, l INTEGER, d REAL, t TEXT, b BLOB)"));
  SqlStatement insert = database.Query("INSERT INTO T VALUES(?,?,?,?,?)");
  insert.BindInt(1, -7);
  // Too large for 32 bits, so a value cut short on binding or reading would show. The fifth
  // parameter is left unbound, which SQLite stores as NULL.
  insert.BindInt64(2, 1LL << 40);
  insert.BindDouble(3, 0.25);
  insert.BindText(4, "");
  ASSERT_TRUE(insert.Step());
  ASSERT_TRUE(database.Exec("INSERT INTO T VALUES(NULL, NULL, NULL, NULL, x'')"));

  DbFile check(folder.File("test.db"));
  // Reading back an empty string cannot tell empty text from NULL, as both come out as "", so
  // SQLite is asked for the stored type.
  EXPECT_EQ(check.Text("SELECT typeof(t) FROM T WHERE rowid = 1"), "text");

  SqlStatement rows = database.Query("SELECT i, l, d, t, b FROM T ORDER BY rowid");
  ASSERT_TRUE(rows.StepRow());
  EXPECT_EQ(rows.IntColumn(0), -7);
  EXPECT_EQ(rows.Int64Column(1), 1LL << 40);
  EXPECT_EQ(rows.DoubleColumn(2), 0.25);
  EXPECT_EQ(rows.TextColumn(3), "");
  EXPECT_TRUE(rows.BlobColumn(4).empty());  // NULL blob
  ASSERT_TRUE(rows.StepRow());
  EXPECT_EQ(rows.IntColumn(0), 0);
  EXPECT_EQ(rows.TextColumn(3), "");        // NULL text
  EXPECT_TRUE(rows.BlobColumn(4).empty());  // empty blob
  EXPECT_FALSE(rows.StepRow());
}

TEST_F(SqlDatabaseTest, MovedStatementKeepsItsHandleAndIsFinalisedOnce) {
  SqlStatement first = database.Query("SELECT 42");
  SqlStatement second = std::move(first);
  EXPECT_FALSE(first.IsValid());
  ASSERT_TRUE(second.StepRow());
  EXPECT_EQ(second.IntColumn(0), 42);
  // Assigning into a statement that was already moved from must make it valid again and leave the
  // source empty, so that just one of them owns the handle.
  first = std::move(second);
  EXPECT_TRUE(first.IsValid());
  EXPECT_FALSE(second.IsValid());
}

TEST_F(SqlDatabaseTest, FailuresAreClassifiedAndOutliveLaterSuccesses) {
  ASSERT_TRUE(database.Exec("CREATE TABLE T(b BLOB)"));
  const std::string file = folder.File("test.db");
  struct Case {
    const char* name;
    // Makes the failure happen on database (or on a connection it opens) and returns it.
    std::function<const SqlFailure&(SqlDatabase&, std::unique_ptr<DbFile>&)> fail;
    SqlFailureKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"locked by another connection",
       [&file](SqlDatabase& db, std::unique_ptr<DbFile>& holder) -> const SqlFailure& {
         // The caller owns the holder, so the exclusive lock outlasts this lambda and is dropped
         // at the end of the loop pass, before the next case opens the file.
         holder = std::make_unique<DbFile>(file);
         holder->Exec("BEGIN EXCLUSIVE");
         EXPECT_FALSE(db.TryExec("INSERT INTO T VALUES(1)"));
         return db.LastFailure();
       },
       SqlFailureKind::Busy, "database is locked"},
      {"no room left",
       [](SqlDatabase& db, std::unique_ptr<DbFile>&) -> const SqlFailure& {
         // With SQLite's default 4096-byte pages, three pages are 12288 bytes, far below the
         // 100000 inserted. The limit belongs to this connection and does not carry over to the
         // next case.
         EXPECT_TRUE(db.Exec("PRAGMA max_page_count = 3"));
         EXPECT_TRUE(db.Exec("BEGIN"));
         EXPECT_FALSE(db.TryExec("INSERT INTO T VALUES(zeroblob(100000))"));
         EXPECT_FALSE(db.InTransaction());  // SQLite rolled the transaction back by itself
         // A later statement that succeeds must not hide why the insert failed.
         EXPECT_TRUE(db.Exec("SELECT 1"));
         // ErrorMessage follows the latest call and has been overwritten by the success, while
         // LastFailure still describes the insert.
         EXPECT_EQ(db.ErrorMessage(), "not an error");
         return db.LastFailure();
       },
       SqlFailureKind::Full, "database or disk is full"},
      {"opened read-only",
       [&file](SqlDatabase& db, std::unique_ptr<DbFile>&) -> const SqlFailure& {
         EXPECT_TRUE(db.OpenReadOnly(file));
         EXPECT_FALSE(db.TryExec("INSERT INTO T VALUES(1)"));
         return db.LastFailure();
       },
       SqlFailureKind::ReadOnly, "attempt to write a readonly database"},
      {"bad SQL",
       [](SqlDatabase& db, std::unique_ptr<DbFile>&) -> const SqlFailure& {
         EXPECT_FALSE(db.TryQuery("SELEC 1").IsValid());
         return db.LastFailure();
       },
       SqlFailureKind::Other, "near \"SELEC\": syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlDatabase db;
    ASSERT_TRUE(db.Open(file));
    EXPECT_EQ(db.LastFailure().kind, SqlFailureKind::None);
    std::unique_ptr<DbFile> holder;
    LogCapture log;
    const SqlFailure& failure = c.fail(db, holder);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
  }
}

TEST_F(SqlDatabaseTest, ALockIsWaitedForWithOneNoticePerWait) {
  ASSERT_TRUE(database.Exec("CREATE TABLE T(x INTEGER)"));
  database.SetBusyWait(5000, "test.db is in use; waiting");
  DbFile holder(folder.File("test.db"));
  LogCapture log;
  for (int wait = 1; wait <= 2; ++wait) {
    holder.Exec("BEGIN EXCLUSIVE");
    // Only this thread uses the holder until the join, so the next pass can safely begin a new
    // exclusive lock on it.
    std::thread release([&holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      holder.Exec("END");
    });
    EXPECT_TRUE(database.TryExec("INSERT INTO T VALUES(1)"));  // hundreds of retries
    release.join();
    // The capture spans both passes, so the expected count is 1 after the first wait and 2 after
    // the second, however many retries each took.
    EXPECT_EQ(log.Count(LogSeverity::Warning, "test.db is in use; waiting"), wait) << log.Dump();
  }
  EXPECT_EQ(log.Lines().size(), 2u) << log.Dump();
  EXPECT_EQ(DbFile(folder.File("test.db")).Int("SELECT COUNT(*) FROM T"), 2);
  // A wait that ends in success leaves no failure behind, even though the lock was met on the way.
  EXPECT_EQ(database.LastFailure().kind, SqlFailureKind::None);
}

}  // namespace
