#include "beatmap/ScoreCalculator.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "shared/FormatString.h"

namespace {

// A set of laser segments: an open-addressing table of pointers (null marks a free slot) that
// doubles when half full, so that the segments of a chart cost a few allocations in all instead
// of one each.
class SegmentSet {
 public:
  bool Contains(const LaserObject* segment) const {
    if (slots.empty()) return false;
    for (std::size_t at = SlotOf(segment);; at = (at + 1) & (slots.size() - 1)) {
      if (slots[at] == segment) return true;
      if (!slots[at]) return false;
    }
  }
  // True when the segment was not in the set before.
  bool Insert(const LaserObject* segment) {
    if ((count + 1) * 2 > slots.size()) Grow();
    for (std::size_t at = SlotOf(segment);; at = (at + 1) & (slots.size() - 1)) {
      if (slots[at] == segment) return false;
      if (!slots[at]) {
        slots[at] = segment;
        ++count;
        return true;
      }
    }
  }

 private:
  std::size_t SlotOf(const LaserObject* segment) const {
    // Fibonacci hashing of the address: its top bits, spread by the multiplication.
    const std::uint64_t spread =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(segment)) *
        0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(spread >> (64 - bits));
  }
  void Grow() {
    std::vector<const LaserObject*> old(slots.size() < 64 ? 64 : slots.size() * 2, nullptr);
    old.swap(slots);
    bits = 0;
    while ((std::size_t{1} << bits) < slots.size()) ++bits;
    count = 0;
    for (const LaserObject* segment : old) {
      if (segment) Insert(segment);
    }
  }

  std::vector<const LaserObject*> slots;
  std::size_t count = 0;
  int bits = 0;
};

// Counts the ticks of a flawless play over the objects in list order. Every loop is bounded by
// the tick budget or by the number of objects, so no damaged chart can keep it busy.
class TickCounter {
 public:
  explicit TickCounter(const BeatmapPlayback& playback)
      : playback(playback), objectCount(playback.GetBeatmap().GetObjects().size()) {}

  // False with reason set when the chart cannot be scored.
  bool CountAll() {
    for (const auto& object : playback.GetBeatmap().GetObjects()) {
      bool counted = true;
      if (object->As<ButtonObject>()) {
        counted = Add(1);
      } else if (const auto* hold = object->As<HoldObject>()) {
        counted = CountHold(*hold);
      } else if (const auto* laser = object->As<LaserObject>()) {
        counted = CountLaser(*laser);
      }
      if (!counted) return false;
    }
    return true;
  }

  std::uint64_t Ticks() const { return ticks; }
  const std::string& Reason() const { return reason; }

 private:
  bool Fail(std::string why) {
    reason = std::move(why);
    return false;
  }
  std::uint64_t Budget() const { return ScoreCalculator::MaxTicks - ticks; }
  bool Add(std::uint64_t count) {
    if (count > Budget()) {
      return Fail(FormatString("more than %llu ticks",
                               static_cast<unsigned long long>(ScoreCalculator::MaxTicks)));
    }
    ticks += count;
    return true;
  }

  bool IntervalAt(std::int32_t time, double& interval) {
    const TimingPoint* point = playback.GetTimingPointAt(time);
    if (!point) return Fail("holds or lasers but no timing point");
    // Most holds and chains in a row fall under one timing point: its interval is worked out once.
    if (point != lastPoint) {
      lastPoint = point;
      lastInterval = ScoreCalculator::TickInterval(*point);
    }
    interval = lastInterval;
    if (!(std::isfinite(interval) && interval > 0)) {
      return Fail("a timing point without a usable tempo");
    }
    return true;
  }

