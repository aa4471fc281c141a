/*
 * Fills a score row from a replay's hit counts and its chart's maximum; the score itself comes
 * from ScoreCalculator, the rest is worked out here.
 */
#include "recovery/ReplayScore.h"

#include "beatmap/ScoreCalculator.h"
#include "shared/FileScan.h"

ScoreRecord MakeScoreRecord(const HitCounts& counts, std::uint32_t maxHitScore,
                            const std::string& replayPath, const std::string& chartHash,
                            std::uint64_t lastWriteTime) {
  // Near and critical both weigh two, and the sum is 64-bit so that large counts cannot wrap it.
  // With a maximum of 2000, 900 critical and 50 near earn 1900, which leaves 100 / 2 = 50 misses.
  const std::uint64_t earned = 2ull * (static_cast<std::uint64_t>(counts.near) + counts.crit);
  ScoreRecord score;
  score.replay = replayPath;
  score.chart_hash = chartHash;
  score.score = ScoreCalculator::ScoreFor(counts.hitScore, maxHitScore);
  score.crit = static_cast<std::int32_t>(counts.crit);
  score.near = static_cast<std::int32_t>(counts.near);
  // More hits than the chart allows would wrap the unsigned difference: no misses then.
  score.miss = earned > maxHitScore ? 0 : static_cast<std::int32_t>((maxHitScore - earned) / 2);
  score.gauge = 1.0f;
  score.gameflags = 0;
  score.timestamp = FileTimeToUnixSeconds(lastWriteTime);
  score.local_score = true;
  return score;
}
