#include <gtest/gtest.h>

#include "database/SqlDatabase.h"
#include "shared/PathUtil.h"
#include "tests/support/DbFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

class SqlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(database.Open(folder.File("test.db"))); }

  TempFolder folder;
  SqlDatabase database;
};

TEST_F(SqlDatabaseTest, OpenCreatesAMissingFileAndASecondOpenSwitchesConnections) {
  EXPECT_TRUE(PathUtil::IsFile(folder.File("test.db")));
  ASSERT_TRUE(database.Exec("CREATE TABLE First(x INTEGER)"));

  ASSERT_TRUE(database.Open(folder.File("other.db")));
  LogCapture log;
  EXPECT_FALSE(database.Query("SELECT x FROM First").IsValid());
  EXPECT_EQ(log.Count(LogSeverity::Error, "no such table: First"), 1);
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
  EXPECT_EQ(database.ErrorMessage(), "near \"SELEC\": syntax error");
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(SqlDatabaseTest, StepReportsRowsEndAndFailures) {
  ASSERT_TRUE(database.Exec("CREATE TABLE T(x INTEGER UNIQUE)"));
  ASSERT_TRUE(database.Exec("INSERT INTO T VALUES(1)"));
  LogCapture log;
  {
    SqlStatement none = database.Query("SELECT x FROM T WHERE x = 2");
    EXPECT_FALSE(none.StepRow());
    EXPECT_FALSE(none.StepFailed());
    none.Reset();
    EXPECT_TRUE(none.Step());
  }
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();

  SqlStatement insert = database.Query("INSERT INTO T VALUES(?)");
  insert.BindInt(1, 1);
  EXPECT_FALSE(insert.Step());
  EXPECT_TRUE(insert.StepFailed());
  EXPECT_EQ(log.Count(LogSeverity::Warning, "Query Failed -> UNIQUE constraint failed: T.x"), 1)
      << log.Dump();
  // The statement stays usable after a reset.
  insert.Reset();
  insert.BindInt(1, 2);
  EXPECT_TRUE(insert.Step());
  EXPECT_EQ(DbFile(folder.File("test.db")).Int("SELECT COUNT(*) FROM T"), 2);
}

TEST_F(SqlDatabaseTest, ValuesRoundTripAndNullReadsAsEmpty) {
  ASSERT_TRUE(database.Exec("CREATE TABLE T(i INTEGER, l INTEGER, d REAL, t TEXT, b BLOB)"));
  SqlStatement insert = database.Query("INSERT INTO T VALUES(?,?,?,?,?)");
  insert.BindInt(1, -7);
  insert.BindInt64(2, 1LL << 40);
  insert.BindDouble(3, 0.25);
  insert.BindText(4, "");
  ASSERT_TRUE(insert.Step());
  ASSERT_TRUE(database.Exec("INSERT INTO T VALUES(NULL, NULL, NULL, NULL, x'')"));

  DbFile check(folder.File("test.db"));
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
  first = std::move(second);
  EXPECT_TRUE(first.IsValid());
  EXPECT_FALSE(second.IsValid());
}

}  // namespace
