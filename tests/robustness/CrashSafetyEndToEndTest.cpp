// Crash safety of a real run: the built executable is killed with SIGKILL at random moments of a
// run over a few thousand replays. After every kill maps.db must pass SQLite's integrity check and
// hold no replay twice; after one complete run it holds exactly one row per replay.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "tests/support/GameFixtures.h"

extern char** environ;

namespace {

constexpr int kCharts = 16;
constexpr int kReplaysPerChart = 250;
constexpr int kKills = 6;

// Starts the program with its output and input on /dev/null; -1 when it could not start.
pid_t StartRun(const GameFolder& game) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  const std::string executable = game.Executable();
  std::string noWait = "--no-wait", quiet = "--quiet";
  char* arguments[] = {const_cast<char*>(executable.c_str()), noWait.data(), quiet.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, executable.c_str(), &files, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&files);
  return failed == 0 ? pid : -1;
}

// Opens the file read-write, as the game and this program do, so that the journal of a killed
// run is played back first, as it would be; then runs one query and returns its first value.
std::string QueryAfterCrash(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string result = "(could not open)";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    result = "(" + std::string(sqlite3_errmsg(db)) + ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW && sqlite3_column_text(query, 0)) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    } else {
      result = "(" + std::string(sqlite3_errmsg(db)) + ")";
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return result;
}

TEST(CrashSafety, KilledRunsLeaveAConsistentDatabaseAndTheNextRunCompletesIt) {
  GameFolder game;
  std::vector<ChartRow> charts;
  std::set<std::string> expected;
  for (int chart = 0; chart < kCharts; ++chart) {
    charts.push_back(AddChartFile(game, "song" + std::to_string(chart) + "/chart.ksh",
                                  ChipChartKsh(8 + chart, "Song " + std::to_string(chart))));
    for (int replay = 0; replay < kReplaysPerChart; ++replay) {
      const std::string relative =
          "replays/" + charts.back().hash + "/" + std::to_string(replay) + ".urf";
      const std::string path =
          game.WriteReplay(relative, {2, 1, static_cast<std::int8_t>(replay % 3)});
      // Distinct plays: replays of one chart with the same result in the same second are one.
      SetLastWriteTime(path, 1600000000 + chart * kReplaysPerChart + replay);
      expected.insert(path);
    }
  }
  IndexCharts(game, charts);
  const std::string database = game.File("maps.db");

  // A dry run reads and scores every replay without storing: about as long as a real run, so
  // the kills can be spread over the opening, the scan and the stores whatever the machine.
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun dryRun = game.Run({"--no-wait", "--quiet", "--dry-run"});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.output;
  const auto runMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMs(0, static_cast<int>(runMs) + 10);
  std::string history;  // for the failure messages: when each run died, and what it had stored
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t pid = StartRun(game);
    ASSERT_GT(pid, 0);
    const int delay = delayMs(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    history += "killed after " + std::to_string(delay) + " ms with " +
               QueryAfterCrash(database, "SELECT COUNT(*) FROM Scores") + " rows; ";

    EXPECT_EQ(QueryAfterCrash(database, "PRAGMA integrity_check"), "ok") << history;
    EXPECT_EQ(QueryAfterCrash(database, "SELECT COUNT(*) - COUNT(DISTINCT replay) FROM Scores"),
              "0")
        << history;
  }

  const ProgramRun run = game.Run({"--no-wait", "--quiet"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(QueryText(database, "PRAGMA integrity_check"), "ok");
  std::multiset<std::string> stored;
  for (const StoredScore& score : ReadScores(database)) stored.insert(score.replay);
  EXPECT_EQ(stored.size(), expected.size()) << history;
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected.begin(), expected.end()))
      << "the rows are not exactly one per replay";
}

}  // namespace
#endif
