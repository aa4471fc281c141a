// End-to-end runs of the built executable against damaged or hostile files that fuzzing does not
// reach: absurd replay counts, chart paths that are no chart, odd replays trees, maps.db files
// that are not a usable database, and a game folder that cannot be written. In every case
// maps.db is either byte-identical afterwards or passes SQLite's integrity check, and every
// refusal is one log line that names the file and says why.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "tests/robustness/RestrictedRun.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kNoWait = {"--no-wait"};

bool IsConsistent(const std::string& database) {
  return QueryText(database, "PRAGMA integrity_check") == "ok";
}

// The log lines of one severity ("Warning", "Error") that contain text.
std::vector<std::string> LogLines(const std::string& log, const std::string& severity,
                                  const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);) {
    if (line.find("[" + severity + "]") != std::string::npos &&
        line.find(text) != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// A game folder with one indexed KSH chart and one replay of it.
struct OneChartGame {
  GameFolder game;
  ChartRow chart;
  std::string replay;

  explicit OneChartGame(int chips = 8) {
    chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(chips));
    IndexCharts(game, {chart});
    replay = game.WriteReplay("replays/" + chart.hash + "/1.urf", {2, 2, 1});
  }
  std::string Database() const { return game.File("maps.db"); }
};

TEST(HostileFiles, ReplayAnnouncingFourBillionRecordsIsRefusedAsDamaged) {
  OneChartGame setup;
  const std::string replay = setup.game.WriteReplayWithCount(
      "replays/" + setup.chart.hash + "/huge.urf", 4294967295u, {2, 2});

  const ProgramRun run = setup.game.Run(kNoWait);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = setup.game.LogText();
  const auto refusals = LogLines(log, "Warning", replay);
  ASSERT_EQ(refusals.size(), 1u) << log;
  EXPECT_NE(refusals[0].find("Damaged replay file"), std::string::npos) << refusals[0];
  // The good replay beside it is still recovered.
  const auto scores = ReadScores(setup.Database());
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].replay, setup.replay);
  EXPECT_TRUE(IsConsistent(setup.Database()));
}

// A replay larger than 64 MiB is no replay (a real one stays far below 1 MiB): it is refused
// unread with one Warning giving its size, whichever thread would read it, and the run goes on. A
// sparse file announcing the most records a count can hold (86 GB without a data block) then
// costs nothing; one of exactly 64 MiB is still read.
TEST(HostileFiles, ReplayLargerThanSixtyFourMiBIsRefusedUnreadWithItsSize) {
  struct Case {
    const char* what;
    std::uint32_t records;
    bool refused;
  };
  const Case cases[] = {
      {"86 GB", 4294967295u, true},
      {"64 MiB and one record", 3355444u, true},
      {"exactly 64 MiB", 3355443u, false},
  };
  for (const char* jobs : {"1", "4"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " with --jobs " + jobs);
      OneChartGame setup;
      const std::string replay = setup.game.WriteReplayWithCount(
          "replays/" + setup.chart.hash + "/big.urf", c.records, {});
      const std::uint64_t size = 4 + std::uint64_t{20} * c.records;  // 20 bytes a record
      fs::resize_file(replay, size);

      const ProgramRun run = setup.game.Run({"--no-wait", "--jobs", jobs});
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      const std::string log = setup.game.LogText();
      const auto warnings = LogLines(log, "Warning", replay);
      const auto scores = ReadScores(setup.Database());
      if (c.refused) {
        ASSERT_EQ(warnings.size(), 1u) << log;
        EXPECT_NE(warnings[0].find("is " + std::to_string(size) + " bytes"), std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[0].find("it was not read"), std::string::npos) << warnings[0];
        ASSERT_EQ(scores.size(), 1u) << log;
        EXPECT_EQ(scores[0].replay, setup.replay);
      } else {
        EXPECT_EQ(warnings.size(), 0u) << log;
        EXPECT_EQ(scores.size(), 2u) << log;
      }
    }
  }
}

