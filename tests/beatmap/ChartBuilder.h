// Builds chart objects directly into a Beatmap, for tests that need a chart without a loader.
// Every function returns the record it appended; the Beatmap owns it.
#pragma once

#include <cstdint>
#include <memory>

#include "beatmap/Beatmap.h"

inline TimingPoint* AddTimingPoint(Beatmap& beatmap, std::int32_t time, double beatDuration,
                                   std::int8_t tickrateOffset = 0) {
  auto point = std::make_unique<TimingPoint>();
  point->time = time;
  point->beatDuration = beatDuration;
  point->numerator = 4;
  point->tickrateOffset = tickrateOffset;
  beatmap.timingPoints.push_back(std::move(point));
  return beatmap.timingPoints.back().get();
}

template <typename T>
T* AddObject(Beatmap& beatmap, std::int32_t time) {
  T& object = beatmap.AddObject<T>();
  object.time = time;
  return &object;
}

inline ButtonObject* AddButton(Beatmap& beatmap, std::int32_t time, std::uint8_t lane) {
  auto* button = AddObject<ButtonObject>(beatmap, time);
  button->index = lane;
  return button;
}

inline HoldObject* AddHold(Beatmap& beatmap, std::int32_t time, std::int32_t duration,
                           std::uint8_t lane, HoldObject* prev = nullptr) {
  auto* hold = AddObject<HoldObject>(beatmap, time);
  hold->index = lane;
  hold->duration = duration;
  if (prev) {
    prev->next = hold;
    hold->prev = prev;
  }
  return hold;
}

// A segment of laser `index`; with prev, the two are linked as one chain.
inline LaserObject* AddLaser(Beatmap& beatmap, std::int32_t time, std::int32_t duration,
                             std::uint8_t index, std::uint8_t flags = 0,
                             LaserObject* prev = nullptr) {
  auto* laser = AddObject<LaserObject>(beatmap, time);
  laser->duration = duration;
  laser->index = index;
  laser->flags = flags;
  laser->points = {0.0f, flags & LaserObject::Instant ? 1.0f : 0.0f};
  if (prev) {
    prev->next = laser;
    laser->prev = prev;
  }
  return laser;
}
