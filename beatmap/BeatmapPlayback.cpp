/*
 * Takes a snapshot of a Beatmap's lists as raw pointers and looks up the timing point for a given
 * time in it. Reset has to succeed before the lookups give anything but null, and has to run again
 * after the Beatmap's lists change, since the copies don't follow.
 */
#include "beatmap/BeatmapPlayback.h"

#include <algorithm>

#include "shared/Logger.h"

namespace {

template <typename T>
void CopyList(const std::vector<std::unique_ptr<T>>& source, std::vector<const T*>& target) {
  target.clear();
  target.reserve(source.size());
  for (const auto& item : source) target.push_back(item.get());
}

void CopyList(const std::vector<ChartObject*>& source, std::vector<const ChartObject*>& target) {
  target.assign(source.begin(), source.end());
}

}  // namespace

bool BeatmapPlayback::Reset(std::int32_t newStartTime) {
  CopyList(beatmap.GetTimingPoints(), timingPoints);
  CopyList(beatmap.GetChartStops(), chartStops);
  CopyList(beatmap.GetObjects(), objects);
  CopyList(beatmap.GetZoomControlPoints(), zoomControlPoints);
  CopyList(beatmap.GetLaneTogglePoints(), laneTogglePoints);
  if (objects.empty() || timingPoints.empty()) {
    ready = false;
    return false;
  }

  Logf("Resetting BeatmapPlayback with StartTime = %d", LogSeverity::Info, newStartTime);
  startTime = newStartTime;
  objectCursors.fill(0);
  timingPointCursor = 0;
  // Equal times still count as sorted, because the comparison is strict; of several points at one
  // time the lookup then returns the last.
  timingPointsSorted =
      std::is_sorted(timingPoints.begin(), timingPoints.end(),
                     [](const TimingPoint* a, const TimingPoint* b) { return a->time < b->time; });

  zoomCursor = zoomControlPoints.empty() ? NoCursor : 0;
  currentZoomPoints.fill(nullptr);
  // Leading points are taken only from the front of the list: the first point with another time
  // ends the search. A second leading point of the same track replaces the first.
  for (const ZoomControlPoint* point : zoomControlPoints) {
    if (point->time != ZoomControlPoint::LeadingTime) break;
    if (point->index < currentZoomPoints.size()) currentZoomPoints[point->index] = point;
  }
  laneToggleCursor = laneTogglePoints.empty() ? NoCursor : 0;
  ready = true;
  return true;
}

const TimingPoint* BeatmapPlayback::GetTimingPointAt(std::int32_t time) const {
  if (!ready) return nullptr;
  auto current = timingPoints.begin() + timingPointCursor;
  if (timingPointsSorted) {
    // Starting one past the cursor keeps later - 1 valid. With times 0, 1000 and 2000, time 1000
    // stops at 2000 and yields 1000, while time -5 stops at 1000 and yields the first point.
    auto later = std::upper_bound(current + 1, timingPoints.end(), time,
                                  [](std::int32_t t, const TimingPoint* p) { return t < p->time; });
    return *(later - 1);
  }
  while (current + 1 != timingPoints.end() && (*(current + 1))->time <= time) ++current;
  return *current;
}

const ZoomControlPoint* BeatmapPlayback::GetZoomCursor() const {
  return ready && zoomCursor != NoCursor ? zoomControlPoints[zoomCursor] : nullptr;
}
