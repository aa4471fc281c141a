#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "beatmap/StableSortNearlySorted.h"

namespace {

// A key and the place the item had in the list: equal keys must keep their places' order.
struct Item {
  int key;
  int place;
  bool operator==(const Item&) const = default;
};

bool KeyLess(const Item& a, const Item& b) { return a.key < b.key; }

std::vector<Item> FromKeys(const std::vector<int>& keys) {
  std::vector<Item> items;
  for (int key : keys) items.push_back({key, static_cast<int>(items.size())});
  return items;
}

// Lanes of keys in order, interleaved: each lane's item is appended some steps after its key, as
// a chart's objects are appended when they end.
std::vector<int> InterleavedLanes(int lanes, int perLane, int delay) {
  std::vector<std::pair<int, int>> appended;  // (when appended, key)
  for (int lane = 0; lane < lanes; ++lane) {
    for (int i = 0; i < perLane; ++i) {
      const int key = i * lanes + lane / 2;  // pairs of lanes share keys
      appended.push_back({key + (lane * 7 + i) % (delay + 1), key});
    }
  }
  std::stable_sort(appended.begin(), appended.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> keys;
  for (const auto& entry : appended) keys.push_back(entry.second);
  return keys;
}

std::vector<int> Shuffled(int count, int distinct) {
  std::mt19937 random(7);
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(static_cast<int>(random() % distinct));
  return keys;
}

}  // namespace

TEST(StableSortNearlySortedTest, GivesTheOrderOfStdStableSort) {
  struct Case {
    std::string name;
    std::vector<int> keys;
  };
  std::vector<int> farBack(300);
  for (int i = 0; i < 300; ++i) farBack[i] = i + 1;
  farBack.push_back(0);
  std::vector<int> reversed;
  for (int i = 200; i > 0; --i) reversed.push_back(i / 3);
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one", {5}},
      {"sorted with equals", {1, 1, 2, 3, 3, 3, 9}},
      {"one out of place", {1, 2, 6, 3, 4, 5, 7}},
      {"one from the end to the front", farBack},
      {"equal keys moved past", {2, 3, 3, 1, 3, 1, 2, 2, 1}},
      {"reversed", reversed},
      {"eight lanes, short delays", InterleavedLanes(8, 60, 3)},
      {"eight lanes, long delays", InterleavedLanes(8, 60, 40)},
      {"shuffled with many equals", Shuffled(500, 20)},
  };
  // 16 moves an item, as the charts use; 1, so that the budget runs out midway; 0, before any.
  for (const std::size_t movesPerItem : {std::size_t{16}, std::size_t{1}, std::size_t{0}}) {
    for (const Case& c : cases) {
      std::vector<Item> expected = FromKeys(c.keys);
      std::stable_sort(expected.begin(), expected.end(), KeyLess);
      std::vector<Item> sorted = FromKeys(c.keys);
      StableSortNearlySorted(sorted, KeyLess, movesPerItem);
      EXPECT_EQ(sorted, expected) << c.name << ", " << movesPerItem << " moves an item";
    }
  }
}
