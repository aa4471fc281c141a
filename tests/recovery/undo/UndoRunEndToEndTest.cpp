// End-to-end runs of --undo: the copy a run left goes back only over the maps.db that run left,
// the replaced file is kept, a dry run only says what would happen, and every refusal leaves
// maps.db as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "database/ChartHash.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

// Files of the game folder whose names end with end.
std::vector<std::string> FilesEndingWith(const GameFolder& game, const std::string& end) {
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(FileSystemPath(game.Path()))) {
    const std::string name = item.path().filename().string();
    if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
      files.push_back(game.File(name));
  }
  return files;
}

// A game folder with one indexed chart; AddReplays writes count more replays of it.
struct UndoGame {
  GameFolder game;
  ChartRow chart;
  int replays = 0;
  explicit UndoGame(bool version13 = false) {
    chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(10));
    if (version13) {
      WriteVersion13Database(game, {chart});
    } else {
      IndexCharts(game, {chart});
    }
  }
  void AddReplays(int count) {
    for (int i = 0; i < count; ++i, ++replays)
      game.WriteReplay("replays/" + chart.hash + "/" + std::to_string(replays) + ".urf",
                       Ratings(10 - replays % 5, replays % 5, 0));
  }
  std::string Database() const { return ReadFileBytes(game.File("maps.db")); }
  ProgramRun Store() const { return game.Run({"--no-wait"}, ""); }
  ProgramRun Undo(bool dryRun = false) const {
    return dryRun ? game.Run({"--undo", "--dry-run", "--no-wait"}, "")
                  : game.Run({"--undo", "--no-wait"}, "");
  }
};

TEST(UndoRunEndToEnd, EachUndoPutsBackTheFileAsItWasBeforeTheLastRunAndKeepsTheOneItReplaces) {
  UndoGame undo;
  undo.AddReplays(2);
  const std::string original = undo.Database();
  ASSERT_EQ(undo.Store().exitStatus, 0);
  const std::string afterFirst = undo.Database();
  undo.AddReplays(1);
  ASSERT_EQ(undo.Store().exitStatus, 0);
  const std::string afterSecond = undo.Database();
  ASSERT_EQ(ReadScores(undo.game.File("maps.db")).size(), 3u);

  const ProgramRun dry = undo.Undo(true);
  EXPECT_EQ(dry.exitStatus, 0) << dry.output;
  EXPECT_NE(dry.output.find("Dry run: --undo would put back maps.db_"), std::string::npos)
      << dry.output;
  EXPECT_EQ(undo.Database(), afterSecond);
  EXPECT_TRUE(FilesEndingWith(undo.game, ".undone").empty());

  const ProgramRun first = undo.Undo();
  ASSERT_EQ(first.exitStatus, 0) << first.output;
  EXPECT_EQ(undo.Database(), afterFirst);
  const std::vector<std::string> kept = FilesEndingWith(undo.game, ".undone");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFileBytes(kept[0]), afterSecond);
  EXPECT_NE(first.output.find("the maps.db it replaced is kept as " + kept[0]), std::string::npos)
      << first.output;

  // The file put back is as the first run left it: that run's copy goes back next.
  const ProgramRun second = undo.Undo();
  ASSERT_EQ(second.exitStatus, 0) << second.output;
  EXPECT_EQ(undo.Database(), original);
  EXPECT_EQ(FilesEndingWith(undo.game, ".undone").size(), 2u);

  const ProgramRun third = undo.Undo();
  EXPECT_EQ(third.exitStatus, 3);
  EXPECT_NE(third.output.find("There is nothing more to undo"), std::string::npos) << third.output;
  EXPECT_EQ(undo.Database(), original);
}

TEST(UndoRunEndToEnd, ACopyWhoseRecordHoldsTheWholeFilesSha1GoesBack) {
  // Records of earlier versions hold the SHA-1 of the whole file, not of its pieces.
  UndoGame undo;
  undo.AddReplays(2);
  const std::string original = undo.Database();
  ASSERT_EQ(undo.Store().exitStatus, 0);
  const std::vector<std::string> records = FilesEndingWith(undo.game, ".record");
  ASSERT_EQ(records.size(), 1u);
  std::string text = ReadFileBytes(records[0]);
  const std::size_t line = text.find("pieces-sha1 ");
  ASSERT_NE(line, std::string::npos) << text;
  const std::string left = undo.Database();
  text = text.substr(0, line) + "sha1 " + HashBytes(left.data(), left.size()) + "\n";
  fs::remove(FileSystemPath(records[0]));
  ASSERT_TRUE(WriteFileBytes(records[0], text));

  const ProgramRun back = undo.Undo();
  ASSERT_EQ(back.exitStatus, 0) << back.output;
  EXPECT_EQ(undo.Database(), original);
}

TEST(UndoRunEndToEnd, AfterAnUpgradeTheFileOfTheOlderGameGoesBack) {
  UndoGame undo(true);
  undo.AddReplays(2);
  const std::string original = undo.Database();
  const ProgramRun run = undo.Store();
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(FilesEndingWith(undo.game, ".bak").size(), 1u);
  EXPECT_TRUE(FilesEndingWith(undo.game, ".before-recovery").empty());

  const ProgramRun back = undo.Undo();
  ASSERT_EQ(back.exitStatus, 0) << back.output;
  EXPECT_EQ(undo.Database(), original);
}

TEST(UndoRunEndToEnd, ARefusalSaysWhyAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const UndoGame&)> change;  // after the storing run
    bool hold;  // the game holds maps.db's write lock during the undo
    const char* why;
  };
  const Case cases[] = {
      {"the game holds maps.db", [](const UndoGame&) {}, true, "another program holds"},
      {"the game wrote to maps.db since",
       [](const UndoGame& undo) {
         DbFile game(undo.game.File("maps.db"));
         game.Exec("UPDATE Scores SET score = score - 1 WHERE rowid = 1");
       },
       false, "has changed since the run"},
      {"the copy has no record",
       [](const UndoGame& undo) {
         for (const std::string& record : FilesEndingWith(undo.game, ".record"))
           fs::remove(FileSystemPath(record));
       },
       false, "To undo by hand: close the game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UndoGame undo;
    undo.AddReplays(2);
    ASSERT_EQ(undo.Store().exitStatus, 0);
    c.change(undo);
    const std::string before = undo.Database();
    // Opened after the file was read: on POSIX closing any descriptor of the file drops this
    // process's locks on it.
    std::unique_ptr<DbFile> game;
    if (c.hold) {
      game = std::make_unique<DbFile>(undo.game.File("maps.db"));
      game->Exec("BEGIN IMMEDIATE");
    }
    for (bool dryRun : {true, false}) {
      const ProgramRun run = undo.Undo(dryRun);
      EXPECT_EQ(run.exitStatus, 3) << run.output;
      EXPECT_NE(run.output.find(c.why), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("Nothing was undone; maps.db was left as it is."),
                std::string::npos);
    }
    game.reset();
    EXPECT_EQ(undo.Database(), before);
    EXPECT_TRUE(FilesEndingWith(undo.game, ".undone").empty());
  }
}

}  // namespace
