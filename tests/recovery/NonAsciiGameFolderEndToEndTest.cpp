// An end-to-end run over the names players really have: a chart whose header is Shift-JIS text,
// chart and replay files whose names are not ASCII. On Windows this goes through the wide system
// calls and the code page conversion, on Linux through byte paths and iconv; the result must be
// the same.
#include <gtest/gtest.h>

#include <filesystem>

#include "shared/PathUtil.h"
#include "tests/support/GameFixtures.h"

namespace {

// A chip chart whose title and artist are Shift-JIS: テスト曲 by アーティスト.
std::string ShiftJisChart(int chips) {
  return ChipChartKsh(chips, "\x83\x65\x83\x58\x83\x67\x8b\xc8",
                      "\x83\x41\x81\x5b\x83\x65\x83\x42\x83\x58\x83\x67");
}

TEST(NonAsciiGameFolderEndToEnd, ShiftJisChartAndNonAsciiNamesAreRecovered) {
  GameFolder game;
  // Found under --songs, the chart has no record: the run names it by its own (converted) header.
  const ChartRow chart = AddChartFile(game, "\xe6\x9b\xb2/\xe8\xad\x9c\xe9\x9d\xa2 \xc3\xbc.ksh",
                                      ShiftJisChart(10), "", "");
  const std::string replay = game.WriteReplay(
      "replays/" + chart.hash + "/\xe3\x83\x97\xe3\x83\xac\xe3\x82\xa4 1.urf",  // プレイ 1.urf
      {2, 2, 2, 2, 2, 2, 2, 2, 1, 1});
  game.WriteReplay("replays/" + chart.hash + "/\xc3\xa9t\xc3\xa9/2.urf", {2, 2});  // été/2.urf

  const ProgramRun run = game.Run({"--songs", game.File("songs")});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = game.LogText();
  const std::string converted =
      "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\xe6\x9b\xb2 - "
      "\xe3\x82\xa2\xe3\x83\xbc\xe3\x83\x86\xe3\x82\xa3\xe3\x82\xb9\xe3\x83\x88";
  EXPECT_EQ(CountOccurrences(log, "[Normal] Recovered score 9000000 for " + converted + " : " +
                                      chart.hash + "\n"),
            1)
      << log;
  // The replay in a subfolder names another chart, by its folder: the hash, a separator, été.
  EXPECT_EQ(CountOccurrences(log, "[Warning] No chart found for: " + chart.hash +
                                      PathUtil::Separator + "\xc3\xa9t\xc3\xa9\n"),
            1)
      << log;
  EXPECT_EQ(CountOccurrences(log, "Recovered scores from 1/2 replays. press enter to exit."), 1)
      << log;

  const std::vector<StoredScore> scores = ReadScores(game.File("maps.db"));
  ASSERT_EQ(scores.size(), 1u) << log;
  EXPECT_EQ(scores[0].replay, replay);  // the UTF-8 path, byte for byte
  EXPECT_EQ(scores[0].score, 9000000);  // (16 + 2) / 20
  EXPECT_EQ(scores[0].crit, 8);
  EXPECT_EQ(scores[0].near, 2);
  EXPECT_EQ(scores[0].chartHash, chart.hash);
}

// Typed on a command line, Japanese names with a space reach the run as typed: on Windows the
// arguments are read from the UTF-16 command line (the test spawns the program through it), not
// in the ANSI code page, where they would turn into '?'.
TEST(NonAsciiGameFolderEndToEnd, JapaneseGameSongsAndReportArgumentsAreTakenAsTyped) {
  GameFolder game;
  IndexCharts(game, {});  // an index without the charts: they are found under --songs
  const ChartRow first = AddChartFile(game, "a.ksh", ChipChartKsh(4));
  const ChartRow second = AddChartFile(game, "b.ksh", ChipChartKsh(6));
  game.WriteReplay("replays/" + first.hash + "/1.urf", Ratings(4, 0, 0));
  game.WriteReplay("replays/" + second.hash + "/1.urf", Ratings(5, 1, 0));
  // The game folder becomes "ゲーム フォルダ" beside the executable, its songs "曲" inside it.
  const std::string gameDir = game.File(
      "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0 "
      "\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80");
  const std::string songsDir = gameDir + PathUtil::Separator + "\xe6\x9b\xb2";
  const std::string reportPath = gameDir + PathUtil::Separator + "\xe7\xb5\x90\xe6\x9e\x9c.csv";
  ASSERT_TRUE(MakeFolders(gameDir));
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"maps.db", "maps.db"},
                                 {"replays", "replays"},
                                 {"songs", "\xe6\x9b\xb2"}})
    std::filesystem::rename(FileSystemPath(game.File(from)),
                            FileSystemPath(gameDir + PathUtil::Separator + to));

  const ProgramRun run =
      game.Run({"--game-dir", gameDir, "--songs", songsDir, "--report", reportPath});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(ReadScores(gameDir + PathUtil::Separator + "maps.db").size(), 2u) << run.output;
  const std::string report = ReadFileBytes(reportPath);
  EXPECT_EQ(CountOccurrences(report, ",stored,"), 2) << report;
}

}  // namespace
