// The score row of one replay: from the replay's hit counts and its chart's maximum hit score to
// the ScoreRecord that is stored (score, crit, near, the miss formula, gauge, flags, timestamp).
// A pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "database/ScoreRecord.h"
#include "recovery/ReplayRecords.h"

// The row of a replay at replayPath whose chart has chartHash and maxHitScore. The score is on the
// 10,000,000-point scale; miss is what the chart left unhit, in whole items (none when the replay
// claims more hits than the chart allows); gauge 1.0, no flags, a local score; the timestamp is
// the replay's last-write time (Windows file time) in whole seconds since 1970 UTC.
ScoreRecord MakeScoreRecord(const HitCounts& counts, std::uint32_t maxHitScore,
                            const std::string& replayPath, const std::string& chartHash,
                            std::uint64_t lastWriteTime);
