// End-to-end runs of the built executable in temporary game folders with a real maps.db, started
// from another working directory with Enter on standard input.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>

#include "shared/FileScan.h"
#include "shared/PathUtil.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

const std::string kUnknownHash = "fedcba9876543210fedcba9876543210fedcba98";

TEST(RecoveryRunEndToEnd, ScansTheReplaysTreeBesideTheExecutable) {
  GameFolder game;
  const std::string hashA = "0123456789abcdef0123456789abcdef01234567";
  game.WriteReplay("replays/" + hashA + "/1.urf", {2});
  game.WriteReplay("replays/" + hashA + "/2.urf", {2});
  game.WriteReplay("replays/" + kUnknownHash + "/deeper/3.urf", {1});
  game.WriteReplay("replays/" + kUnknownHash + "/upper.URF", {1});
  game.WriteReplay("replays/direct.urf", {0});

  const ProgramRun run = game.Run();
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = game.LogText();
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: " + hashA + "\n"), 2) << log;
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: " + kUnknownHash +
                                      PathUtil::Separator + "deeper\n"),
            1)
      << log;
  // The replay lying directly in the replays folder has the empty hash; URF is not a replay.
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: \n"), 1) << log;
  EXPECT_EQ(
      CountOccurrences(log, "[Normal] Recovered scores from 0/4 replays. press enter to exit.\n"),
      1)
      << log;
  // The new database was created while every severity was shown.
  EXPECT_EQ(
      CountOccurrences(log, "[Error] Failed to compile statement:\nSELECT version FROM `Database`"),
      1)
      << log;
  // Standard output carries the same lines, without escape codes when it is not a terminal.
  EXPECT_NE(run.output.find("Recovered scores from 0/4 replays. press enter to exit."),
            std::string::npos);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
}

TEST(RecoveryRunEndToEnd, MissingReplaysFolderGivesOneWarningAndAnEmptySummary) {
  GameFolder game;
  const ProgramRun run = game.Run();
  EXPECT_EQ(run.exitStatus, 0);
  const std::string log = game.LogText();
  EXPECT_EQ(CountOccurrences(log, "[Warning] Can't run ScanFiles, \"" + game.Path() +
                                      PathUtil::Separator + "./replays\" is not a folder"),
            1)
      << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 0/0 replays. press enter to exit."), 1)
      << log;
}

TEST(RecoveryRunEndToEnd, TwoReplaysOfOneChartGiveTwoCompleteRows) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(10), "Song", "Artist");
  IndexCharts(game, {chart});
  const std::string first = game.WriteReplay("replays/" + chart.hash + "/a.urf", Ratings(10, 0, 0));
  const std::string second = game.WriteReplay("replays/" + chart.hash + "/b.urf", Ratings(6, 3, 1));
  SetLastWriteTime(first, 1600000000);
  SetLastWriteTime(second, 1700000123);

  const ProgramRun run = game.Run();
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::vector<StoredScore> scores = ReadScores(game.File("maps.db"));
  ASSERT_EQ(scores.size(), 2u) << game.LogText();
  std::map<std::string, StoredScore> byReplay;
  for (const StoredScore& score : scores) byReplay[score.replay] = score;
  ASSERT_EQ(byReplay.count(first), 1u);
  ASSERT_EQ(byReplay.count(second), 1u);
  const StoredScore& perfect = byReplay[first];
  EXPECT_EQ(perfect.score, 10000000);
  EXPECT_EQ(perfect.crit, 10);
  EXPECT_EQ(perfect.near, 0);
  EXPECT_EQ(perfect.miss, 0);
  EXPECT_EQ(perfect.gauge, 1.0);
  EXPECT_EQ(perfect.gameflags, 0);
  EXPECT_EQ(perfect.timestamp, 1600000000);
  EXPECT_EQ(perfect.chartHash, chart.hash);
  EXPECT_EQ(perfect.localScore, 1);
  EXPECT_TRUE(perfect.userName.empty() && perfect.userNameIsText);
  EXPECT_TRUE(perfect.userId.empty() && perfect.userIdIsText);
  const StoredScore& partial = byReplay[second];
  EXPECT_EQ(partial.score, 7500000);  // (12 + 3) / 20
  EXPECT_EQ(partial.crit, 6);
  EXPECT_EQ(partial.near, 3);
  EXPECT_EQ(partial.miss, 1);
  EXPECT_EQ(partial.timestamp, 1700000123);

  const std::string log = game.LogText();
  EXPECT_EQ(CountOccurrences(
                log, "[Normal] Recovered score 10000000 for Song - Artist : " + chart.hash + "\n"),
            1)
      << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 2/2 replays. press enter to exit."), 1)
      << log;
  // Loader and playback messages are below the run's level.
  EXPECT_EQ(CountOccurrences(log, "Load Beatmap"), 0) << log;
}

