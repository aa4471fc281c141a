// End-to-end runs of the built executable on how it opens maps.db beside a game that acts at the
// same moment and beside files the player keeps: the game creating its tables while the run
// waits to create them, and the names of the coming seconds' undo copies already taken.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include "database/DatabaseOpening.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

constexpr char kWaitNotice[] = "maps.db is in use (is the game running?); waiting";

TEST(DatabaseOpeningEndToEnd, TablesTheGameCreatesWhileTheRunWaitsToCreateThemAreKept) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(4), "Game Song");
  game.WriteReplay("replays/" + chart.hash + "/1.urf", {2, 2, 2, 2});
  const std::string path = game.File("maps.db");
  ASSERT_TRUE(WriteFileBytes(path, ""));  // the game has just made the file

  // The game holds the write lock from before the run starts, and gives the file its tables and
  // its chart only once the run has found it new and waits for the lock to create them.
  std::atomic<bool> holding{false};
  std::thread gameStart([&] {
    DbFile db(path);
    db.Exec("BEGIN IMMEDIATE");
    holding = true;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    CreateSchema(db, 14);
    db.Exec("INSERT INTO Folders(rowid, path) VALUES(1, '" + game.File("song") + "')");
    db.Exec(
        "INSERT INTO Charts(folderid, title, artist, path, hash, lwt, custom_offset) VALUES(1, "
        "'Game Song', 'Artist', '" +
        chart.path + "', '" + chart.hash + "', 0, 0)");
    db.Exec("COMMIT");
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const ProgramRun run = game.Run({"--no-wait"});
  gameStart.join();

  const std::string log = game.LogText();
  EXPECT_EQ(run.exitStatus, 0) << log;
  // The run found the file new (the specified line of a new file) and waited for the lock.
  EXPECT_NE(log.find("SELECT version FROM `Database`"), std::string::npos) << log;
  EXPECT_NE(log.find(kWaitNotice), std::string::npos) << log;
  EXPECT_NE(log.find("was given its tables by another program"), std::string::npos) << log;
  EXPECT_EQ(log.find("a new, empty maps.db was created"), std::string::npos) << log;
  EXPECT_EQ(QueryText(path, "SELECT title FROM Charts"), "Game Song");
  EXPECT_EQ(QueryText(path, "SELECT COUNT(*) FROM Folders"), "1");
  EXPECT_EQ(QueryText(path, "SELECT score FROM Scores"), "10000000");
}

TEST(DatabaseOpeningEndToEnd, TheUndoCopyTakesTheNextFreeNameAndLeavesThePlayersFiles) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(4));
  IndexCharts(game, {chart});
  game.WriteReplay("replays/" + chart.hash + "/1.urf", {2, 2, 2, 2});
  const std::string path = game.File("maps.db");
  const std::string before = ReadFileBytes(path);
  std::map<std::string, std::string> kept;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (std::int64_t t = now - 1; t <= now + 5; ++t) {
    const std::string name = UndoPathFor(path, t);
    kept[name] = "the player's own " + name;
    ASSERT_TRUE(WriteFileBytes(name, kept[name]));
  }

  const ProgramRun run = game.Run({"--no-wait"});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  for (const auto& [name, bytes] : kept) EXPECT_EQ(ReadFileBytes(name), bytes) << name;
  const std::string undo = "To undo this run: close the game, then put ";
  const std::size_t named = run.output.find(undo);
  ASSERT_NE(named, std::string::npos) << run.output;
  const std::string copy = run.output.substr(
      named + undo.size(), run.output.find(" in the place of", named) - named - undo.size());
  EXPECT_EQ(kept.count(copy), 0u) << copy;
  EXPECT_NE(copy.find("_2.before-recovery"), std::string::npos) << copy;
  EXPECT_EQ(ReadFileBytes(copy), before);
}

}  // namespace
#endif
