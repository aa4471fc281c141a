// The row a replay's hit counts give against its chart's maximum hit score.
#include <gtest/gtest.h>

#include "recovery/ReplayScore.h"
#include "shared/FileScan.h"

namespace {

// The score is hitScore / maxHitScore scaled to 10,000,000 and cut to an integer, so 70 of 100
// gives 7,000,000. Nothing caps it here: 130 of 100 gives 13,000,000.
TEST(ReplayScore, RowFromCountsAndMaximum) {
  struct Case {
    const char* name;
    HitCounts counts;  // near, crit, hitScore
    std::uint32_t maxHitScore;
    // Misses come from the counts, not from hitScore: half of what the maximum leaves after two
    // points for each crit and near, and never below 0. For 30 crit and 10 near of 100 that is
    // (100 - 80) / 2 = 10, although hitScore is only 70.
    std::int32_t score, crit, near, miss;
  };
  const Case cases[] = {
      {"every item critical", {0, 50, 100}, 100, 10'000'000, 50, 0, 0},
      {"nears and misses", {10, 30, 70}, 100, 7'000'000, 30, 10, 10},
      {"57 of 100 truncates in double precision", {1, 28, 57}, 100, 5'699'999, 28, 1, 21},
      {"odd remainder halves down", {0, 1, 2}, 5, 4'000'000, 1, 0, 1},
      {"nothing hit", {0, 0, 0}, 40, 0, 0, 0, 20},
      {"more hits than the chart allows: no misses", {5, 60, 130}, 100, 13'000'000, 60, 5, 0},
      {"a chart without scorable items", {0, 0, 0}, 0, 0, 0, 0, 0},
      {"a negative rating lowers the hit score", {0, 2, 3}, 4, 7'500'000, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoreRecord row = MakeScoreRecord(c.counts, c.maxHitScore, "/g/replays/h/1.urf", "h", 0);
    EXPECT_EQ(row.score, c.score);
    EXPECT_EQ(row.crit, c.crit);
    EXPECT_EQ(row.near, c.near);
    EXPECT_EQ(row.miss, c.miss);
  }
}

TEST(ReplayScore, FixedFieldsAndTimestamp) {
  const std::int64_t seconds = 1'600'000'123;
  // Half a second past the whole second: the timestamp keeps whole seconds.
  const std::uint64_t fileTime = UnixSecondsToFileTime(seconds) + 5'000'000;
  const ScoreRecord row = MakeScoreRecord({1, 2, 5}, 10, "/g/replays/abc/x.urf", "abc", fileTime);
  EXPECT_EQ(row.replay, "/g/replays/abc/x.urf");
  EXPECT_EQ(row.chart_hash, "abc");
  EXPECT_EQ(row.timestamp, seconds);
  // The gauge is full although 5 of 10 is only half the maximum hit score, so it doesn't follow
  // from the counts.
  EXPECT_FLOAT_EQ(row.gauge, 1.0f);
  EXPECT_EQ(row.gameflags, 0u);
  EXPECT_TRUE(row.local_score);
}

}  // namespace
