// The stored scores sorted and read on a thread of their own: the same rows, fields and order as
// the sort and visit on the calling thread, over several batches; a visit that stops ends the
// reading; a sort that fails is told, with nothing visited and nothing logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/ScoreStorage.h"
#include "database/SortedScoreReader.h"
#include "database/SqlDatabase.h"
#include "tests/support/DbFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

// One row as visited, every field that the visit hands over.
std::string Describe(const StoredScoreRow& row, const StoredScoreFields& fields) {
  std::string text = std::to_string(row.rowid) + "|" + row.replay + "|" + row.chartHash + "|" +
                     std::to_string(row.timestamp);
  for (const StoredField* field : {&fields.score, &fields.crit, &fields.near, &fields.miss}) {
    text += "|" + std::to_string(field->value) + (field->isInteger ? "i" : "") +
            (field->isNull ? "n" : "") + field->text;
  }
  return text;
}

class SortedScoreReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DbFile db(path);
    db.Exec(
        "CREATE TABLE Scores(score INTEGER,crit INTEGER,near INTEGER,miss INTEGER,gauge REAL,"
        "gameflags INTEGER,timestamp INTEGER,replay TEXT,user_name TEXT,user_id TEXT,"
        "local_score INTEGER,chart_hash TEXT)");
    // Replays in an order of their own, more than two batches of them, with a replay named by
    // two rows (their rowids decide), one by none, and counts that are no integers.
    db.Exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2600) "
        "INSERT INTO Scores(score,crit,near,miss,timestamp,replay,chart_hash) "
        "SELECT x * 7, x % 11, x % 5, x % 3, 1000 + x, 'replays/h' || (x * 7919 % 97) || '/' || "
        "(x * 104729 % 2609) || '.urf', 'h' || (x * 7919 % 97) FROM n");
    db.Exec(
        "INSERT INTO Scores(score,crit,near,miss,timestamp,replay,chart_hash) VALUES "
        "(1,2,3,4,5,'replays/h1/9.urf','h1'), (NULL,'x',4299967296,2.5,6,NULL,'h2'), "
        "(6,7,8,9,10,'replays/h1/9.urf','h1')");
  }

  std::vector<std::string> SortedHere() {
    SqlDatabase database;
    EXPECT_TRUE(database.OpenReadOnly(path));
    std::vector<std::string> rows;
    EXPECT_TRUE(VisitStoredScoreRowsByReplay(
        database, [&rows](const StoredScoreRow& row, const StoredScoreFields& fields) {
          rows.push_back(Describe(row, fields));
          return true;
        }));
    return rows;
  }

  TempFolder folder;
  const std::string path = folder.File("maps.db");
};

TEST_F(SortedScoreReaderTest, GivesTheRowsAndFieldsOfTheSortOnTheCallingThreadInItsOrder) {
  const std::vector<std::string> expected = SortedHere();
  ASSERT_EQ(expected.size(), 2603u);
  SortedScoreReader reader;
  ASSERT_TRUE(reader.Start(path));
  ASSERT_TRUE(reader.WaitSorted());
  std::vector<std::string> rows;
  EXPECT_TRUE(reader.VisitRows([&rows](const StoredScoreRow& row, const StoredScoreFields& fields) {
    rows.push_back(Describe(row, fields));
    return true;
  }));
  EXPECT_FALSE(reader.ReadFailed());
  EXPECT_EQ(rows, expected);
}

// A visit stopped in the first batch, in a later one and at the last row: the reader gives
// nothing more, says no read failed, and its thread ends.
TEST_F(SortedScoreReaderTest, AVisitThatStopsEndsTheReading) {
  const std::vector<std::string> expected = SortedHere();
  for (std::size_t stopAt : {std::size_t{3}, std::size_t{1500}, expected.size()}) {
    SortedScoreReader reader;
    ASSERT_TRUE(reader.Start(path));
    ASSERT_TRUE(reader.WaitSorted());
    std::vector<std::string> rows;
    EXPECT_FALSE(reader.VisitRows([&rows, stopAt](const StoredScoreRow& row,
                                                  const StoredScoreFields& fields) {
      rows.push_back(Describe(row, fields));
      return rows.size() < stopAt;
    })) << stopAt;
    EXPECT_FALSE(reader.ReadFailed()) << stopAt;
    EXPECT_EQ(rows, std::vector<std::string>(expected.begin(), expected.begin() + stopAt));
  }
}

TEST_F(SortedScoreReaderTest, ASortThatFailsIsToldWithNothingLogged) {
  LogCapture log;
  {
    DbFile db(path);
    db.Exec("DROP TABLE Scores");
  }
  SortedScoreReader reader;
  ASSERT_TRUE(reader.Start(path));
  EXPECT_FALSE(reader.WaitSorted());
  EXPECT_NE(reader.Failure().kind, SqlFailureKind::None);
  EXPECT_TRUE(reader.Failure().message.find("Scores") != std::string::npos)
      << reader.Failure().message;

  SortedScoreReader nowhere;
  EXPECT_FALSE(nowhere.Start(folder.File("no such folder/maps.db")));
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

}  // namespace
