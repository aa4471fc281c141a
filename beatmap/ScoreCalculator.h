// ScoreCalculator: the maximum hit score of a chart (2 points per chip, per hold tick and per
// laser tick or slam) and the conversion of a replay's hit score to the 10,000,000-point scale.
// The playback, and the Beatmap under it, must outlive the calculator. Logs nothing: a chart it
// cannot score is reported through IsScorable and UnscorableReason, for the caller to log with
// the chart's name.
#pragma once

#include <cstdint>
#include <string>

#include "beatmap/BeatmapPlayback.h"

class ScoreCalculator {
 public:
  // Counted ticks (chips included) above this mark a damaged chart: real charts stay orders of
  // magnitude below it, and 2 points per tick still fits maxHitScore. Ticks are counted one by
  // one, so the mark also bounds the time a damaged chart can take.
  static constexpr std::uint64_t MaxTicks = 5'000'000;
  static constexpr std::int32_t MaxScore = 10'000'000;

  // Computes maxHitScore at once. The playback should have been Reset; a playback that is not
  // ready (no timing points) still scores a chart of chips and events only.
  explicit ScoreCalculator(const BeatmapPlayback& playback);

  // False when the chart cannot be scored: holds or lasers without a usable timing point, a
  // negative duration, linked segments that loop, or more than MaxTicks ticks. maxHitScore is
  // then 0.
  bool IsScorable() const { return unscorableReason.empty(); }
  // Why the chart cannot be scored, as a phrase; empty when it can.
  const std::string& UnscorableReason() const { return unscorableReason; }

  std::uint32_t MaxHitScore() const { return maxHitScore; }

  // (hitScore / maxHitScore) x 10,000,000 in double precision, quotient first, truncated toward
  // zero: 57 of 100 gives 5,699,999. 0 when maxHitScore is 0; a quotient too large for int32
  // gives the int32 maximum.
  std::int32_t CalculateScore(std::uint32_t hitScore) const;
  // The same for a known maximum, so that a caller can score many replays of one chart without
  // keeping the chart loaded.
  static std::int32_t ScoreFor(std::uint32_t hitScore, std::uint32_t maxHitScore);

  // Milliseconds between ticks at a timing point: four beats hold 16 ticks below 256 BPM, half as
  // many per doubling of the tempo above it, times 2^tickrateOffset. Not finite or not positive
  // for a timing point without a usable tempo.
  static double TickInterval(const TimingPoint& point);

 private:
  const BeatmapPlayback& playback;
  std::uint32_t maxHitScore = 0;
  std::string unscorableReason;
};
