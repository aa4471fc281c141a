// The run with worker threads against the run without: over one game folder holding every
// outcome a replay can have, the rows (in their order of insertion), the CSV report, the log
// lines (apart from their times) and the exit status are the same for any number of workers, in
// a verbose run and in a quiet one, whose repeated warnings are grouped. The same holds for
// --verify over the rows such a run wrote, edited, and pointing at replays and charts that fail.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <regex>

#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exitStatus = -1;
  std::vector<std::vector<std::string>> rows;
  std::string csv;
  std::string log;
};

// Lays out charts of every kind and their replays: good charts with several replays each (more
// than the window of two workers, so that it refills with plans and reads that served earlier
// replays), and every way a replay can fail or be skipped.
void WriteEveryOutcome(const GameFolder& game) {
  std::vector<ChartRow> charts;
  std::vector<ChartRow> good;
  for (int i = 0; i < 40; ++i) {
    const std::string title = "Song " + std::to_string(i);
    good.push_back(i % 7 == 3 ? AddChartFile(game, "good" + std::to_string(i) + ".fxm",
                                             ChipChartBinary(8 + i, title), title, "Binary")
                              : AddChartFile(game, "good" + std::to_string(i) + ".ksh",
                                             ChipChartKsh(8 + i, title), title, "Artist"));
  }
  charts = good;
  const ChartRow garbage = AddChartFile(game, "garbage.ksh", "not a chart\r\n--\r\n", "Bad", "X");
  const ChartRow missing = AddChartFile(game, "missing.ksh", ChipChartKsh(3), "Gone", "Away");
  fs::remove(missing.path);
  const ChartRow huge = AddChartFile(game, "huge.ksh", ChipChartKsh(4), "Huge", "Big");
  fs::resize_file(huge.path, (64u << 20) + 1);
  charts.push_back(garbage);
  charts.push_back(missing);
  charts.push_back(huge);
  IndexCharts(game, charts);

  for (std::size_t i = 0; i < good.size(); ++i) {
    const std::string folder = "replays/" + good[i].hash + "/";
    const int chips = 8 + static_cast<int>(i);
    for (int r = 0; r < 10; ++r) {
      const std::string path =
          game.WriteReplay(folder + std::to_string(r) + ".urf", Ratings(chips - r / 2, r % 2, 0));
      SetLastWriteTime(path, 1600000000 + static_cast<std::int64_t>(i) * 100 + r);
    }
  }
  const std::string first = "replays/" + good[0].hash + "/";
  game.WriteReplayWithCount(first + "damaged.urf", 50, Ratings(4, 0, 0));
  game.WriteReplay(first + "toolarge.urf", Ratings(8, 2, 0));
  // A copy of a replay under another name: the same play, stored once.
  fs::copy_file(game.File(first + "0.urf"), game.File(first + "copy.urf"));
  SetLastWriteTime(game.File(first + "copy.urf"), 1600000000);
#ifndef _WIN32
  // A replay that is no regular file drops the held chart: the next replay loads it again.
  const std::string second = "replays/" + good[1].hash + "/";
  ASSERT_EQ(::mkfifo(game.File(second + "2fifo.urf").c_str(), 0644), 0);
#endif
  game.WriteReplay("replays/fedcba9876543210fedcba9876543210fedcba98/1.urf", Ratings(1, 0, 0));
  game.WriteReplay("replays/fedcba9876543210fedcba9876543210fedcba98/2.urf", Ratings(1, 0, 0));
  for (const ChartRow* bad : {&garbage, &missing, &huge}) {
    game.WriteReplay("replays/" + bad->hash + "/1.urf", Ratings(2, 0, 0));
    game.WriteReplay("replays/" + bad->hash + "/2.urf", Ratings(2, 0, 0));
  }
  // Stored already: one by its path (from a game folder elsewhere), one as the same play.
  DbFile db(game.File("maps.db"));
  db.Exec(
      "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,"
      "user_name,user_id,local_score) VALUES(1,1,0,0,1.0,0,'/old/game/replays/" +
      good[2].hash + "/1.urf',5,'" + good[2].hash + "','','',1)");
  db.Exec(
      "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,"
      "user_name,user_id,local_score) VALUES(10000000,11,0,0,1.0,0,'elsewhere.urf',"
      "1600000300,'" +
      good[3].hash + "','','',1)");
}