TEST(RecoveryRunEndToEnd, FailuresAreLoggedPerReplayAndTheRunGoesOn) {
  GameFolder game;
  const ChartRow good = AddChartFile(game, "good.ksh", ChipChartKsh(10));
  const ChartRow garbage =
      AddChartFile(game, "garbage.ksh", "this is not a chart\r\n--\r\n", "Bad", "Chart");
  ChartRow missing = AddChartFile(game, "missing.ksh", ChipChartKsh(3), "Gone", "Away");
  std::filesystem::remove(missing.path);
  // An indexed hash written in upper case is not that chart. It gets a chart of its own because
  // on Windows a folder whose name differs from another's only in case is the same folder.
  const ChartRow upper = AddChartFile(game, "upper.ksh", ChipChartKsh(5), "Upper", "Case");
  std::string upperHash = upper.hash;
  for (char& c : upperHash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  IndexCharts(game, {good, garbage, missing, upper});

  game.WriteReplay("replays/" + missing.hash + "/1.urf", Ratings(3, 0, 0));
  game.WriteReplay("replays/" + missing.hash + "/2.urf", Ratings(3, 0, 0));
  game.WriteReplay("replays/" + garbage.hash + "/1.urf", Ratings(1, 0, 0));
  game.WriteReplay("replays/" + upperHash + "/1.urf", Ratings(10, 0, 0));
  game.WriteReplay("replays/" + kUnknownHash + "/1.urf", Ratings(1, 0, 0));
  game.WriteReplayWithCount("replays/" + good.hash + "/damaged.urf", 5, Ratings(4, 0, 0));
  game.WriteReplay("replays/" + good.hash + "/toolarge.urf", Ratings(10, 1, 0));
  game.WriteReplay("replays/" + good.hash + "/empty.urf", {});
  // 4 crit, 2 near, two ratings of 3 and above and one negative rating.
  game.WriteReplay("replays/" + good.hash + "/odd.urf", {2, 2, 2, 2, 1, 1, 3, 7, -2});

  const ProgramRun run = game.Run();
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = game.LogText();
  // The chart file is looked up again after it failed to open.
  EXPECT_EQ(CountOccurrences(log, "[Warning] Could not open chart: " + missing.path + "\n"), 2)
      << log;
  EXPECT_EQ(
      CountOccurrences(log, "[Warning] Failed to open file for reading " + missing.path + ": "), 2)
      << log;
  EXPECT_EQ(CountOccurrences(log, "[Warning] Could not parse chart: " + garbage.path + "\n"), 1)
      << log;
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: " + upperHash + "\n"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: " + kUnknownHash + "\n"), 1)
      << log;
  EXPECT_EQ(CountOccurrences(log, "damaged.urf"), 1) << log;
  EXPECT_EQ(CountOccurrences(
                log, "[Warning] Recovered score 10500000 for Song - Artist too large, ignoring\n"),
            1)
      << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 2/9 replays. press enter to exit."), 1)
      << log;

  std::map<std::string, StoredScore> byName;
  for (const StoredScore& score : ReadScores(game.File("maps.db")))
    byName[std::filesystem::path(score.replay).filename().string()] = score;
  ASSERT_EQ(byName.size(), 2u) << log;
  EXPECT_EQ(byName["empty.urf"].score, 0);
  EXPECT_EQ(byName["empty.urf"].miss, 10);  // maxHitScore / 2
  const StoredScore& odd = byName["odd.urf"];
  EXPECT_EQ(odd.crit, 4);
  EXPECT_EQ(odd.near, 2);
  EXPECT_EQ(odd.miss, 4);         // (20 - 12) / 2: the ignored ratings count as misses
  EXPECT_EQ(odd.score, 4000000);  // (8 + 2 - 2) / 20
}

