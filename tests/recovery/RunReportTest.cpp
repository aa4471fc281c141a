#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recovery/RunReport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

ReplayResult Result(ReplayOutcome outcome, const std::string& chart, std::int32_t score) {
  ReplayResult result;
  result.replay = "/game/replays/" + chart + "/" + std::to_string(score) + ".urf";
  result.chartHash = chart;
  result.outcome = outcome;
  result.score = score;
  result.scored = true;
  result.title = "Title of " + chart;
  result.artist = "Artist";
  result.difficulty = "EXH";
  return result;
}

// Batches held, committed and rolled back, with results of other outcomes among their scores:
// the counts and the charts' tallies (their order, counts and best scores) are the same whether
// the report holds whole results (a CSV is written) or only what counting them needs.
TEST(RunReport, HeldBatchesCountTheSameWithAndWithoutACsv) {
  TempFolder folder;
  auto summaryOf = [&](bool csv, std::vector<int>& reported) {
    RunReport report;
    std::string problem;
    if (csv) EXPECT_TRUE(report.OpenCsv(folder.File("report.csv"), &problem)) << problem;
    auto note = [&] { reported.push_back(report.Reported()); };
    report.AddUncommitted(Result(ReplayOutcome::Stored, "one", 100));
    report.Add(Result(ReplayOutcome::NoChart, "none", 0));
    report.AddUncommitted(Result(ReplayOutcome::Stored, "two", 300));
    report.AddUncommitted(Result(ReplayOutcome::Stored, "one", 200));
    note();
    EXPECT_EQ(report.HeldCount(), 4);
    EXPECT_EQ(report.EndBatch(true, std::string()), 3);
    report.Add(Result(ReplayOutcome::AlreadyStored, "one", 0));  // nothing held: counted now
    note();
    // A batch rolled back: its scores are not stored, and their chart gets no tally.
    report.AddUncommitted(Result(ReplayOutcome::Stored, "three", 500));
    report.Add(Result(ReplayOutcome::TooLarge, "three", 0));
    report.AddUncommitted(Result(ReplayOutcome::Stored, "three", 50));
    EXPECT_EQ(report.EndBatch(false, "maps.db stopped taking scores"), 2);
    report.AddUncommitted(Result(ReplayOutcome::Stored, "two", 999));
    EXPECT_EQ(report.EndBatch(true, std::string()), 1);
    note();
    EXPECT_EQ(report.HeldCount(), 0);
    LogCapture log;
    report.LogSummary(RunReport::SummaryOptions());
    EXPECT_TRUE(report.FinishCsv());
    std::vector<std::string> lines;
    for (const LogCapture::Line& line : log.Lines()) lines.push_back(line.message);
    return lines;
  };
  std::vector<int> reportedWithCsv;
  std::vector<int> reportedWithout;
  const std::vector<std::string> withCsv = summaryOf(true, reportedWithCsv);
  const std::vector<std::string> without = summaryOf(false, reportedWithout);
  EXPECT_EQ(without, withCsv);
  EXPECT_EQ(reportedWithout, reportedWithCsv);
  EXPECT_EQ(reportedWithout, (std::vector<int>{4, 5, 9}));
  ASSERT_GE(without.size(), 5u);
  EXPECT_EQ(without[0], "Stored: 4");
  EXPECT_EQ(without[1], "  Title of one [EXH]: 2 scores, best 200");
  EXPECT_EQ(without[2], "  Title of two [EXH]: 2 scores, best 999");
  EXPECT_EQ(without[3], "1 replays were already in the database");
  for (const std::string& line : without) EXPECT_EQ(line.find("three"), std::string::npos);
  EXPECT_NE(std::find(without.begin(), without.end(),
                      "Not stored (storing stopped, see the error above): 2"),
            without.end());
}

}  // namespace
