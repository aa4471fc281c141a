#include <gtest/gtest.h>

#include <string>

#include "recovery/ChartScorer.h"
#include "tests/support/GameFixtures.h"
#include "tests/support/TempFolder.h"

namespace {

// Charts scored one after another on one thread: smaller than the buffer the thread keeps, larger
// (it grows), smaller again (it is reused), larger than it ever keeps (a buffer of its own), and an
// empty file. Each is hashed and scored from its own bytes, never from what an earlier chart left.
TEST(ChartScorer, EachChartIsScoredFromItsOwnBytesWhateverCameBefore) {
  TempFolder folder;
  const int chipCounts[] = {10, 30'000, 5'000, 50'000, 3};
  for (int chips : chipCounts) {
    SCOPED_TRACE(chips);
    const std::string bytes = ChipChartKsh(chips);
    const std::string path = folder.File("chart" + std::to_string(chips) + ".ksh");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    const std::string hash = Sha1Hex(bytes);
    const ChartScore score = ScoreChartFile(path, &hash);
    EXPECT_EQ(score.outcome, ChartLoadOutcome::Scored);
    EXPECT_EQ(score.maxHitScore, 2u * static_cast<unsigned>(chips));
    EXPECT_EQ(score.hash, hash);
  }
  const std::string empty = folder.File("empty.ksh");
  ASSERT_TRUE(WriteFileBytes(empty, std::string()));
  const ChartScore none = ScoreChartFile(empty);
  EXPECT_EQ(none.outcome, ChartLoadOutcome::ParseFailed);
  EXPECT_EQ(none.hash, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