// Only regular files are read: a FIFO would block the run (while it holds its write
// transaction), a device would read as an endless or empty file. Each is refused with a Warning
// naming it, without waiting, and the run goes on.
TEST(HostileFiles, SpecialFilesAreRefusedWithoutWaiting) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  auto fifo = [](const std::string& path) {
    MakeFolders(fs::path(path).parent_path().string());
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    return path;
  };
  auto link = [](const std::string& target, const std::string& path) {
    MakeFolders(fs::path(path).parent_path().string());
    fs::create_symlink(target, path);
    return path;
  };
  struct Case {
    const char* what;
    // Lays out the special file (and what leads to it) beside the good chart, whose row is the
    // first of charts; returns the path the Warning must name.
    std::function<std::string(const GameFolder&, std::vector<ChartRow>&)> make;
    std::vector<std::string> arguments = {};
  };
  const Case cases[] = {
      {"a FIFO as a replay",
       [&](const GameFolder& game, std::vector<ChartRow>& charts) {
         return fifo(game.File("replays/" + charts[0].hash + "/fifo.urf"));
       }},
      {"a replay linked to /dev/zero",
       [&](const GameFolder& game, std::vector<ChartRow>& charts) {
         return link("/dev/zero", game.File("replays/" + charts[0].hash + "/zero.urf"));
       }},
      {"a replay linked to /dev/urandom",
       [&](const GameFolder& game, std::vector<ChartRow>& charts) {
         return link("/dev/urandom", game.File("replays/" + charts[0].hash + "/random.urf"));
       }},
      {"a FIFO as an indexed chart",
       [&](const GameFolder& game, std::vector<ChartRow>& charts) {
         charts.push_back({fifo(game.File("songs/fifo.ksh")), hash, "Song", "Artist"});
         game.WriteReplay("replays/" + hash + "/1.urf", {2});
         return charts.back().path;
       }},
      {"/dev/zero as an indexed chart",
       [&](const GameFolder& game, std::vector<ChartRow>& charts) {
         charts.push_back({"/dev/zero", hash, "Song", "Artist"});
         game.WriteReplay("replays/" + hash + "/1.urf", {2});
         return std::string("/dev/zero");
       }},
      {"a FIFO and a link to /dev/zero among the songs",
       [&](const GameFolder& game, std::vector<ChartRow>&) {
         // A chart that only the songs folder has, so that the folder is searched.
         const ChartRow unindexed = AddChartFile(game, "more/found.ksh", ChipChartKsh(5));
         game.WriteReplay("replays/" + unindexed.hash + "/1.urf", {2, 2, 2, 2, 2});
         link("/dev/zero", game.File("songs/more/zero.ksh"));
         return fifo(game.File("songs/more/fifo.ksh"));
       },
       {"--songs", "songs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    std::vector<ChartRow> charts = {AddChartFile(game, "good/chart.ksh", ChipChartKsh(8))};
    const std::string good = game.WriteReplay("replays/" + charts[0].hash + "/good.urf", {2});
    const std::string special = c.make(game, charts);
    IndexCharts(game, charts);
    std::vector<std::string> arguments = kNoWait;
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument == "songs" ? game.File("songs") : argument);

    const ProgramRun run = game.Run(arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string log = game.LogText();
    const auto refusals = LogLines(log, "Warning", special + ": not a regular file");
    EXPECT_GE(refusals.size(), 1u) << log;
    bool goodStored = false;
    for (const StoredScore& score : ReadScores(game.File("maps.db"))) {
      EXPECT_NE(score.replay.find("replays"), std::string::npos);
      EXPECT_EQ(score.replay.find(special), std::string::npos) << score.replay;
      goodStored = goodStored || score.replay == good;
    }
    EXPECT_TRUE(goodStored) << log;
    if (!c.arguments.empty()) {
      EXPECT_EQ(ReadScores(game.File("maps.db")).size(), 2u) << log;
    }
  }
}

// The log file is opened without waiting too: a FIFO of its name is refused, and the run goes on
// with its messages on the console only.
TEST(HostileFiles, AFifoNamedLikeTheLogIsNotWaitedOn) {
  OneChartGame setup;
  const std::string log =
      setup.game.File("log_" + fs::path(setup.game.Executable()).filename().string() + ".txt");
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  const ProgramRun run = setup.game.Run(kNoWait);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("the log file " + log + " cannot be created"), std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::is_fifo(log));
}

