// BeatmapPlayback: a cursor that walks a loaded Beatmap in time and answers which timing point is
// in effect at a given time. It never changes the Beatmap, which must outlive it; it keeps its
// own lists of pointers to the Beatmap's records. One playback belongs to one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "beatmap/Beatmap.h"

class BeatmapPlayback {
 public:
  explicit BeatmapPlayback(const Beatmap& beatmap) : beatmap(beatmap) {}

  // Starts over at startTime from the Beatmap's current lists. False, silently, when the chart
  // has no objects or no timing points; the playback is then not ready. True logs one Info line.
  bool Reset(std::int32_t startTime);
  bool IsReady() const { return ready; }

  // The last timing point whose time is not greater than time, or the first one when time lies
  // before all of them. Null when the playback is not ready.
  const TimingPoint* GetTimingPointAt(std::int32_t time) const;

  const Beatmap& GetBeatmap() const { return beatmap; }
  std::int32_t GetStartTime() const { return startTime; }
  // The initial zoom point of a track (index 0 to 4) taken by Reset, or null.
  const ZoomControlPoint* GetCurrentZoomPoint(std::size_t index) const {
    return index < currentZoomPoints.size() ? currentZoomPoints[index] : nullptr;
  }
  // The zoom point the cursor stands on, or null when the chart has none.
  const ZoomControlPoint* GetZoomCursor() const;

 private:
  static constexpr std::size_t NoCursor = static_cast<std::size_t>(-1);
  static constexpr std::size_t ZoomTrackCount = 5;

  const Beatmap& beatmap;
  std::vector<const TimingPoint*> timingPoints;
  std::vector<const ChartStop*> chartStops;
  std::vector<const ChartObject*> objects;
  std::vector<const ZoomControlPoint*> zoomControlPoints;
  std::vector<const LaneTogglePoint*> laneTogglePoints;
  std::int32_t startTime = 0;
  bool ready = false;
  // Timing points in ascending time allow a binary search; otherwise the answer is the linear
  // walk from the cursor, which stops at the first later point.
  bool timingPointsSorted = false;

  std::size_t timingPointCursor = NoCursor;
  std::array<std::size_t, 3> objectCursors{NoCursor, NoCursor, NoCursor};
  std::size_t laneToggleCursor = NoCursor;
  std::size_t zoomCursor = NoCursor;
  std::array<const ZoomControlPoint*, ZoomTrackCount> currentZoomPoints{};
};
