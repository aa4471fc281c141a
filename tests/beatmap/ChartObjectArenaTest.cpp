#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/ChartObjectArena.h"

namespace {

// Makes object number i of a sequence and gives it its mark (its time).
using MakeFunction = std::function<ChartObject*(ChartObjectArena&, std::uint32_t)>;

template <typename T>
ChartObject* Make(ChartObjectArena& arena, std::uint32_t) {
  return arena.Make<T>();
}

// Objects of every size from the first to the last, through many blocks: each one is made
// zeroed, no object overlaps another (every mark survives), and the heap bytes the arena holds
// never exceed its charge per object, whatever the mix. The charge is what keeps the memory
// estimate of a chart an upper bound, so a block too large for the objects so far fails here.
TEST(ChartObjectArena, HoldsNoMoreThanItsChargeAndKeepsEveryObjectApart) {
  struct Case {
    const char* name;
    MakeFunction make;
  };
  const std::vector<Case> cases = {
      {"the largest objects only", Make<LaserObject>},
      {"the smallest objects only", Make<ButtonObject>},
      {"holds only", Make<HoldObject>},
      {"a mix that ends blocks short",
       [](ChartObjectArena& arena, std::uint32_t i) -> ChartObject* {
         if (i % 3 == 0) return arena.Make<ButtonObject>();
         if (i % 3 == 1) return arena.Make<LaserObject>();
         return arena.Make<HoldObject>();
       }},
  };
  constexpr std::uint32_t Count = 50'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartObjectArena arena;
    std::vector<ChartObject*> made;
    for (std::uint32_t i = 0; i < Count; ++i) {
      ChartObject* object = c.make(arena, i);
      ASSERT_EQ(object->time, 0);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(object) % alignof(LaserObject), 0u);
      if (const auto* laser = object->As<LaserObject>()) {
        ASSERT_EQ(laser->next, nullptr);
        ASSERT_EQ(laser->tick, 0);
      }
      object->time = static_cast<std::int32_t>(i + 1);
      made.push_back(object);
      ASSERT_LE(arena.BytesHeld(), ChartObjectStorageCost * arena.ObjectCount()) << i;
    }
    EXPECT_EQ(arena.ObjectCount(), Count);
    EXPECT_GT(arena.BytesHeld(), 0u);
    for (std::uint32_t i = 0; i < Count; ++i) ASSERT_EQ(made[i]->time, i + 1) << i;

    arena.Clear();
    EXPECT_EQ(arena.ObjectCount(), 0u);
    EXPECT_EQ(arena.BytesHeld(), 0u);
    ChartObject* again = c.make(arena, 0);
    EXPECT_EQ(again->time, 0);
  }
}

}  // namespace