TEST(HostileFiles, UpgradeMeetsAFifoAsAnOldChartPathWithoutWaiting) {
  GameFolder game;
  const std::string chart = game.File("songs/fifo.ksh");
  MakeFolders(game.File("songs"));
  ASSERT_EQ(::mkfifo(chart.c_str(), 0644), 0);
  {
    DbFile db(game.File("maps.db"));
    CreateSchema(db, 8);
    db.Exec("INSERT INTO Maps(title) VALUES('C')");
    db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, '" + chart + "')");
    db.Exec(
        "INSERT INTO Scores(score, crit, near, miss, gauge, gameflags, diffid) VALUES(1, 1, "
        "1, 1, 0.5, 0, 1)");
  }
  const ProgramRun run = game.Run(kNoWait);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = game.LogText();
  EXPECT_EQ(LogLines(log, "Warning", chart + ": not a regular file").size(), 1u) << log;
  EXPECT_EQ(QueryText(game.File("maps.db"), "SELECT version FROM Database"), "14");
  EXPECT_TRUE(IsConsistent(game.File("maps.db")));
}

// With little memory (an address-space limit of 128 MiB, as on a crowded machine) a replay whose
// records fill 60 sparse MB is still counted, since nothing is allocated by its count, and
// a chart too big to load in that memory ends only its own replay, with a Warning naming it.
TEST(HostileFiles, LittleMemoryEndsAtMostOneReplay) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
  GameFolder game;
  const ChartRow good = AddChartFile(game, "good/chart.ksh", ChipChartKsh(8));
  std::string big = "title=Big\r\nartist=Big\r\nt=120\r\n--\r\n";
  const std::string measure = "1000|00|--\r\n0100|00|--\r\n0010|00|--\r\n0001|00|--\r\n--\r\n";
  while (big.size() < (40u << 20)) big += measure;
  const ChartRow bigChart = AddChartFile(game, "big/chart.ksh", big, "Big", "Big");
  IndexCharts(game, {good, bigChart});
  const std::string goodReplay = game.WriteReplay("replays/" + good.hash + "/good.urf", {2, 2});
  const std::string bigReplay = game.WriteReplay("replays/" + bigChart.hash + "/1.urf", {2});
  constexpr std::uint32_t kSparseRecords = 3'000'000;  // 60 MB of records, all misses
  const std::string sparse =
      game.WriteReplayWithCount("replays/" + good.hash + "/sparse.urf", kSparseRecords, {});
  fs::resize_file(sparse, 4 + std::uint64_t{20} * kSparseRecords);

  const std::string output = game.File("output.txt");
  const std::string command = "cd / && ulimit -v 131072 && " + ShellQuote(game.Executable()) +
                              " --no-wait </dev/null >" + ShellQuote(output) + " 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << ReadFileBytes(output);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(output);
  const std::string log = game.LogText();
  EXPECT_EQ(LogLines(log, "Warning", "Not enough memory to recover " + bigReplay).size(), 1u)
      << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 2/3 replays."), 1) << log;
  std::map<std::string, StoredScore> byReplay;
  for (const StoredScore& score : ReadScores(game.File("maps.db"))) byReplay[score.replay] = score;
  ASSERT_EQ(byReplay.size(), 2u) << log;
  EXPECT_EQ(byReplay.at(goodReplay).score, 2500000);
  EXPECT_EQ(byReplay.at(sparse).score, 0);
  EXPECT_EQ(byReplay.at(sparse).miss, 8);
}