TEST(RecoveryRunEndToEnd, BinaryChartsScoreLikeKshCharts) {
  GameFolder game;
  const ChartRow chart =
      AddChartFile(game, "chart.fxm", ChipChartBinary(8), "Binary Song", "Binary Artist");
  IndexCharts(game, {chart});
  game.WriteReplay("replays/" + chart.hash + "/1.urf", Ratings(6, 2, 0));
  const ProgramRun run = game.Run();
  ASSERT_EQ(run.exitStatus, 0);
  const auto scores = ReadScores(game.File("maps.db"));
  ASSERT_EQ(scores.size(), 1u) << game.LogText();
  EXPECT_EQ(scores[0].score, 8750000);  // 14 / 16
}

TEST(RecoveryRunEndToEnd, ASecondRunAddsNothing) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "chart.ksh", ChipChartKsh(4));
  IndexCharts(game, {chart});
  game.WriteReplay("replays/" + chart.hash + "/1.urf", Ratings(4, 0, 0));
  game.WriteReplay("replays/" + chart.hash + "/2.urf", Ratings(3, 1, 0));
  ASSERT_EQ(game.Run().exitStatus, 0);
  ASSERT_EQ(ReadScores(game.File("maps.db")).size(), 2u);
  ASSERT_EQ(game.Run().exitStatus, 0);
  EXPECT_EQ(ReadScores(game.File("maps.db")).size(), 2u);
  const std::string log = game.LogText();
  EXPECT_EQ(CountOccurrences(log, "2 replays were already in the database"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 0/2 replays."), 1) << log;
}

// A play is known by its file under replays/ or by its result, not by the game folder's path:
// moving the folder, reaching it through a link or spelling it in other letter case, renaming a
// replay or keeping a copy of it never stores a play twice.
TEST(RecoveryRunEndToEnd, ARerunNeverDoublesAPlayWhereverTheGameFolderIs) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "chart.ksh", ChipChartKsh(4));
  IndexCharts(game, {chart});
  const std::string replays = "replays/" + chart.hash + "/";
  SetLastWriteTime(game.WriteReplay(replays + "1.urf", Ratings(4, 0, 0)), 1600000000);
  SetLastWriteTime(game.WriteReplay(replays + "2.urf", Ratings(3, 1, 0)), 1600000300);
  ASSERT_EQ(game.Run({"--no-wait"}).exitStatus, 0);
  ASSERT_EQ(ReadScores(game.File("maps.db")).size(), 2u) << game.LogText();

  // The folder moved: everything copied to another place, the charts indexed there anew.
  GameFolder moved;
  namespace fs = std::filesystem;
  fs::copy(FileSystemPath(game.File("replays")), FileSystemPath(moved.File("replays")),
           fs::copy_options::recursive);
  fs::copy_file(FileSystemPath(game.File("maps.db")), FileSystemPath(moved.File("maps.db")));
  // A move keeps the files' times, which the copy did not.
  SetLastWriteTime(moved.File(replays + "1.urf"), 1600000000);
  SetLastWriteTime(moved.File(replays + "2.urf"), 1600000300);
  const ChartRow movedChart = AddChartFile(moved, "chart.ksh", ChipChartKsh(4));
  {
    DbFile db(moved.File("maps.db"));
    db.Exec("UPDATE Charts SET path = '" + movedChart.path + "'");
  }
  // A renamed replay and a copy beside its original: the same plays under other names.
  fs::rename(FileSystemPath(moved.File(replays + "2.urf")),
             FileSystemPath(moved.File(replays + "renamed.urf")));
  fs::copy_file(FileSystemPath(moved.File(replays + "1.urf")),
                FileSystemPath(moved.File(replays + "copy.urf")));
  SetLastWriteTime(moved.File(replays + "copy.urf"), 1600000000);
  // One new play, and a copy of it that the same run meets later or earlier.
  SetLastWriteTime(moved.WriteReplay(replays + "3.urf", Ratings(2, 2, 0)), 1600000600);
  fs::copy_file(FileSystemPath(moved.File(replays + "3.urf")),
                FileSystemPath(moved.File(replays + "3-copy.urf")));
  SetLastWriteTime(moved.File(replays + "3-copy.urf"), 1600000600);

  ASSERT_EQ(moved.Run({"--no-wait"}).exitStatus, 0);
  std::string log = moved.LogText();
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 1/5 replays."), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "4 replays were already in the database"), 1) << log;
  EXPECT_EQ(ReadScores(moved.File("maps.db")).size(), 3u) << log;

  // The same folder through other spellings of its path.
  std::vector<std::string> spellings;