  // Ticks every interval from the first one (at the start when the hold continues another)
  // while strictly before one interval short of the end; a hold too short for any has one.
  bool CountHold(const HoldObject& hold) {
    if (hold.duration < 0) return Fail("a hold with a negative duration");
    double interval = 0;
    if (!IntervalAt(hold.time, interval)) return false;
    double tick = hold.time + (hold.prev ? 0.0 : interval);
    const double end = static_cast<double>(hold.time) + hold.duration - interval;
    std::uint64_t count = 0;
    const std::uint64_t budget = Budget();
    while (tick < end) {
      // A tiny interval may not even move the tick forward: the budget stops it either way.
      if (++count > budget) return Add(count);
      tick += interval;
    }
    return Add(count == 0 ? 1 : count);
  }

  // A chain counts once, when the first of its segments is met.
  bool CountLaser(const LaserObject& laser) {
    if (counted.Contains(&laser)) return true;
    const LaserObject* first = &laser;
    for (std::size_t steps = 0; first->prev; first = first->prev) {
      if (++steps > objectCount) return Fail("laser segments linked in a loop");
    }
    if (!counted.Insert(first)) return true;
    return CountChain(laser);
  }

  // One interval, taken at the chain's start, serves the whole chain. Plain segments add up to
  // runs; a slam closes the run before it, counts 1 itself, and the first tick of every later
  // run is dropped because it would fall on the slam.
  bool CountChain(const LaserObject& start) {
    double interval = 0;
    if (!IntervalAt(start.time, interval)) return false;
    std::int64_t run = 0;
    bool slamPassed = false;
    auto closeRun = [&] {
      const double count = std::floor(static_cast<double>(run) / interval);
      if (count > static_cast<double>(Budget())) return Add(Budget() + 1);
      auto runTicks = static_cast<std::uint64_t>(count);
      if (slamPassed && runTicks > 0) --runTicks;
      return Add(runTicks);
    };
    std::size_t steps = 0;
    for (const LaserObject* segment = &start; segment; segment = segment->next) {
      if (++steps > objectCount) return Fail("laser segments linked in a loop");
      counted.Insert(segment);
      if (segment->IsInstant()) {
        if (!closeRun() || !Add(1)) return false;
        slamPassed = true;
        run = 0;
      } else {
        if (segment->duration < 0) return Fail("a laser segment with a negative duration");
        run += segment->duration;
      }
    }
    return closeRun();
  }

  const BeatmapPlayback& playback;
  const std::size_t objectCount;
  std::uint64_t ticks = 0;
  std::string reason;
  const TimingPoint* lastPoint = nullptr;
  double lastInterval = 0;
  // Every segment of a counted chain, and the first segment of each: a segment met later is
  // skipped at once, and one before the counting start still finds its chain's first segment.
  SegmentSet counted;
};

}  // namespace

double ScoreCalculator::TickInterval(const TimingPoint& point) {
  const double bpm = 60000.0 / point.beatDuration;
  if (!(std::isfinite(bpm) && bpm > 0)) return std::numeric_limits<double>::quiet_NaN();
  int k = static_cast<int>(std::trunc(std::log2(bpm))) - 7;
  if (k < 0) k = 0;
  // 16 / 2^k in double precision keeps halving past 4096 BPM instead of reaching zero.
  const double ticksPerFourBeats = 16.0 / std::ldexp(1.0, k);
  const float rateFactor = std::ldexp(1.0f, point.tickrateOffset);
  return (point.beatDuration * 4.0) / (ticksPerFourBeats * rateFactor);
}

ScoreCalculator::ScoreCalculator(const BeatmapPlayback& playback) : playback(playback) {
  TickCounter counter(playback);
  if (!counter.CountAll()) {
    unscorableReason = counter.Reason();
    return;
  }
  maxHitScore = static_cast<std::uint32_t>(counter.Ticks() * 2);
}

std::int32_t ScoreCalculator::CalculateScore(std::uint32_t hitScore) const {
  return ScoreFor(hitScore, maxHitScore);
}

std::int32_t ScoreCalculator::ScoreFor(std::uint32_t hitScore, std::uint32_t maxHitScore) {
  if (maxHitScore == 0) return 0;
  const double score = (static_cast<double>(hitScore) / maxHitScore) * MaxScore;
  if (score >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(score);
}