// Memory that runs out outside one replay's work (here the keys of the plays already stored,
// 80 MB for 2,500,000 rows, under an address-space limit of 48 MiB) ends the run like any other
// stop: one Error, every replay reported not stored in the report and the summary, exit 4, and
// maps.db as it was.
TEST(HostileFiles, RunningOutOfMemoryOutsideAReplayEndsWithItsReportAndSummary) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "chart.ksh", ChipChartKsh(8));
  IndexCharts(game, {chart});
  game.WriteReplay("replays/" + chart.hash + "/1.urf", {2, 2});
  game.WriteReplay("replays/" + chart.hash + "/2.urf", {2, 1});
  DbFile(game.File("maps.db"))
      .Exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500000) "
          "INSERT INTO Scores(score, crit, near, miss, gauge, gameflags, replay, timestamp, "
          "chart_hash, user_name, user_id, local_score) SELECT i, 0, 0, 0, 0, 0, 'r/' || i, i, "
          "'h', '', '', 1 FROM n");
  const std::string report = game.File("report.csv");
  const std::string output = game.File("output.txt");
  const std::string command = "cd / && ulimit -v 49152 && " + ShellQuote(game.Executable()) +
                              " --no-wait --report " + ShellQuote(report) + " </dev/null >" +
                              ShellQuote(output) + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string text = ReadFileBytes(output);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 4) << text;
  EXPECT_EQ(LogLines(text, "Error", "").size(), 1u) << text;
  EXPECT_EQ(LogLines(text, "Error", "Not enough memory to go on").size(), 1u) << text;
  EXPECT_EQ(CountOccurrences(text, "Not stored (not enough memory): 2"), 1) << text;
  EXPECT_EQ(CountOccurrences(text, "[Normal] Recovered scores from 0/2 replays.\n"), 1) << text;
  EXPECT_EQ(CountOccurrences(ReadFileBytes(report), ",not-stored,"), 2) << ReadFileBytes(report);
  EXPECT_EQ(QueryText(game.File("maps.db"), "SELECT COUNT(*) FROM Scores"), "2500000");
}

TEST(HostileFiles, ChartPathThatIsNoChartSkipsItsReplaysWithOneWarning) {
  struct Case {
    const char* what;
    std::function<std::string(const GameFolder&)> makePath;  // returns the path to index
    const char* message;                                     // the run's line, followed by the path
  };
  const Case cases[] = {
      {"a folder",
       [](const GameFolder& game) {
         MakeFolders(game.File("songs/folder.ksh"));
         return game.File("songs/folder.ksh");
       },
       "Could not "},
      {"a missing file", [](const GameFolder& game) { return game.File("songs/gone.ksh"); },
       "Could not open chart: "},
      {"an empty file",
       [](const GameFolder& game) {
         WriteFileBytes(game.File("songs/empty.ksh"), std::string());
         return game.File("songs/empty.ksh");
       },
       "Could not parse chart: "},
      {"60 MiB without a line end",
       [](const GameFolder& game) {
         const std::string path = game.File("songs/endless.ksh");
         WriteFileBytes(path, "title=");
         fs::resize_file(path, 60u << 20);  // sparse: the rest reads as zero bytes
         return path;
       },
       "Could not parse chart: "},
      {"over 64 MiB, refused unread with its size",
       [](const GameFolder& game) {
         const std::string path = game.File("songs/huge.ksh");
         WriteFileBytes(path, ChipChartKsh(8));
         fs::resize_file(path, (64u << 20) + 1);
         return path;
       },
       "is 67108865 bytes, larger than a chart can be (64 MiB); it was not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    const std::string path = c.makePath(game);
    // A file is indexed by its own hash, as the game indexes it: it is the chart its replays
    // name, and no chart at all.
    const std::string hash = fs::is_regular_file(FileSystemPath(path))
                                 ? Sha1Hex(ReadFileBytes(path))
                                 : "0123456789abcdef0123456789abcdef01234567";
    IndexCharts(game, {{path, hash, "Song", "Artist"}});
    game.WriteReplay("replays/" + hash + "/1.urf", {2});
    game.WriteReplay("replays/" + hash + "/2.urf", {2});

    const ProgramRun run = game.Run(kNoWait);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string log = game.LogText();
    // Each replay of the chart tries it again and is refused with one line naming the chart.
    const auto refusals = LogLines(log, "Warning", std::string(c.message));
    EXPECT_EQ(refusals.size(), 2u) << log;
    for (const std::string& line : refusals) EXPECT_NE(line.find(path), std::string::npos) << line;
    EXPECT_EQ(CountOccurrences(log, "Recovered scores from 0/2 replays."), 1) << log;
    EXPECT_TRUE(ReadScores(game.File("maps.db")).empty());
    EXPECT_TRUE(IsConsistent(game.File("maps.db")));
  }
}

TEST(HostileFiles, ReplaysTreeWithALinkLoopIsScannedOnce) {
  OneChartGame setup;
  const std::string chartFolder = setup.game.File("replays/" + setup.chart.hash);
  fs::create_directory_symlink("..", chartFolder + "/loop");  // back to replays/
  fs::create_directory_symlink(".", chartFolder + "/self");   // to itself
  fs::create_directory_symlink(chartFolder, setup.game.File("replays/again"));

  const ProgramRun run = setup.game.Run(kNoWait);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = setup.game.LogText();
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 1/1 replays."), 1) << log;
  const auto scores = ReadScores(setup.Database());
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].replay, setup.replay);
}

