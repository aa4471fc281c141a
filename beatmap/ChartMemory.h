// The memory a chart's model may take, one bound for both formats: a real chart's model takes one
// or two bytes for each byte of its file, while a hostile file of dense lines or of bare objects
// could make one take fifty, and be loaded on every worker thread at once. Loading estimates the
// model's memory from what it holds and refuses a chart whose estimate exceeds the budget of its
// file's size.
#pragma once

#include <cstdint>

#include "beatmap/Beatmap.h"

inline constexpr std::uint64_t ChartMemoryPerFileByte = 5;
inline constexpr std::uint64_t ChartMemoryAnyChart = 16 * 1024 * 1024;

constexpr std::uint64_t ChartMemoryBudget(std::uint64_t fileBytes) {
  return ChartMemoryAnyChart + ChartMemoryPerFileByte * fileBytes;
}

// Per entry: the arena's bytes for an object (ChartObjectArena.h), its slot in the list and its
// slot in the final sort's buffer; a timing point also has its entries in the tempo maps. The
// object's charge is the one it had when each object was a heap allocation of its own (the
// largest object, 80 bytes then, and 16 of the allocator's), so that a chart is refused at the
// same point as before.
inline constexpr std::uint64_t ChartObjectMemoryCost = 112;
static_assert(ChartObjectMemoryCost >= ChartObjectStorageCost + 2 * sizeof(void*));
inline constexpr std::uint64_t TimingPointMemoryCost = 160;