#ifdef _WIN32
  std::string upper = moved.Path();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  spellings.push_back(upper);
#else
  TempFolder links;
  fs::create_directory_symlink(FileSystemPath(moved.Path()), FileSystemPath(links.File("game")));
  spellings.push_back(links.File("game"));
#endif
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    ASSERT_EQ(moved.Run({"--no-wait", "--game-dir", spelling}).exitStatus, 0);
    log = moved.LogText();
    EXPECT_EQ(CountOccurrences(log, "Recovered scores from 0/5 replays."), 1) << log;
    EXPECT_EQ(ReadScores(moved.File("maps.db")).size(), 3u) << log;
  }
}

// Plays with equal counts are told apart by their recordings, not by their times: a replays
// folder copied without its times (every file of one second) keeps every play, and a byte copy
// of a replay is one play whatever its time, in a dry run as in a real run and its rerun.
TEST(RecoveryRunEndToEnd, DistinctPlaysWithEqualCountsAreAllStoredAndAByteCopyOnce) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "chart.ksh", ChipChartKsh(4));
  IndexCharts(game, {chart});
  const std::string replays = "replays/" + chart.hash + "/";
  for (const char* name : {"1.urf", "2.urf", "3.urf"})
    SetLastWriteTime(game.WriteReplay(replays + name, Ratings(4, 0, 0)), 1600000000);
  namespace fs = std::filesystem;
  fs::copy_file(FileSystemPath(game.File(replays + "2.urf")),
                FileSystemPath(game.File(replays + "copy.urf")));
  SetLastWriteTime(game.File(replays + "copy.urf"), 1700000000);

  struct Step {
    std::vector<std::string> arguments;
    const char* lastLine;
    std::size_t rows;
  };
  const Step steps[] = {
      {{"--no-wait", "--dry-run"},
       "Dry run: would recover scores from 3/4 replays; nothing was changed.",
       0},
      {{"--no-wait"}, "Recovered scores from 3/4 replays.", 3},
      {{"--no-wait"}, "Recovered scores from 0/4 replays.", 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lastLine);
    const ProgramRun run = game.Run(step.arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(CountOccurrences(run.output, step.lastLine), 1) << run.output;
    EXPECT_EQ(ReadScores(game.File("maps.db")).size(), step.rows) << run.output;
  }
  // One row of each play: 1, 3, and 2 or its copy, whichever the scan met first.
  int copies = 0;
  for (const StoredScore& score : ReadScores(game.File("maps.db"))) {
    EXPECT_EQ(score.score, 10000000);
    copies += score.replay.find("2.urf") != std::string::npos ||
              score.replay.find("copy.urf") != std::string::npos;
  }
  EXPECT_EQ(copies, 1);
}