// level: "--verbose" (every line) or "--quiet" (where repeated warnings are grouped); verify:
// a --verify run.
RunResult RunWithJobs(const GameFolder& game, const std::string& pristine, int jobs,
                      const std::string& level, bool verify = false) {
  // Removed first: the Windows C++ runtime does not overwrite with copy_file.
  fs::remove(game.File("maps.db"));
  fs::copy_file(pristine, game.File("maps.db"));
  fs::remove(game.File("report.csv"));
  RunResult result;
  std::vector<std::string> arguments = {
      "--no-wait", level, "--report", game.File("report.csv"), "--jobs", std::to_string(jobs)};
  if (verify) arguments.push_back("--verify");
  const ProgramRun run = game.Run(arguments);
  result.exitStatus = run.exitStatus;
  DbFile db(game.File("maps.db"));
  result.rows = db.Rows("SELECT rowid, * FROM Scores ORDER BY rowid");
  result.csv = ReadFileBytes(game.File("report.csv"));
  // Times are the only difference allowed: the clock of each line, the tasks' durations and the
  // time in the name of the undo copy.
  static const std::regex times(
      R"(^\[\d\d:\d\d:\d\d\]|in  \d+ ms|\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?)",
      std::regex::multiline);
  result.log = std::regex_replace(game.LogText(), times, "#");
  return result;
}

TEST(ParallelRunEndToEnd, AnyNumberOfWorkersGivesTheRowsReportAndLogOfTheSerialRun) {
  GameFolder game;
  WriteEveryOutcome(game);
  const std::string pristine = game.File("maps.db.pristine");
  fs::copy_file(game.File("maps.db"), pristine);

  const RunResult serial = RunWithJobs(game, pristine, 1, "--verbose");
  ASSERT_EQ(serial.exitStatus, 0) << serial.log;
  // The folder holds every outcome, so that the comparison covers them all.
  for (const char* outcome : {",stored,", ",already-stored,", ",too-large,", ",no-chart,",
                              ",replay-damaged,", ",chart-unreadable,", ",chart-unparsable,"})
    EXPECT_NE(serial.csv.find(outcome), std::string::npos) << outcome << "\n" << serial.csv;
  EXPECT_EQ(CountOccurrences(serial.log, "Could not open chart: "), 2) << serial.log;
#ifndef _WIN32
  EXPECT_NE(serial.csv.find(",replay-unreadable,"), std::string::npos) << serial.csv;
  EXPECT_EQ(CountOccurrences(serial.log, "2fifo.urf: not a regular file"), 1) << serial.log;
#endif

  for (int jobs : {2, 8}) {
    const RunResult parallel = RunWithJobs(game, pristine, jobs, "--verbose");
    EXPECT_EQ(parallel.exitStatus, serial.exitStatus) << jobs;
    EXPECT_EQ(parallel.rows, serial.rows) << jobs;
    EXPECT_EQ(parallel.csv, serial.csv) << jobs;
    EXPECT_EQ(parallel.log, serial.log) << jobs;
  }
  const RunResult quietSerial = RunWithJobs(game, pristine, 1, "--quiet");
  const RunResult quietParallel = RunWithJobs(game, pristine, 8, "--quiet");
  EXPECT_EQ(quietParallel.exitStatus, quietSerial.exitStatus);
  EXPECT_EQ(quietParallel.rows, quietSerial.rows);
  EXPECT_EQ(quietParallel.csv, quietSerial.csv);
  EXPECT_EQ(quietParallel.log, quietSerial.log);
  EXPECT_EQ(quietSerial.rows, serial.rows);
}