TEST(HostileFiles, UnreadableReplaysSubfolderIsReportedAndTheRestRecovered) {
  if (!unprivileged::Possible()) GTEST_SKIP() << "running as root without setpriv";
  OneChartGame setup;
  const std::string locked = setup.game.File("replays/ffffffffffffffffffffffffffffffffffffffff");
  setup.game.WriteReplay("replays/ffffffffffffffffffffffffffffffffffffffff/1.urf", {2});
  ASSERT_TRUE(unprivileged::HandOver(setup.game));
  fs::permissions(locked,
                  fs::perms::none);  // after the hand-over: the owner itself may not read it
  const ProgramRun run = unprivileged::Run(setup.game, kNoWait);
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_NE(run.exitStatus, -1) << "could not run the program without privileges";

  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = setup.game.LogText();
  const auto warnings = LogLines(log, "Warning", locked);
  ASSERT_EQ(warnings.size(), 1u) << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 1/1 replays."), 1) << log;
  EXPECT_EQ(ReadScores(setup.Database()).size(), 1u);
}

TEST(HostileFiles, UnusableMapsDbIsLeftAsItWasAndNothingIsRecovered) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // writes maps.db
    const char* reason;                            // part of the refusal
  };
  const Case cases[] = {
      {"a folder", [](const std::string& path) { MakeFolders(path); }, "Failed to open database"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
       "Failed to open database"},
      {"random bytes",
       [](const std::string& path) {
         std::mt19937 random(7);
         std::string bytes(64 * 1024, '\0');
         for (char& c : bytes) c = static_cast<char>(random());
         WriteFileBytes(path, bytes);
       },
       "not a database"},
      {"a database cut in the middle",
       [](const std::string& path) {
         {
           OneChartGame donor;
           sqlite3* db = nullptr;
           sqlite3_open(donor.Database().c_str(), &db);
           sqlite3_exec(db,
                        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                        "WHERE i<3000) INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,"
                        "timestamp,replay,chart_hash,user_name,user_id,local_score) SELECT "
                        "i,1,1,1,1.0,0,i,'/old/' || i || '.urf','h','','',1 FROM n; COMMIT;",
                        nullptr, nullptr, nullptr);
           sqlite3_close(db);
           const std::string bytes = ReadFileBytes(donor.Database());
           WriteFileBytes(path, bytes.substr(0, bytes.size() / 2));
         }
       },
       "malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneChartGame setup;
    fs::remove(setup.Database());
    c.make(setup.Database());
    // Reading a FIFO would wait for a writer.
    const bool fifo = fs::is_fifo(setup.Database());
    const std::string before = fifo ? std::string() : ReadFileBytes(setup.Database());

    // A dry run, which only reads, refuses it as well: it is no database a run could create.
    const ProgramRun dryRun = setup.game.Run({"--no-wait", "--dry-run"});
    EXPECT_EQ(dryRun.exitStatus, 3) << dryRun.output;
    const ProgramRun run = setup.game.Run(kNoWait);
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    const std::string log = setup.game.LogText();
    const auto errors = LogLines(log, "Error", setup.Database());
    ASSERT_GE(errors.size(), 1u) << log;
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    if (!fifo) {
      EXPECT_EQ(ReadFileBytes(setup.Database()), before);
    }
    EXPECT_FALSE(fs::exists(setup.Database() + "-journal"));
  }
}

