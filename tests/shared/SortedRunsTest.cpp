#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "shared/SortedRuns.h"

namespace {

// Runs of every shape a merge meets: empty ones, one alone, an odd number, a long run beside a
// short one on either side, all of one run smaller than all of the other, equal items across runs.
TEST(SortedRuns, MergesAdjacentSortedRunsIntoOneSortedArray) {
  const std::vector<std::vector<std::size_t>> layouts = {
      {0},
      {1},
      {5},
      {3, 3},
      {0, 4},
      {4, 4},
      {1, 9},
      {8, 9},
      {2, 5, 9},
      {0, 0, 7, 7},
      {3, 6, 9, 12, 15},
      {100, 101, 350, 351, 700},
      {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130},
  };
  std::mt19937 random(7);
  std::vector<std::int64_t> buffer;
  for (const std::vector<std::size_t>& runEnds : layouts) {
    for (const int spread : {3, 1000000}) {  // many equal items, or hardly any
      SCOPED_TRACE(::testing::PrintToString(runEnds) + " spread " + std::to_string(spread));
      std::vector<std::int64_t> items(runEnds.back());
      std::size_t begin = 0;
      for (const std::size_t end : runEnds) {
        for (std::size_t i = begin; i < end; ++i) items[i] = random() % spread;
        std::sort(items.begin() + begin, items.begin() + end);
        begin = end;
      }
      std::vector<std::int64_t> expected = items;
      std::sort(expected.begin(), expected.end());
      MergeSortedRuns(items, runEnds, buffer);
      EXPECT_EQ(items, expected);
    }
  }
  // Every item of one run below every item of the other, either way round.
  for (const bool lowFirst : {true, false}) {
    std::vector<std::int64_t> items;
    for (int i = 0; i < 9; ++i) items.push_back(lowFirst ? i : 100 + i);
    for (int i = 0; i < 3; ++i) items.push_back(lowFirst ? 100 + i : i);
    std::vector<std::int64_t> expected = items;
    std::sort(expected.begin(), expected.end());
    MergeSortedRuns(items, {9, 12}, buffer);
    EXPECT_EQ(items, expected);
  }
}

}  // namespace