// Over a maps.db that holds many scores already, loaded on threads in parts with as many jobs:
// the run and then the rerun (everything stored, each replay confirmed on its row) give the rows,
// report and log of the serial run.
TEST(ParallelRunEndToEnd, ManyStoredScoresChangeNothingOfWhatTheSerialRunGives) {
  GameFolder game;
  WriteEveryOutcome(game);
  // Rows of other plays, with a gap in their rowids and some without a replay.
  DbFile(game.File("maps.db"))
      .Exec(
          "WITH RECURSIVE n(x) AS (SELECT 10 UNION ALL SELECT x + 1 FROM n WHERE x < 70000) "
          "INSERT INTO Scores(rowid,score,crit,near,miss,gauge,gameflags,replay,timestamp,"
          "chart_hash,user_name,user_id,local_score) SELECT x, x, 1, 2, 3, 1.0, 0, "
          "CASE WHEN x % 9 = 0 THEN '' ELSE '/old/replays/h' || (x % 300) || '/' || x || '.urf' "
          "END, x, 'h' || (x % 300), '', '', 1 FROM n WHERE x NOT BETWEEN 20000 AND 30000");
  const std::string pristine = game.File("maps.db.pristine");
  fs::copy_file(game.File("maps.db"), pristine);
  const RunResult serial = RunWithJobs(game, pristine, 1, "--verbose");
  ASSERT_EQ(serial.exitStatus, 0) << serial.log;
  const RunResult parallel = RunWithJobs(game, pristine, 8, "--verbose");
  EXPECT_EQ(parallel.exitStatus, serial.exitStatus);
  EXPECT_EQ(parallel.rows, serial.rows);
  EXPECT_EQ(parallel.csv, serial.csv);
  EXPECT_EQ(parallel.log, serial.log);

  const std::string stored = game.File("maps.db.stored");
  fs::copy_file(game.File("maps.db"), stored);
  const RunResult serialRerun = RunWithJobs(game, stored, 1, "--verbose");
  EXPECT_EQ(serialRerun.exitStatus, 0) << serialRerun.log;
  EXPECT_EQ(serialRerun.csv.find(",stored,"), std::string::npos) << serialRerun.csv;
  EXPECT_EQ(
      CountOccurrences(serialRerun.csv, ",already-stored,"),
      CountOccurrences(serial.csv, ",stored,") + CountOccurrences(serial.csv, ",already-stored,"))
      << serialRerun.csv;
  const RunResult parallelRerun = RunWithJobs(game, stored, 8, "--verbose");
  EXPECT_EQ(parallelRerun.exitStatus, serialRerun.exitStatus);
  EXPECT_EQ(parallelRerun.rows, serialRerun.rows);
  EXPECT_EQ(parallelRerun.csv, serialRerun.csv);
  EXPECT_EQ(parallelRerun.log, serialRerun.log);
}

// The rows of a recovery run over every outcome, with rows edited and added so that every
// verify outcome is met: a score edited, a replay deleted, rows naming a damaged replay, charts
// that are gone, cannot be parsed or are too large, a hash without a chart, and no replay.
TEST(ParallelRunEndToEnd, AnyNumberOfWorkersGivesTheReportAndLogOfTheSerialVerifyRun) {
  GameFolder game;
  WriteEveryOutcome(game);
  const ProgramRun recovery = game.Run({"--no-wait", "--jobs", "1"});
  ASSERT_EQ(recovery.exitStatus, 0) << recovery.output;
  {
    DbFile db(game.File("maps.db"));
    db.Exec("UPDATE Scores SET miss = miss + 1 WHERE rowid % 9 = 4");
    const auto add = [&db](const std::string& replay, const std::string& hash) {
      db.Exec(
          "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,"
          "chart_hash,user_name,user_id,local_score) VALUES(5000000,2,0,0,1.0,0,'" +
          replay + "',7,'" + hash + "','','',1)");
    };
    const std::vector<std::vector<std::string>> charts =
        db.Rows("SELECT hash, path FROM Charts ORDER BY path");
    std::string firstGood;
    for (const auto& chart : charts) {
      const std::string name = fs::path(chart[1]).filename().string();
      if (name == "good0.ksh") firstGood = chart[0];
      if (name == "garbage.ksh" || name == "missing.ksh" || name == "huge.ksh") {
        add("replays/" + chart[0] + "/1.urf", chart[0]);
        add("replays/" + chart[0] + "/2.urf", chart[0]);
      }
    }
    ASSERT_FALSE(firstGood.empty());
    add("replays/" + firstGood + "/damaged.urf", firstGood);
    // A folder where the replay should be: there, but it cannot be read.
    add("replays/" + firstGood + "/folder.urf", firstGood);
    fs::create_directories(FileSystemPath(game.File("replays/" + firstGood + "/folder.urf")));
    add("replays/fedcba9876543210fedcba9876543210fedcba98/1.urf",
        "fedcba9876543210fedcba9876543210fedcba98");
    add("", "fedcba9876543210fedcba9876543210fedcba98");
  }
  const std::vector<std::vector<std::string>> stored =
      DbFile(game.File("maps.db")).Rows("SELECT replay FROM Scores WHERE rowid % 9 = 6");
  ASSERT_FALSE(stored.empty());
  fs::path deleted = FileSystemPath(stored[0][0]);
  if (deleted.is_relative()) deleted = FileSystemPath(game.File(stored[0][0]));
  ASSERT_TRUE(fs::remove(deleted)) << stored[0][0];
  const std::string pristine = game.File("maps.db.pristine");
  fs::copy_file(game.File("maps.db"), pristine);

  const RunResult serial = RunWithJobs(game, pristine, 1, "--verbose", true);
  ASSERT_EQ(serial.exitStatus, 1) << serial.log;
  for (const char* outcome :
       {",agrees,", ",differs,", ",replay-missing,", ",replay-damaged,", ",replay-unreadable,",
        ",no-chart,", ",chart-unreadable,", ",chart-unparsable,"})
    EXPECT_NE(serial.csv.find(outcome), std::string::npos) << outcome << "\n" << serial.csv;
  for (const char* level : {"--verbose", "--quiet"}) {
    const RunResult one = RunWithJobs(game, pristine, 1, level, true);
    const RunResult parallel = RunWithJobs(game, pristine, 8, level, true);
    EXPECT_EQ(parallel.exitStatus, one.exitStatus) << level;
    EXPECT_EQ(parallel.rows, one.rows) << level;
    EXPECT_EQ(parallel.csv, one.csv) << level;
    EXPECT_EQ(parallel.log, one.log) << level;
  }
}

