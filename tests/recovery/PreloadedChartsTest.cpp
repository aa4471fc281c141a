// The charts loaded while --verify sorts its rows: only charts that stored scores name, at most
// the number asked for, in the order of their hashes, only while they are wanted, each handed
// over once and only to a lookup of the same path and hash, with the result a load at that moment
// would give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "recovery/PreloadedCharts.h"
#include "shared/PathUtil.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

struct Fixture {
  GameFolder game;
  ChartRow ten, twenty, unplayed, secondOfTen;
  Fixture() {
    ten = AddChartFile(game, "ten.ksh", ChipChartKsh(10, "Ten"), "Ten");
    twenty = AddChartFile(game, "twenty.ksh", ChipChartKsh(20, "Twenty"), "Twenty");
    unplayed = AddChartFile(game, "unplayed.ksh", ChipChartKsh(30, "Unplayed"), "Unplayed");
    // A later record of the same hash, elsewhere: the lookup finds the first one.
    secondOfTen = AddChartFile(game, "copy/ten.ksh", ChipChartKsh(10, "Ten"), "Ten");
    IndexCharts(game, {ten, twenty, unplayed, secondOfTen});
    DbFile db(game.File("maps.db"));
    for (const ChartRow* played : {&ten, &twenty, &ten})
      db.Exec(
          "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,"
          "user_name,user_id,local_score) VALUES(1,1,0,0,1.0,0,'replays/x/1.urf',5,'" +
          played->hash + "','','',1)");
  }
};

std::string Absolute(const ChartRow& chart) { return PathUtil::MakeAbsolute(chart.path); }

bool Always() { return true; }

TEST(PreloadedCharts, LoadsThePlayedChartsOnceEachForTheLookupOfTheSamePathAndHash) {
  Fixture fixture;
  // A few loads ahead of those done, and all at once.
  for (const bool aheadBounded : {true, false}) {
    SCOPED_TRACE(aheadBounded ? "a few ahead" : "all at once");
    WorkerPool workers(2);
    PreloadedCharts preloaded;
    preloaded.Queue(fixture.game.File("maps.db"), workers, 10, Always, aheadBounded);
    EXPECT_EQ(preloaded.Queued(), 2u);  // the unplayed chart and the second record are not loaded
    EXPECT_FALSE(preloaded.Take(Absolute(fixture.unplayed), fixture.unplayed.hash).job);

    for (const auto& [chart, maxHitScore] :
         {std::pair{&fixture.ten, 20u}, std::pair{&fixture.twenty, 40u}}) {
      QueuedChartLoad load = preloaded.Take(Absolute(*chart), chart->hash);
      ASSERT_TRUE(load.job) << chart->path;
      workers.Wait(load.job);
      EXPECT_EQ(load.work->score.outcome, ChartLoadOutcome::Scored) << chart->path;
      EXPECT_EQ(load.work->score.maxHitScore, maxHitScore) << chart->path;
      EXPECT_FALSE(preloaded.Take(Absolute(*chart), chart->hash).job) << "handed over twice";
    }
  }
}

TEST(PreloadedCharts, ALookupOfAnotherPathOrSpellingOfTheHashGetsNothing) {
  Fixture fixture;
  WorkerPool workers(2);
  PreloadedCharts preloaded;
  preloaded.Queue(fixture.game.File("maps.db"), workers, 10, Always);
  std::string upper = fixture.twenty.hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_FALSE(preloaded.Take(Absolute(fixture.twenty), upper).job);
  EXPECT_TRUE(preloaded.Take(Absolute(fixture.twenty), fixture.twenty.hash).job);
  EXPECT_FALSE(preloaded.Take(Absolute(fixture.secondOfTen), fixture.ten.hash).job);
  EXPECT_FALSE(preloaded.Take(Absolute(fixture.ten), fixture.ten.hash).job)
      << "a load asked for by another path is not kept for later";
}

TEST(PreloadedCharts, QueuesAtMostTheNumberAskedForFirstHashesFirst) {
  Fixture fixture;
  WorkerPool workers(0);  // the jobs run when waited for
  const ChartRow& first = fixture.ten.hash < fixture.twenty.hash ? fixture.ten : fixture.twenty;
  PreloadedCharts preloaded;
  preloaded.Queue(fixture.game.File("maps.db"), workers, 1, Always);
  EXPECT_EQ(preloaded.Queued(), 1u);
  QueuedChartLoad load = preloaded.Take(Absolute(first), first.hash);
  ASSERT_TRUE(load.job);
  workers.Wait(load.job);
  EXPECT_EQ(load.work->score.outcome, ChartLoadOutcome::Scored);

  PreloadedCharts none;
  none.Queue(fixture.game.File("maps.db"), workers, 0, Always);
  none.Queue(fixture.game.File("no such folder/maps.db"), workers, 10, Always);
  none.Queue(fixture.game.File("maps.db"), workers, 10, [] { return false; });  // sorted already
  EXPECT_EQ(none.Queued(), 0u);
}

}  // namespace
