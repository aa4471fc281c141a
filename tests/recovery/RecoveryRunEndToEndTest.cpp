// End-to-end runs of the built executable in temporary game folders.
#include <gtest/gtest.h>

#include "tests/support/GameFolder.h"

namespace {

int CountOccurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(RecoveryRunEndToEnd, ScansTheReplaysTreeBesideTheExecutable) {
  GameFolder game;
  const std::string hashA = "0123456789abcdef0123456789abcdef01234567";
  const std::string hashB = "fedcba9876543210fedcba9876543210fedcba98";
  game.WriteReplay("replays/" + hashA + "/1.urf", {2});
  game.WriteReplay("replays/" + hashA + "/2.urf", {2});
  game.WriteReplay("replays/" + hashB + "/deeper/3.urf", {1});
  game.WriteReplay("replays/" + hashB + "/upper.URF", {1});
  game.WriteReplay("replays/direct.urf", {0});

  const ProgramRun run = game.Run();
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = game.LogText();
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: " + hashA + "\n"), 2) << log;
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: " + hashB + "/deeper\n"), 1) << log;
  // The replay lying directly in the replays folder has the empty hash; URF is not a replay.
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: \n"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 0/4 replays. press enter to exit.\n"), 1) << log;
  // Standard output carries the same lines, without escape codes when it is not a terminal.
  EXPECT_NE(run.output.find("Recovered scores from 0/4 replays. press enter to exit."), std::string::npos);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
}

TEST(RecoveryRunEndToEnd, MissingReplaysFolderGivesOneWarningAndAnEmptySummary) {
  GameFolder game;
  const ProgramRun run = game.Run();
  EXPECT_EQ(run.exitStatus, 0);
  const std::string log = game.LogText();
  EXPECT_EQ(CountOccurrences(log, "[Warning] Can't run ScanFiles, \"" + game.Path() + "/./replays\" is not a folder"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 0/0 replays. press enter to exit."), 1) << log;
}

}  // namespace