// More rows than a few windows of --verify hold, each window reused for the rows after it, and
// enough for the workers' run to sort them on a thread of its own: rows of twelve charts, 550 per
// replay file, found where they say, found in this game folder (moved from elsewhere), missing or
// edited, in turn. Each row is checked once, with the same outcome and the same lines for any
// number of workers.
TEST(ParallelRunEndToEnd, AVerifyOfManyWindowsChecksEachRowOnceAsTheSerialRunDoes) {
  GameFolder game;
  std::vector<ChartRow> charts;
  for (int i = 0; i < 12; ++i)
    charts.push_back(AddChartFile(game, "chart" + std::to_string(i) + ".ksh", ChipChartKsh(8 + i),
                                  "Song " + std::to_string(i), "Artist"));
  IndexCharts(game, charts);
  for (std::size_t i = 0; i < charts.size(); ++i)
    for (int r = 0; r < 5; ++r)
      game.WriteReplay("replays/" + charts[i].hash + "/" + std::to_string(r) + ".urf",
                       Ratings(8 + static_cast<int>(i) - r, r % 2, 0));
  const ProgramRun recovery = game.Run({"--no-wait", "--jobs", "1"});
  ASSERT_EQ(recovery.exitStatus, 0) << recovery.output;
  {
    DbFile db(game.File("maps.db"));
    ASSERT_EQ(db.Rows("SELECT * FROM Scores").size(), 60u);
    // The columns in their order, the copy number n in place of replay and miss.
    const std::string columns =
        "score,crit,near,miss,gauge,gameflags,timestamp,replay,user_name,user_id,local_score,"
        "chart_hash";
    db.Exec("CREATE TEMP TABLE Stored AS SELECT " + columns +
            ", substr(replay, instr(replay, 'replays/')) AS inFolder FROM Scores");
    db.Exec("DELETE FROM Scores");
    db.Exec(
        "WITH RECURSIVE copies(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM copies WHERE n < 549) "
        "INSERT INTO Scores(" +
        columns +
        ") SELECT score,crit,near,"
        "CASE WHEN n % 13 = 0 THEN miss + 1 ELSE miss END,gauge,gameflags,timestamp,"
        "CASE n % 10 WHEN 0 THEN '/old/game/' || inFolder WHEN 1 THEN inFolder || '.gone' "
        "ELSE replay END,user_name,user_id,local_score,chart_hash FROM Stored, copies "
        "ORDER BY n, inFolder");
  }
  const std::string pristine = game.File("maps.db.pristine");
  fs::copy_file(game.File("maps.db"), pristine);

  const RunResult one = RunWithJobs(game, pristine, 1, "--verbose", true);
  EXPECT_EQ(one.exitStatus, 1) << one.log;
  // 550 copies of 60 rows, enough for the rows to be sorted on a thread of their own: 55 of each
  // missing, 39 more of each edited (those of n = 0, 13, ..., 546 but for 91, 221, 351 and 481).
  EXPECT_NE(one.log.find("Verified 33000 stored scores: 27360 agree with their replays, 2340 "
                         "differ, 3300 could not be checked."),
            std::string::npos)
      << one.log.substr(one.log.size() - std::min<std::size_t>(one.log.size(), 2000));
  EXPECT_EQ(CountOccurrences(one.csv, "\n"), 33001);  // the header and one line per row
  EXPECT_EQ(CountOccurrences(one.csv, ",agrees,"), 27360);
  EXPECT_EQ(CountOccurrences(one.csv, ",differs,"), 2340);
  EXPECT_EQ(CountOccurrences(one.csv, ",replay-missing,"), 3300);
  EXPECT_EQ(CountOccurrences(one.csv, "the replay was read from " + game.File("replays")), 3300);
  const RunResult parallel = RunWithJobs(game, pristine, 8, "--verbose", true);
  EXPECT_EQ(parallel.exitStatus, one.exitStatus);
  EXPECT_EQ(parallel.csv, one.csv);
  EXPECT_EQ(parallel.log, one.log);
}

}  // namespace
