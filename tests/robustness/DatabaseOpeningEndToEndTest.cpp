// End-to-end runs of the built executable on how it opens maps.db beside a game that acts at the
// same moment and beside files the player keeps: the game creating its tables while the run
// waits to create them, the names of the coming seconds' undo copies already taken, and a
// maps.db in WAL mode on read-only media.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "database/DatabaseOpening.h"
#include "shared/platform/Platform.h"
#include "tests/robustness/RestrictedRun.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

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
  const std::string undo = "(it puts back ";
  const std::size_t named = run.output.find(undo);
  ASSERT_NE(named, std::string::npos) << run.output;
  const std::string copy = game.File(
      run.output.substr(named + undo.size(), run.output.find(").", named) - named - undo.size()));
  EXPECT_EQ(kept.count(copy), 0u) << copy;
  EXPECT_NE(copy.find("_2.before-recovery"), std::string::npos) << copy;
  EXPECT_EQ(ReadFileBytes(copy), before);
}

// The folder seen through a read-only bind mount for as long as the object lives; Mounted() is
// false where the system does not allow one (no privileges), or where the view can be written.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::string& folder) {
    mounted = std::system(("mount --bind -o ro " + ShellQuote(folder) + " " +
                           ShellQuote(view.Path()) + " >/dev/null 2>&1")
                              .c_str()) == 0;
    if (mounted && WriteFileBytes(view.File("probe"), "")) {
      std::remove(view.File("probe").c_str());
      Unmount();
    }
  }
  ~ReadOnlyView() { Unmount(); }
  bool Mounted() const { return mounted; }
  std::string File(const std::string& relative) const { return view.File(relative); }

 private:
  void Unmount() {
    if (mounted) std::system(("umount " + ShellQuote(view.Path())).c_str());
    mounted = false;
  }
  TempFolder view;  // destroyed after the unmount, so that it never reaches the game's files
  bool mounted = false;
};

TEST(DatabaseOpeningEndToEnd, AWalDatabaseOnReadOnlyMediaIsReadAsItIsOrRefusedWithTheCause) {
  for (const bool walFileBeside : {false, true}) {
    SCOPED_TRACE(walFileBeside ? "a -wal file beside it" : "no -wal file");
    GameFolder game;
    const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(4));
    IndexCharts(game, {chart});
    game.WriteReplay("replays/" + chart.hash + "/1.urf", {2, 2, 2, 2});
    ASSERT_EQ(game.Run({"--no-wait"}).exitStatus, 0);
    const std::string path = game.File("maps.db");
    std::string walBytes;
    {
      DbFile db(path);
      ASSERT_EQ(db.Text("PRAGMA journal_mode=WAL"), "wal");
      db.Exec("INSERT INTO Folders(path) VALUES('committed into the -wal file')");
      walBytes = ReadFileBytes(path + "-wal");
    }  // the last connection's close empties the -wal file into maps.db and removes it
    ASSERT_FALSE(Platform::IsFile(path + "-wal"));
    if (walFileBeside) {
      ASSERT_TRUE(WriteFileBytes(path + "-wal", walBytes));
    }
    const std::string before = ReadFileBytes(path);

    ReadOnlyView media(game.Path());
    if (!media.Mounted()) GTEST_SKIP() << "a read-only bind mount is not possible here";
    const std::string executable = media.File(fs::path(game.Executable()).filename().string());
    const ProgramRun verify = RunShellCommand("", executable, {"--verify", "--no-wait"});
    const ProgramRun dry = RunShellCommand("", executable, {"--dry-run", "--no-wait"});
    if (walFileBeside) {
      for (const ProgramRun* run : {&verify, &dry}) {
        EXPECT_EQ(run->exitStatus, 3) << run->output;
        EXPECT_NE(
            run->output.find("it is in WAL mode, its folder cannot be written, and the file [" +
                             media.File("maps.db-wal") + "]"),
            std::string::npos)
            << run->output;
        EXPECT_EQ(run->output.find("No such file or directory"), std::string::npos) << run->output;
      }
    } else {
      EXPECT_EQ(verify.exitStatus, 0) << verify.output;
      EXPECT_NE(verify.output.find("Verified 1 stored scores: 1 agree"), std::string::npos)
          << verify.output;
      EXPECT_EQ(dry.exitStatus, 0) << dry.output;
      EXPECT_NE(dry.output.find("1 replays were already in the database"), std::string::npos)
          << dry.output;
    }
    EXPECT_TRUE(ReadFileBytes(path) == before);
  }
}

}  // namespace
#endif
