#include <gtest/gtest.h>

#include "database/ChartDatabase.h"
#include "recovery/StoredReplays.h"
#include "tests/support/DbFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(StoredReplays, KeyPathIsThePartUnderTheLastReplaysFolder) {
  struct Case {
    const char* path;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {"/home/p/game/replays/abc/2021-01-01_10-00-00.urf", "abc/2021-01-01_10-00-00.urf",
       "abc/2021-01-01_10-00-00.urf"},
      {"/mnt/new/replays/game/replays/abc/1.urf", "abc/1.urf", "abc/1.urf"},
      {"/g/./replays/x/../abc/1.urf", "abc/1.urf", "abc/1.urf"},
      {"C:\\Games\\USC\\replays\\abc\\1.urf", "C:\\Games\\USC\\replays\\abc\\1.urf", "abc/1.urf"},
      {"C:\\GAMES\\USC\\REPLAYS\\ABC\\1.URF", "C:\\GAMES\\USC\\REPLAYS\\ABC\\1.URF", "abc/1.urf"},
      // Only where names ignore letter case is "Replays" the replays folder.
      {"D:/usc/Replays/game/abc/1.urf", "abc/1.urf", "game/abc/1.urf"},
      // No folder named replays: the chart folder and the file name.
      {"/elsewhere/abc/1.urf", "abc/1.urf", "abc/1.urf"},
      {"1.urf", "1.urf", "1.urf"},
      // A file named replays is no folder.
      {"/g/replays/abc/replays", "abc/replays", "abc/replays"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplayKeyPath(c.path, '/'), c.posix) << c.path;
    EXPECT_EQ(ReplayKeyPath(c.path, '\\'), c.windows) << c.path;
  }
}

class StoredReplaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture quiet;
    { ChartDatabase created(Options()); }
    DbFile db(path);
    db.Exec(
        "INSERT INTO Scores(score, crit, near, miss, replay, timestamp, chart_hash) VALUES"
        "(9000000, 90, 5, 1, '/old/place/replays/abc/1.urf', 1600000000, 'abc'),"
        "(8000000, 80, 9, 3, '/old/place/replays/abc/2.urf', 1600000100, 'abc')");
  }
  ChartDatabaseOptions Options() const {
    ChartDatabaseOptions options;
    options.path = path;
    return options;
  }
  static ScoreRecord Play(const std::string& replay, std::int64_t timestamp, std::int32_t score) {
    ScoreRecord play;
    play.replay = replay;
    play.chart_hash = "abc";
    play.timestamp = timestamp;
    play.score = score;
    play.crit = score / 100000;
    play.near = 5;
    play.miss = 1;
    return play;
  }

  TempFolder folder;
  const std::string path = folder.File("maps.db");
};

TEST_F(StoredReplaysTest, FindsRowsByRelativePathOrByPlayAndConfirmsOnTheRow) {
  LogCapture log;
  ChartDatabase database(Options());
  StoredReplays stored(database);
  ASSERT_TRUE(stored.Load());
  EXPECT_TRUE(stored.HoldsReplay("/new/place/replays/abc/1.urf"));
  EXPECT_TRUE(stored.HoldsReplay("/old/place/replays/abc/2.urf"));
  EXPECT_FALSE(stored.HoldsReplay("/old/place/replays/abc/3.urf"));
  EXPECT_FALSE(stored.HoldsReplay("/old/place/replays/abd/1.urf"));

  // The same play under another name; any column that differs makes it another play.
  EXPECT_TRUE(stored.HoldsPlay(Play("/x/replays/abc/copy.urf", 1600000000, 9000000)));
  EXPECT_FALSE(stored.HoldsPlay(Play("/x/replays/abc/copy.urf", 1600000001, 9000000)));
  ScoreRecord otherChart = Play("/x/replays/abd/copy.urf", 1600000000, 9000000);
  otherChart.chart_hash = "abd";
  EXPECT_FALSE(stored.HoldsPlay(otherChart));
  ScoreRecord otherMiss = Play("/x/replays/abc/copy.urf", 1600000000, 9000000);
  otherMiss.miss = 2;
  EXPECT_FALSE(stored.HoldsPlay(otherMiss));

  // A key is only a hint: once the row is gone, nothing matches it any more.
  DbFile(path).Exec("DELETE FROM Scores WHERE replay LIKE '%/1.urf'");
  EXPECT_FALSE(stored.HoldsReplay("/new/place/replays/abc/1.urf"));
  EXPECT_FALSE(stored.HoldsPlay(Play("/x/replays/abc/copy.urf", 1600000000, 9000000)));
  EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
}

// A row that may match but cannot be read is never taken for a play not stored: storing it could
// double it.
TEST_F(StoredReplaysTest, ARowThatCannotBeReadIsAFailureNotAMissingPlay) {
  LogCapture log;
  ChartDatabaseOptions options = Options();
  options.busyWaitMilliseconds = 200;
  ChartDatabase database(options);
  StoredReplays stored(database);
  ASSERT_TRUE(stored.Load());
  DbFile holder(path);
  holder.Exec("BEGIN EXCLUSIVE");
  SqlFailure failure;
  EXPECT_FALSE(stored.HoldsReplay("/new/place/replays/abc/1.urf", &failure));
  EXPECT_EQ(failure.kind, SqlFailureKind::Busy);
  failure = SqlFailure();
  EXPECT_FALSE(stored.HoldsPlay(Play("/x/replays/abc/copy.urf", 1600000000, 9000000), &failure));
  EXPECT_EQ(failure.kind, SqlFailureKind::Busy);
  // No row can match: nothing is read, nothing fails.
  failure = SqlFailure();
  EXPECT_FALSE(stored.HoldsReplay("/new/place/replays/abc/3.urf", &failure));
  EXPECT_EQ(failure.kind, SqlFailureKind::None);
  holder.Exec("ROLLBACK");
  EXPECT_TRUE(stored.HoldsReplay("/new/place/replays/abc/1.urf", &failure));
  EXPECT_EQ(failure.kind, SqlFailureKind::None);
}

TEST_F(StoredReplaysTest, RowsAddedDuringTheRunAreFound) {
  LogCapture log;
  ChartDatabase database(Options());
  StoredReplays stored(database);
  ASSERT_TRUE(stored.Load());
  const ScoreRecord play = Play("/g/replays/abc/9.urf", 1700000000, 7000000);
  ASSERT_TRUE(database.AddScore(play));
  stored.Add(database.LastAddedScoreRowid(), play);
  EXPECT_TRUE(stored.HoldsPlay(Play("/g/replays/abc/renamed.urf", 1700000000, 7000000)));

  // A dry run's play has no row: its keys alone match it.
  const ScoreRecord unstored = Play("/g/replays/abc/10.urf", 1700000500, 6000000);
  EXPECT_FALSE(stored.HoldsPlay(unstored));
  stored.AddUnstored(unstored);
  EXPECT_TRUE(stored.HoldsPlay(unstored));
}

}  // namespace
