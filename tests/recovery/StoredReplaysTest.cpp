#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "database/ChartDatabase.h"
#include "recovery/StoredReplays.h"
#include "shared/ByteDigest.h"
#include "shared/TextKey.h"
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
      // Both separators split a path on every platform, whichever wrote it.
      {"C:\\Games\\USC\\replays\\abc\\1.urf", "abc/1.urf", "abc/1.urf"},
      {"/home/p/game/replays\\abc\\1.urf", "abc/1.urf", "abc/1.urf"},
      {"C:\\GAMES\\USC\\REPLAYS\\ABC\\1.URF", "ABC/1.URF", "abc/1.urf"},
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

// The key of a path found in place is the key of its key path, and two paths have the same key
// path exactly when the texts are equal: on a table of tricky paths and on every path of up to five
// components drawn from the ones that normalising, the replays folder and letter case treat apart.
TEST(StoredReplays, KeysFoundInPlaceAreThoseOfTheKeyPath) {
  std::vector<std::string> paths = {
      "",
      "/",
      "\\",
      ".",
      "./",
      "..",
      "../..",
      "a/..",
      "/a/..",
      "../x.urf",
      "../../x.urf",
      "/../x.urf",
      "replays",
      "replays/",
      "/replays/x.urf",
      "x/replays//",
      "C:\\USC\\Replays\\",
      "/g/replays/abc/./../abd/1.urf",
      "/g/replays/abc/1.urf/",
      "/g/replays/abc\\1.urf\\",
      "//server/share/replays/abc/1.urf",
      "/g/REPLAYS/abc/1.urf",
      "/g/rePlays/ABC/1.URF",
      "/g/replays/a/replays/b/replays",
      "/g/replays/a/b/../../../c/d",
      std::string("/g/re\0p/a", 10),
      "/g/replays/\xc3\x84/1.urf",
  };
  // More components under the replays folder than are looked at in place.
  std::string deep = "/g/replays";
  for (int i = 0; i < 40; ++i) deep += "/F" + std::to_string(i);
  paths.push_back(deep);
  paths.push_back(deep + "/../..");
  const char* const parts[] = {"", ".", "..", "replays", "Replays", "a", "B"};
  for (int length = 0; length <= 5; ++length) {
    int combinations = 1;
    for (int i = 0; i < length; ++i) combinations *= 7;
    for (int combination = 0; combination < combinations; ++combination) {
      for (const char* lead : {"", "/", "\\"}) {
        std::string path = lead;
        for (int i = 0, rest = combination; i < length; ++i, rest /= 7) {
          if (i > 0) path += (combination + i) % 3 == 0 ? '\\' : '/';
          path += parts[rest % 7];
        }
        paths.push_back(path);
      }
    }
  }
  for (const char separator : {'/', '\\'}) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      const std::string key = ReplayKeyPath(path, separator);
      ASSERT_EQ(ReplayKeyOf(path, separator), TextKey::Of(key)) << path << " " << separator;
      std::string upper = path;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const std::string& other : {upper, paths[i > 0 ? i - 1 : 0], key}) {
        ASSERT_EQ(SameReplayKeyPath(path, other, separator), key == ReplayKeyPath(other, separator))
            << path << " | " << other << " " << separator;
      }
    }
  }
}

class StoredReplaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture quiet;
    { ChartDatabase created(Options()); }
    WriteFileBytes(folder.File("replays/abc/1.urf"), "first play");
    WriteFileBytes(folder.File("replays/abc/2.urf"), "other play");
    DbFile db(path);
    db.Exec(
        "INSERT INTO Scores(score, crit, near, miss, replay, timestamp, chart_hash) VALUES"
        "(9000000, 90, 5, 1, '/old/place/replays/abc/1.urf', 1600000000, 'abc'),"
        "(8000000, 80, 5, 1, '/old/place/replays/abc/2.urf', 1600000100, 'abc')");
  }
  ChartDatabaseOptions Options() const {
    ChartDatabaseOptions options;
    options.path = path;
    return options;
  }
  std::string Replays() const { return folder.File("replays"); }
  // A play of chart abc recorded in the file at relative (written with bytes unless empty).
  ScoreRecord Play(const std::string& relative, const std::string& bytes, std::int64_t timestamp,
                   std::int32_t score) const {
    ScoreRecord play;
    play.replay = folder.File(relative);
    if (!bytes.empty()) WriteFileBytes(play.replay, bytes);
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

TEST_F(StoredReplaysTest, FindsRowsByRelativePathAndConfirmsOnTheRow) {
  LogCapture log;
  ChartDatabase database(Options());
  StoredReplays stored(database, Replays());
  ASSERT_TRUE(stored.Load());
  EXPECT_TRUE(stored.HoldsReplay("/new/place/replays/abc/1.urf"));
  EXPECT_TRUE(stored.HoldsReplay("/old/place/replays/abc/2.urf"));
  EXPECT_TRUE(stored.HoldsReplay("D:\\games\\replays\\abc\\2.urf"));
  EXPECT_FALSE(stored.HoldsReplay("/old/place/replays/abc/3.urf"));
  EXPECT_FALSE(stored.HoldsReplay("/old/place/replays/abd/1.urf"));

  // A key is only a hint: once the row is gone, nothing matches it any more.
  stored.EndReads();
  DbFile(path).Exec("DELETE FROM Scores WHERE replay LIKE '%/1.urf'");
  EXPECT_FALSE(stored.HoldsReplay("/new/place/replays/abc/1.urf"));
  EXPECT_FALSE(stored.HoldsPlay(Play("replays/abc/copy.urf", "first play", 1600000000, 9000000)));
  EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
}

// A row holds the play of a replay under another name when its counts are the play's and its
// replay file holds the same bytes; only when that file cannot be read does the time decide.
TEST_F(StoredReplaysTest, APlayIsStoredWhenItsCountsAndItsRecordingAreARowsOwn) {
  struct Case {
    const char* what;
    const char* storedReplay;  // the first row's replay column
    bool storedFileThere;      // replays/abc/1.urf exists
    const char* bytes;         // of the replay asked about
    std::int64_t timestamp;
    std::int32_t score;
    bool held;
  };
  const Case cases[] = {
      {"a byte copy at another time", "/old/place/replays/abc/1.urf", true, "first play",
       1700000000, 9000000, true},
      {"another recording of the same size at the same time", "/old/place/replays/abc/1.urf", true,
       "third play", 1600000000, 9000000, false},
      {"another recording of another size at the same time", "/old/place/replays/abc/1.urf", true,
       "a longer third play", 1600000000, 9000000, false},
      {"other counts, same bytes", "/old/place/replays/abc/1.urf", true, "first play", 1600000000,
       9100000, false},
      {"a row's file found through the Windows path it was written with",
       "C:\\Games\\replays\\abc\\1.urf", true, "first play", 1700000000, 9000000, true},
      {"a row's file gone, the same time", "/old/place/replays/abc/1.urf", false, "first play",
       1600000000, 9000000, true},
      {"a row's file gone, another time", "/old/place/replays/abc/1.urf", false, "first play",
       1600000001, 9000000, false},
      {"a row without a replay, the same time", "", false, "first play", 1600000000, 9000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbFile(path).Exec(std::string("UPDATE Scores SET replay = '") + c.storedReplay +
                      "' WHERE score = 9000000");
    if (!c.storedFileThere)
      std::filesystem::remove(FileSystemPath(folder.File("replays/abc/1.urf")));
    LogCapture log;
    ChartDatabase database(Options());
    StoredReplays stored(database, Replays());
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(stored.HoldsPlay(Play("replays/abc/copy.urf", c.bytes, c.timestamp, c.score)),
              c.held);
    WriteFileBytes(folder.File("replays/abc/1.urf"), "first play");
  }
}

// The rows that confirm stored replays are read in one transaction, which holds the game's commits
// off until EndReads; storing ends it first.
TEST_F(StoredReplaysTest, ConfirmationsShareOneReadUntilTheyEnd) {
  LogCapture log;
  ChartDatabase database(Options());
  StoredReplays stored(database, Replays());
  ASSERT_TRUE(stored.Load());
  DbFile game(path);
  const std::string gameCommit = "INSERT INTO Scores(score, replay) VALUES (1, 'game.urf')";
  EXPECT_TRUE(stored.HoldsReplay("/new/place/replays/abc/1.urf"));
  EXPECT_TRUE(stored.HoldsReplay("/new/place/replays/abc/2.urf"));
  EXPECT_FALSE(game.TryExec(gameCommit));
  stored.EndReads();
  EXPECT_TRUE(game.TryExec(gameCommit));

  EXPECT_TRUE(stored.HoldsReplay("/new/place/replays/abc/1.urf"));
  ASSERT_TRUE(database.BeginScoreBatch());
  EXPECT_TRUE(database.AddScore(Play("replays/abc/3.urf", "", 1600000200, 7000000)));
  ASSERT_TRUE(database.EndScoreBatch());
  EXPECT_TRUE(game.TryExec(gameCommit));
  // Inside a batch the confirmations read in its transaction, which they leave open.
  ASSERT_TRUE(database.BeginScoreBatch());
  EXPECT_TRUE(stored.HoldsReplay("/new/place/replays/abc/2.urf"));
  stored.EndReads();
  EXPECT_TRUE(database.AddScore(Play("replays/abc/4.urf", "", 1600000300, 6000000)));
  ASSERT_TRUE(database.EndScoreBatch());
  EXPECT_EQ(game.Int("SELECT COUNT(*) FROM Scores"), 6);
  EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
}

// A large table is loaded on threads, each a span of rowids, and its slices merged: it answers as
// one thread's load does, for rows with and without a replay, across a gap in the rowids.
TEST_F(StoredReplaysTest, LoadedOnThreadsTheRowsAnswerAsLoadedOnOne) {
  DbFile(path).Exec(
      "WITH RECURSIVE n(x) AS (SELECT 100 UNION ALL SELECT x + 1 FROM n WHERE x < 70099) "
      "INSERT INTO Scores(rowid, score, crit, near, miss, replay, timestamp, chart_hash) "
      "SELECT x, x, 1, 2, 3, CASE WHEN x % 20 = 0 THEN NULL WHEN x % 10 = 0 THEN '' "
      "ELSE '/old/replays/h' || (x % 50) || '/' || x || '.urf' END, x, 'h' || (x % 50) FROM n "
      "WHERE x NOT BETWEEN 30000 AND 45000");
  auto stored = [](int x) { return x < 30000 || x > 45000; };
  LogCapture log;
  ChartDatabase database(Options());
  for (const int threads : {1, 5}) {
    SCOPED_TRACE(threads);
    StoredReplays replays(database, Replays());
    ASSERT_TRUE(replays.Load(threads));
    EXPECT_EQ(replays.LoadingThreads(), threads == 1 ? 1 : 5);
    EXPECT_TRUE(replays.HoldsReplay("/new/place/replays/abc/2.urf"));
    for (int x = 90; x < 70110; x += 13) {
      const std::string name = std::to_string(x % 50) + "/" + std::to_string(x) + ".urf";
      ASSERT_EQ(replays.HoldsReplay("/new/replays/h" + name),
                x >= 100 && x < 70100 && stored(x) && x % 10 != 0)
          << x;
    }
    replays.EndReads();
    for (const int x : {100, 110, 120, 29999, 45001, 45010, 70099, 30000, 70100}) {
      ScoreRecord play;
      play.replay = folder.File("replays/gone.urf");
      play.chart_hash = "h" + std::to_string(x % 50);
      play.score = x;
      play.crit = 1;
      play.near = 2;
      play.miss = 3;
      play.timestamp = x;
      EXPECT_EQ(replays.HoldsPlay(play), x < 70100 && stored(x)) << x;
    }
  }
  EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
}

// A row that may match but cannot be read is never taken for a play not stored: storing it could
// double it.
TEST_F(StoredReplaysTest, ARowThatCannotBeReadIsAFailureNotAMissingPlay) {
  LogCapture log;
  ChartDatabaseOptions options = Options();
  options.busyWaitMilliseconds = 200;
  ChartDatabase database(options);
  StoredReplays stored(database, Replays());
  ASSERT_TRUE(stored.Load());
  const ScoreRecord copy = Play("replays/abc/copy.urf", "first play", 1600000000, 9000000);
  DbFile holder(path);
  holder.Exec("BEGIN EXCLUSIVE");
  SqlFailure failure;
  EXPECT_FALSE(stored.HoldsReplay("/new/place/replays/abc/1.urf", &failure));
  EXPECT_EQ(failure.kind, SqlFailureKind::Busy);
  failure = SqlFailure();
  EXPECT_FALSE(stored.HoldsPlay(copy, &failure));
  EXPECT_EQ(failure.kind, SqlFailureKind::Busy);
  // No row can match: nothing is read, nothing fails.
  failure = SqlFailure();
  EXPECT_FALSE(stored.HoldsReplay("/new/place/replays/abc/3.urf", &failure));
  EXPECT_EQ(failure.kind, SqlFailureKind::None);
  holder.Exec("ROLLBACK");
  EXPECT_TRUE(stored.HoldsReplay("/new/place/replays/abc/1.urf", &failure));
  EXPECT_TRUE(stored.HoldsPlay(copy, &failure));
  EXPECT_EQ(failure.kind, SqlFailureKind::None);
}

// Rows the run adds, and plays a dry run would store, are matched by the same rule: distinct
// plays with equal counts are all stored, a byte copy of one is not.
TEST_F(StoredReplaysTest, PlaysOfTheRunItselfCountTheSameWay) {
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    LogCapture log;
    ChartDatabase database(Options());
    StoredReplays stored(database, Replays());
    ASSERT_TRUE(stored.Load());
    const ScoreRecord play = Play("replays/abc/9.urf", "perfect play one", 1700000000, 7000000);
    if (dryRun) {
      stored.AddUnstored(play, play.replay);
    } else {
      ASSERT_TRUE(database.AddScore(play));
      stored.Add(database.LastAddedScoreRowid(), play);
    }
    EXPECT_FALSE(
        stored.HoldsPlay(Play("replays/abc/10.urf", "perfect play two", 1700000000, 7000000)));
    EXPECT_TRUE(
        stored.HoldsPlay(Play("replays/abc/11.urf", "perfect play one", 1700000999, 7000000)));
  }
}

// Many rows of the run, most sharing their counts with others: each is found among them, and the
// digests of the bytes only ever rule a recording out; equal digests (or one not known) leave
// the decision to the bytes themselves.
TEST_F(StoredReplaysTest, RowsOfTheRunAreFoundAmongManyAndDigestsOnlyRuleOut) {
  LogCapture log;
  ChartDatabase database(Options());
  StoredReplays stored(database, Replays());
  ASSERT_TRUE(stored.Load());
  const auto digestOf = [](const std::string& bytes) {
    return SampledDigest(bytes.data(), bytes.size());
  };
  const auto bytesOf = [](int play) { return "recording " + std::to_string(play); };
  // 600 plays (the table grows several times), in 40 groups of equal counts.
  constexpr int kPlays = 600;
  const auto scoreOf = [](int play) { return 7000000 + (play % 40) * 100000; };
  ASSERT_TRUE(database.BeginScoreBatch());
  for (int play = 0; play < kPlays; ++play) {
    const ScoreRecord row = Play("replays/abc/run" + std::to_string(play) + ".urf", bytesOf(play),
                                 1700000000, scoreOf(play));
    ASSERT_TRUE(database.AddScore(row));
    // Every fifth row without a digest (its file read whole on the run's thread).
    stored.Add(database.LastAddedScoreRowid(), row, play % 5 == 0 ? 0 : digestOf(bytesOf(play)));
  }
  for (int play = 0; play < kPlays; play += 7) {
    SCOPED_TRACE(play);
    const std::string same = bytesOf(play);
    const std::string other = "other " + std::to_string(play);
    const ScoreRecord copy = Play("replays/abc/copy.urf", same, 1600000000, scoreOf(play));
    EXPECT_TRUE(stored.HoldsPlay(copy, nullptr, digestOf(same)));
    EXPECT_TRUE(stored.HoldsPlay(copy, nullptr, 0));
    // Another recording with the counts of 15 rows, at their time: none holds its bytes, even
    // when its digest is forged to equal theirs.
    const ScoreRecord another = Play("replays/abc/other.urf", other, 1700000000, scoreOf(play));
    EXPECT_FALSE(stored.HoldsPlay(another, nullptr, digestOf(other)));
    EXPECT_FALSE(stored.HoldsPlay(another, nullptr, 0));
    EXPECT_FALSE(stored.HoldsPlay(another, nullptr, digestOf(same)));
  }
  EXPECT_FALSE(stored.HoldsPlay(Play("replays/abc/new.urf", bytesOf(1), 1700000000, 6900000)));
  EXPECT_TRUE(database.EndScoreBatch());
}

}  // namespace