TEST(HostileFiles, EmptyMapsDbBecomesANewDatabase) {
  OneChartGame setup;
  fs::remove(setup.Database());
  WriteFileBytes(setup.Database(), std::string());

  const ProgramRun run = setup.game.Run(kNoWait);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_TRUE(IsConsistent(setup.Database()));
  EXPECT_EQ(QueryText(setup.Database(), "SELECT version FROM Database"), "14");
}

TEST(HostileFiles, MapsDbLockedByTheRunningGameIsLeftAlone) {
  OneChartGame setup;
  const std::string before = ReadFileBytes(setup.Database());
  sqlite3* game = nullptr;
  ASSERT_EQ(sqlite3_open(setup.Database().c_str(), &game), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(game, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const ProgramRun run = setup.game.Run(kNoWait);
  sqlite3_exec(game, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(game);

  EXPECT_EQ(run.exitStatus, 3) << run.output;
  const std::string log = setup.game.LogText();
  const auto errors = LogLines(log, "Error", setup.Database());
  ASSERT_GE(errors.size(), 1u) << log;
  EXPECT_NE(errors[0].find("locked"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("close the game and run again"), std::string::npos) << errors[0];
  EXPECT_EQ(ReadFileBytes(setup.Database()), before);
  EXPECT_TRUE(ReadScores(setup.Database()).empty());
}

TEST(HostileFiles, ReadOnlyGameFolderChangesNothing) {
  if (!unprivileged::Possible()) GTEST_SKIP() << "running as root without setpriv";
  // With the folder read-only the run cannot make its lock file (nor could SQLite make its
  // journal, even where maps.db itself could be written): it stops before it opens maps.db. In a
  // writable folder a read-only maps.db is found out when it is opened.
  struct Case {
    const char* name;
    bool folderReadOnly, fileReadOnly;
    const char* reason;
  };
  const Case cases[] = {
      {"folder read-only, maps.db writable", true, false, "score-recovery.lock cannot be created"},
      {"folder and maps.db read-only", true, true, "score-recovery.lock cannot be created"},
      {"maps.db read-only", false, true, "cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneChartGame setup;
    const std::string before = ReadFileBytes(setup.Database());
    ASSERT_TRUE(unprivileged::HandOver(setup.game));
    if (c.folderReadOnly)
      fs::permissions(setup.game.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (c.fileReadOnly) fs::permissions(setup.Database(), fs::perms::owner_read);
    const ProgramRun run = unprivileged::Run(setup.game, kNoWait);
    fs::permissions(setup.game.Path(), fs::perms::owner_all);
    fs::permissions(setup.Database(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_NE(run.exitStatus, -1) << "could not run the program without privileges";

    // Without a log file the console carries the lines.
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(setup.game.Path()), std::string::npos) << run.output;
    EXPECT_EQ(LogLines(run.output, "Warning", "").size(), 0u) << run.output;
    EXPECT_EQ(ReadFileBytes(setup.Database()), before);
  }
}

}  // namespace
#endif
