#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "database/ScoreKeysOnThreads.h"
#include "database/SqlDatabase.h"
#include "tests/support/DbFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

// A Scores table with rows spread unevenly over their rowids: a gap, a negative rowid, a row
// without a replay.
class ScoreKeysOnThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DbFile db(path);
    db.Exec("CREATE TABLE Scores(score, crit, near, miss, replay, chart_hash)");
    db.Exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
        "INSERT INTO Scores(rowid, score, crit, near, miss, replay, chart_hash) "
        "SELECT x, x * 10, x % 7, x % 5, x % 3, 'replays/h/' || x || '.urf', 'h' FROM n "
        "WHERE x NOT BETWEEN 300 AND 700");
    db.Exec("INSERT INTO Scores(rowid, score, replay, chart_hash) VALUES (-5, 1, NULL, 'g')");
  }

  struct Seen {
    std::mutex lock;
    std::vector<std::int64_t> counted;
    std::map<int, std::vector<std::int64_t>> rowidsOfPart;
    std::map<std::int64_t, std::string> replayOf;
    std::vector<int> partsRead;
  };
  ScoreKeysOnThreadsSteps Record(Seen& seen) {
    ScoreKeysOnThreadsSteps steps;
    steps.counted = [&seen](const std::vector<std::int64_t>& rows) { seen.counted = rows; };
    steps.visit = [&seen](int part, const StoredScoreKeys& keys) {
      std::lock_guard<std::mutex> hold(seen.lock);
      seen.rowidsOfPart[part].push_back(keys.rowid);
      seen.replayOf[keys.rowid] = std::string(keys.replay) + "|" + std::string(keys.chartHash) +
                                  "|" + std::to_string(keys.score) + "," +
                                  std::to_string(keys.crit) + "," + std::to_string(keys.near) +
                                  "," + std::to_string(keys.miss);
    };
    steps.partRead = [&seen](int part) {
      std::lock_guard<std::mutex> hold(seen.lock);
      seen.partsRead.push_back(part);
    };
    return steps;
  }

  TempFolder folder;
  const std::string path = folder.File("maps.db");
};

TEST_F(ScoreKeysOnThreadsTest, EveryRowIsVisitedOnceInItsPartAsOneConnectionReadsIt) {
  SqlDatabase database;
  ASSERT_TRUE(database.Open(path));
  std::map<std::int64_t, std::string> expected;
  {
    SqlStatement rows = database.Query(
        "SELECT rowid, replay, chart_hash, score, crit, near, miss FROM Scores ORDER BY rowid");
    while (rows.StepRow())
      expected[rows.Int64Column(0)] =
          rows.TextColumn(1) + "|" + rows.TextColumn(2) + "|" + std::to_string(rows.IntColumn(3)) +
          "," + std::to_string(rows.IntColumn(4)) + "," + std::to_string(rows.IntColumn(5)) + "," +
          std::to_string(rows.IntColumn(6));
  }
  for (const int maxParts : {2, 3, 7, 64}) {
    SCOPED_TRACE(maxParts);
    Seen seen;
    ASSERT_TRUE(VisitStoredScoreKeysOnThreads(database, path, maxParts, 10, Record(seen)));
    EXPECT_EQ(seen.replayOf, expected);
    ASSERT_LE(seen.counted.size(), static_cast<std::size_t>(maxParts));
    EXPECT_EQ(seen.partsRead.size(), seen.counted.size());
    std::int64_t previousLast = INT64_MIN;
    for (std::size_t part = 0; part < seen.counted.size(); ++part) {
      const std::vector<std::int64_t>& rowids = seen.rowidsOfPart[static_cast<int>(part)];
      EXPECT_EQ(static_cast<std::int64_t>(rowids.size()), seen.counted[part]);
      // Parts are ranges in rowid order, each read in rowid order.
      for (const std::int64_t rowid : rowids) {
        EXPECT_GT(rowid, previousLast);
        previousLast = rowid;
      }
    }
  }
  // The connection's transaction ended with the call.
  EXPECT_FALSE(database.InTransaction());
  // Too few rowids for two parts: nothing is read.
  Seen seen;
  EXPECT_FALSE(VisitStoredScoreKeysOnThreads(database, path, 8, 600, Record(seen)));
  EXPECT_TRUE(seen.counted.empty());
  EXPECT_TRUE(seen.replayOf.empty());
}

// Between counting and reading, the game may commit: in a rollback-journal file the calling
// connection's shared lock holds its commit off; in WAL mode the commit goes through, and each
// part reads the rows it counted (its own snapshot), never more than were sized for it.
TEST_F(ScoreKeysOnThreadsTest, ACommitBetweenCountingAndReadingChangesNoPart) {
  for (const bool wal : {false, true}) {  // WAL last: the file stays in WAL mode
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    DbFile game(path);
    if (wal) game.Exec("PRAGMA journal_mode = WAL");
    SqlDatabase database;
    ASSERT_TRUE(database.Open(path));
    Seen seen;
    ScoreKeysOnThreadsSteps steps = Record(seen);
    bool committed = false;
    steps.counted = [&](const std::vector<std::int64_t>& rows) {
      seen.counted = rows;
      committed = game.TryExec(
          "INSERT INTO Scores(rowid, score, replay, chart_hash) VALUES (500, 2, 'x.urf', 'h')");
    };
    const bool read = VisitStoredScoreKeysOnThreads(database, path, 4, 10, steps);
    EXPECT_EQ(committed, wal);
    EXPECT_TRUE(read);
    EXPECT_EQ(seen.replayOf.count(500), 0u);
    for (const auto& [part, rowids] : seen.rowidsOfPart)
      EXPECT_EQ(static_cast<std::int64_t>(rowids.size()), seen.counted[part]);
  }
}

// A file that a part cannot read fails the whole read, with nothing logged.
TEST_F(ScoreKeysOnThreadsTest, APartThatCannotReadFailsTheRead) {
  LogCapture log;
  SqlDatabase database;
  ASSERT_TRUE(database.Open(path));
  Seen seen;
  EXPECT_FALSE(
      VisitStoredScoreKeysOnThreads(database, folder.File("elsewhere.db"), 4, 10, Record(seen)));
  EXPECT_TRUE(seen.replayOf.empty());
  EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
}

}  // namespace