// A row whose path the game wrote with '\' (on Windows, or under a compatibility layer) names its
// replay on every platform: the play is skipped by its name, although its fields differ.
TEST(RecoveryRunEndToEnd, AStoredPathWithBackslashesNamesItsReplayOnEveryPlatform) {
  for (const std::string folder : {"C:\\Games\\USC\\replays\\", "/home/player/usc/replays\\"}) {
    SCOPED_TRACE(folder);
    GameFolder game;
    const ChartRow chart = AddChartFile(game, "chart.ksh", ChipChartKsh(4));
    IndexCharts(game, {chart});
    game.WriteReplay("replays/" + chart.hash + "/1.urf", Ratings(4, 0, 0));
    DbFile(game.File("maps.db"))
        .Exec(
            "INSERT INTO Scores(score, crit, near, miss, gauge, gameflags, replay, timestamp, "
            "chart_hash, user_name, user_id, local_score) VALUES(1, 1, 1, 1, 0.5, 0, '" +
            folder + chart.hash + "\\1.urf', 1, '" + chart.hash + "', '', '', 1)");
    const ProgramRun run = game.Run({"--no-wait"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(CountOccurrences(run.output, "1 replays were already in the database"), 1)
        << run.output;
    EXPECT_EQ(CountOccurrences(run.output, "Recovered scores from 0/1 replays."), 1) << run.output;
    EXPECT_EQ(ReadScores(game.File("maps.db")).size(), 1u);
  }
}

// A trigger of the game that ignores an insert leaves no row: that replay is not stored, said
// once per replay, in the CSV, in the summary and in the exit status; the others are stored.
TEST(RecoveryRunEndToEnd, AnInsertThatMapsDbIgnoresIsNotStored) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "chart.ksh", ChipChartKsh(4));
  IndexCharts(game, {chart});
  const std::string replays = "replays/" + chart.hash + "/";
  game.WriteReplay(replays + "1.urf", Ratings(4, 0, 0));
  game.WriteReplay(replays + "2.urf", Ratings(3, 1, 0));
  game.WriteReplay(replays + "3.urf", Ratings(0, 0, 4));
  game.WriteReplay(replays + "4.urf", Ratings(1, 0, 3));
  DbFile(game.File("maps.db"))
      .Exec(
          "CREATE TRIGGER KeepGoodScores BEFORE INSERT ON Scores WHEN NEW.score < 5000000 "
          "BEGIN SELECT RAISE(IGNORE); END");
  const std::string report = game.File("report.csv");
  const ProgramRun run = game.Run({"--no-wait", "--report", report});
  EXPECT_EQ(run.exitStatus, 4) << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "[Warning] Score "), 2) << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "was not stored: maps.db ignored the insert"), 2)
      << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "[Normal] Recovered score "), 2) << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "Not stored (maps.db ignored the insert): 2"), 1)
      << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "Recovered scores from 2/4 replays."), 1) << run.output;
  const std::string csv = ReadFileBytes(report);
  EXPECT_EQ(CountOccurrences(csv, ",stored,"), 2) << csv;
  EXPECT_EQ(CountOccurrences(csv, ",not-stored,"), 2) << csv;
  EXPECT_EQ(ReadScores(game.File("maps.db")).size(), 2u);
}

TEST(RecoveryRunEndToEnd, AnUnusableDatabaseIsLeftByteIdenticalAndNothingIsStored) {
  GameFolder game;
  const std::string garbage = "this file is not an SQLite database at all, just bytes";
  WriteFileBytes(game.File("maps.db"), garbage);
  game.WriteReplay("replays/" + kUnknownHash + "/1.urf", Ratings(1, 0, 0));
  const ProgramRun run = game.Run();
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(ReadFileBytes(game.File("maps.db")), garbage);
  const std::string log = game.LogText();
  EXPECT_EQ(CountOccurrences(log, "[Error] maps.db is damaged"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "Nothing was recovered"), 1) << log;
  // The replay found is counted, not stored.
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 0/1 replays. press enter to exit."), 1)
      << log;
  // No backup was made either.
  for (const auto& item : std::filesystem::directory_iterator(game.Path()))
    EXPECT_NE(item.path().extension(), ".bak") << item.path();
}

}  // namespace

namespace {

TEST(RecoveryRunEndToEnd, AnOlderDatabaseIsBackedUpUpgradedAndFilled) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "chart.ksh", ChipChartKsh(10));
  WriteVersion13Database(game, {chart});
  const std::string oldBytes = ReadFileBytes(game.File("maps.db"));
  game.WriteReplay("replays/" + chart.hash + "/1.urf", Ratings(10, 0, 0));

  const ProgramRun run = game.Run();
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(QueryText(game.File("maps.db"), "SELECT version FROM Database"), "14");
  const auto scores = ReadScores(game.File("maps.db"));
  ASSERT_EQ(scores.size(), 2u) << game.LogText();
  EXPECT_EQ(scores[0].score, 9000000);  // the old score, with the user columns filled in
  EXPECT_EQ(scores[0].localScore, 1);
  EXPECT_TRUE(scores[0].userNameIsText);
  EXPECT_EQ(scores[1].score, 10000000);
  int backups = 0;
  for (const auto& item : std::filesystem::directory_iterator(game.Path())) {
    const std::string name = item.path().filename().string();
    if (name.rfind("maps.db_", 0) == 0 && item.path().extension() == ".bak") {
      ++backups;
      EXPECT_EQ(ReadFileBytes(item.path().string()), oldBytes);
    }
  }
  EXPECT_EQ(backups, 1);
  EXPECT_NE(game.LogText().find("[Info] Starting task \"Upgrading db (13 -> 14)\""),
            std::string::npos);
}

}  // namespace
