// End-to-end runs on a maps.db whose damage shows only after it opened (a zeroed page of Scores
// or of Charts): every kind of run says that maps.db is damaged and how to restore the newest
// backup beside it, leaves the file byte-identical and exits with 3; the last line of a run
// counts the replays found rather than suggesting an empty folder.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

// Overwrites the first page of the table (its root, the only page of a small table) with zeros.
void ZeroRootPage(const std::string& database, const std::string& table) {
  const long pageSize = std::stol(QueryText(database, "PRAGMA page_size"));
  const long rootPage = std::stol(
      QueryText(database, "SELECT rootpage FROM sqlite_master WHERE name='" + table + "'"));
  std::fstream file(FileSystemPath(database), std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((rootPage - 1) * pageSize);
  const std::string zeros(static_cast<std::size_t>(pageSize), '\0');
  file.write(zeros.data(), pageSize);
}

std::string LastLines(const std::string& log, int count) {
  std::size_t start = log.size();
  for (int i = 0; i <= count && start != std::string::npos && start > 0; ++i)
    start = log.rfind('\n', start - 1);
  return start == std::string::npos ? log : log.substr(start + 1);
}

TEST(DamagedDatabaseEndToEnd, DamageFoundAfterTheOpenGetsTheSameWordsAndTheRemedy) {
  struct Mode {
    const char* what;
    std::vector<std::string> arguments;
    const char* lastLine;  // the start of the last line
  };
  const Mode modes[] = {
      {"a run", {"--no-wait"}, "Recovered scores from 0/2 replays."},
      {"a dry run", {"--no-wait", "--dry-run"}, "Dry run: would recover scores from 0/2 replays"},
      {"a verify run", {"--no-wait", "--verify"}, "Verified "},
  };
  for (const char* table : {"Scores", "Charts"}) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(table) + " in " + mode.what);
      GameFolder game;
      const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(8));
      IndexCharts(game, {chart});
      game.WriteReplay("replays/" + chart.hash + "/1.urf", Ratings(8, 0, 0));
      // The first run stores its score and keeps the copy that undoes it: the newest backup.
      ASSERT_EQ(game.Run({"--no-wait"}).exitStatus, 0);
      std::string newest;
      for (const std::string& name : EntriesOf(game.Path()))
        if (name.ends_with(".before-recovery")) newest = game.File(name);
      ASSERT_FALSE(newest.empty());
      WriteFileBytes(game.File("maps.db_2001-01-01_00-00-00.bak"), "an older backup");
      game.WriteReplay("replays/" + chart.hash + "/2.urf", Ratings(6, 2, 0));
      ZeroRootPage(game.File("maps.db"), table);
      const std::string before = ReadFileBytes(game.File("maps.db"));

      const ProgramRun run = game.Run(mode.arguments);
      EXPECT_EQ(run.exitStatus, 3) << run.output;
      EXPECT_EQ(ReadFileBytes(game.File("maps.db")), before);
      const std::string log = game.LogText();
      EXPECT_EQ(CountOccurrences(log, "[Error] maps.db is damaged: " + game.File("maps.db") +
                                          " cannot be read ("),
                1)
          << log;
      EXPECT_NE(log.find("put " + newest + " (the newest backup beside it) in its place"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("could not be read."), std::string::npos) << log;
      EXPECT_EQ(log.find("0/0 replays"), std::string::npos) << log;
      const std::string ending = LastLines(log, 2);
      if (std::string(mode.what) != "a verify run") {
        // The line before the last says why nothing was recovered.
        EXPECT_NE(ending.find("maps.db is damaged (see the error above)"), std::string::npos)
            << ending;
      }
      EXPECT_NE(ending.find(std::string("[Normal] ") + mode.lastLine), std::string::npos) << ending;
    }
  }
}

}  // namespace
