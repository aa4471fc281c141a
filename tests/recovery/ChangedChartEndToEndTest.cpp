// End-to-end runs on charts whose file is no longer the chart the replays name: rewritten since
// the game indexed it, or moved with the songs folder. Such replays are scored only against the
// version played (found by hash under --songs), never against the file that is there now.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

// Two indexed charts: "a", played three times, and "b", played once, which no case touches.
struct TwoChartGame {
  GameFolder game;
  TempFolder reports;
  const std::string played = ChipChartKsh(10, "Song", "Artist");
  ChartRow a, b;
  std::vector<std::string> replaysOfA;

  explicit TwoChartGame(bool relativePath) {
    a = AddChartFile(game, "a/chart.ksh", played);
    b = AddChartFile(game, "b/chart.ksh", ChipChartKsh(4, "Other", "Artist"));
    if (relativePath) a.path = "songs/a/chart.ksh";
    IndexCharts(game, {a, b});
    a.path = game.File("songs/a/chart.ksh");
    replaysOfA = {game.WriteReplay("replays/" + a.hash + "/1.urf", Ratings(10, 0, 0)),
                  game.WriteReplay("replays/" + a.hash + "/2.urf", Ratings(6, 3, 1)),
                  game.WriteReplay("replays/" + a.hash + "/3.urf", Ratings(8, 0, 2))};
    game.WriteReplay("replays/" + b.hash + "/1.urf", Ratings(4, 0, 0));
  }
  std::string ReportPath() const { return reports.File("report.csv"); }
};

TEST(ChangedChartEndToEnd, AChartIsScoredOnlyAgainstTheVersionItsReplaysName) {
  const std::string rewritten = ChipChartKsh(20, "Song", "Artist");  // twice the notes
  struct Case {
    const char* what;
    std::function<void(TwoChartGame&)> edit;
    std::vector<std::string> arguments;  // "@x": the game folder's file x
    bool relativePath = false;           // "a" is indexed by a path relative to the game folder
    bool aStored = false;  // else a's replays are chart-changed, with one Warning for the chart
    const char* warningEnd = "";  // how that Warning ends
  };
  auto rewrite = [rewritten](TwoChartGame& g) { WriteFileBytes(g.a.path, rewritten); };
  auto keepPlayedAndRewrite = [rewritten](TwoChartGame& g) {
    WriteFileBytes(g.game.File("kept/pack/chart.ksh"), g.played);
    WriteFileBytes(g.a.path, rewritten);
  };
  const std::string advice =
      "Start the game once so that it indexes it again, or give --songs with the folder that "
      "holds the version you played";
  const Case cases[] = {
      {"a chart rewritten after indexing", rewrite, {}, false, false, "played.\n"},
      {"the same on four workers", rewrite, {"--jobs", "4"}, false, false, "played.\n"},
      {"the same, indexed by a relative path", rewrite, {}, true, false, "played.\n"},
      {"a chart rewritten with text that is no chart",
       [](TwoChartGame& g) { WriteFileBytes(g.a.path, "not a chart\r\n"); },
       {},
       false,
       false,
       "played.\n"},
      {"a chart indexed by a relative path, as it was", [](TwoChartGame&) {}, {}, true, true},
      {"a chart rewritten, the version played under --songs",
       keepPlayedAndRewrite,
       {"--songs", "@kept"},
       false,
       true},
      {"a chart rewritten, --songs without the version played",
       rewrite,
       {"--songs", "@songs"},
       false,
       false,
       "does not hold it).\n"},
      {"a songs folder moved, --songs naming where it is now",
       [](TwoChartGame& g) { fs::rename(g.game.File("songs"), g.game.File("moved")); },
       {"--songs", "@moved"},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoChartGame g(c.relativePath);
    c.edit(g);
    std::vector<std::string> arguments = {"--no-wait", "--report", g.ReportPath()};
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument[0] == '@' ? g.game.File(argument.substr(1)) : argument);

    const ProgramRun run = g.game.Run(arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string log = g.game.LogText();
    std::map<std::string, std::int64_t> scoreOf;
    for (const StoredScore& score : ReadScores(g.game.File("maps.db")))
      scoreOf[score.replay] = score.score;
    const std::string csv = ReadFileBytes(g.ReportPath());
    const std::string changedWarning =
        "[Warning] Chart file " + g.a.path + " changed since the game indexed it: ";
    if (c.aStored) {
      ASSERT_EQ(scoreOf.size(), 4u) << log;
      // Scored against the ten notes played, not the twenty there now (which would halve it).
      EXPECT_EQ(scoreOf[g.replaysOfA[0]], 10000000);
      EXPECT_EQ(scoreOf[g.replaysOfA[1]], 7500000);
      EXPECT_EQ(CountOccurrences(log, "Recovered score 10000000 for Song - Artist : " + g.a.hash),
                1)
          << log;
      EXPECT_EQ(CountOccurrences(csv, ",stored,"), 4) << csv;
      // A file replaced by the version under --songs is no problem of the player's.
      EXPECT_EQ(CountOccurrences(log, "[Warning] "), 0) << log;
    } else {
      ASSERT_EQ(scoreOf.size(), 1u) << log;
      EXPECT_EQ(scoreOf.count(g.replaysOfA[0]), 0u);
      EXPECT_EQ(CountOccurrences(csv, "," + g.a.hash + ",chart-changed,,,,,"), 3) << csv;
      EXPECT_EQ(CountOccurrences(log, "[Warning] "), 1) << log;
      const std::size_t warning = log.find(changedWarning);
      ASSERT_NE(warning, std::string::npos) << log;
      const std::string line = log.substr(warning, log.find('\n', warning) + 1 - warning);
      EXPECT_NE(line.find(advice), std::string::npos) << line;
      EXPECT_EQ(line.size() - line.rfind(c.warningEnd), std::string(c.warningEnd).size()) << line;
      EXPECT_EQ(CountOccurrences(log, "[Normal] Chart file changed since the game indexed it: 3\n"),
                1)
          << log;
    }
    EXPECT_EQ(CountOccurrences(log, c.aStored ? "Recovered scores from 4/4 replays."
                                              : "Recovered scores from 1/4 replays."),
              1)
        << log;
  }
}

}  // namespace
