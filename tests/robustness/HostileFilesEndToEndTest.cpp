// End-to-end runs of the built executable against damaged or hostile files that fuzzing does not
// reach: absurd replay counts, chart paths that are no chart, odd replays trees, maps.db files
// that are not a usable database, and a game folder that cannot be written. In every case
// maps.db is either byte-identical afterwards or passes SQLite's integrity check, and every
// refusal is one log line that names the file and says why.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "tests/recovery/GameFixtures.h"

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

// Permissions do not stop root. Where the test runs as root, the program is run as the
// unprivileged user "nobody" (setpriv), after HandOver has given that user the game folder.
namespace unprivileged {

bool Possible() { return geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") == 0; }

bool HandOver(const GameFolder& game) {
  return geteuid() != 0 ||
         std::system(("chown -R 65534:65534 " + ShellQuote(game.Path())).c_str()) == 0;
}

ProgramRun Run(const GameFolder& game, const std::vector<std::string>& arguments) {
  if (geteuid() != 0) return game.Run(arguments);
  TempFolder output;
  const std::string outputFile = output.File("output.txt");
  std::string command =
      "cd / && setpriv --reuid=65534 --regid=65534 --clear-groups " + ShellQuote(game.Executable());
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  command += " </dev/null >" + ShellQuote(outputFile) + " 2>&1";
  const int status = std::system(command.c_str());
  ProgramRun run;
  run.exitStatus = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  run.output = ReadFileBytes(outputFile);
  return run;
}

}  // namespace unprivileged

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
      {"100 MiB without a line end",
       [](const GameFolder& game) {
         const std::string path = game.File("songs/endless.ksh");
         WriteFileBytes(path, "title=");
         fs::resize_file(path, 100u << 20);  // sparse: the rest reads as zero bytes
         return path;
       },
       "Could not parse chart: "},
  };
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    const std::string path = c.makePath(game);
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
    const std::string before = ReadFileBytes(setup.Database());

    const ProgramRun run = setup.game.Run(kNoWait);
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    const std::string log = setup.game.LogText();
    const auto errors = LogLines(log, "Error", setup.Database());
    ASSERT_GE(errors.size(), 1u) << log;
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_EQ(ReadFileBytes(setup.Database()), before);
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
  EXPECT_EQ(ReadFileBytes(setup.Database()), before);
  EXPECT_TRUE(ReadScores(setup.Database()).empty());
}

TEST(HostileFiles, ReadOnlyGameFolderChangesNothing) {
  if (!unprivileged::Possible()) GTEST_SKIP() << "running as root without setpriv";
  // With the folder read-only SQLite cannot make its journal even where maps.db itself could be
  // written.
  for (const bool fileReadOnly : {false, true}) {
    SCOPED_TRACE(fileReadOnly ? "maps.db read-only too" : "maps.db writable");
    OneChartGame setup;
    const std::string before = ReadFileBytes(setup.Database());
    ASSERT_TRUE(unprivileged::HandOver(setup.game));
    fs::permissions(setup.game.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (fileReadOnly) fs::permissions(setup.Database(), fs::perms::owner_read);
    const ProgramRun run = unprivileged::Run(setup.game, kNoWait);
    fs::permissions(setup.game.Path(), fs::perms::owner_all);
    fs::permissions(setup.Database(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_NE(run.exitStatus, -1) << "could not run the program without privileges";

    // No log file can be written there: the console carries the lines.
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    const auto errors = LogLines(run.output, "Error", setup.Database());
    ASSERT_GE(errors.size(), 1u) << run.output;
    EXPECT_NE(errors[0].find("cannot be written"), std::string::npos) << errors[0];
    EXPECT_EQ(LogLines(run.output, "Warning", "").size(), 0u) << run.output;
    EXPECT_EQ(ReadFileBytes(setup.Database()), before);
  }
}

}  // namespace
#endif
