/*
 * Keeps captured log lines in order beside the indexes of those that claim a stored score, until
 * Release logs them with or without the claims.
 */
#include "recovery/BatchLog.h"

BatchLog::BatchLog(std::size_t claimsPerBatch) : claimsPerBatch(claimsPerBatch) {
  lines.limitBytes = kLimitBytes;
  lines.filterWhenCaptured = true;
  claims.reserve(claimsPerBatch);
}

void BatchLog::Begin() {
  if (capture) return;
  capture.emplace(lines);
}

void BatchLog::Stop() { capture.reset(); }

void BatchLog::ClaimFrom(std::size_t mark) {
  if (lines.lines.size() > mark && claims.size() < claimsPerBatch) claims.push_back(mark);
}

void BatchLog::Release(bool committed) {
  // Capture must end first, or the Log calls below would be held again.
  Stop();
  CapturedLog held = std::move(lines);
  lines = CapturedLog();
  lines.limitBytes = kLimitBytes;
  lines.filterWhenCaptured = true;
  std::size_t nextClaim = 0;
  for (std::size_t index = 0; index < held.lines.size(); ++index) {
    const bool claim = nextClaim < claims.size() && claims[nextClaim] == index;
    if (claim) ++nextClaim;
    if (claim && !committed) continue;
    Log(held.lines[index].message, held.lines[index].severity);
  }
  claims.clear();
  if (held.overflowed)
    Log("More was logged while the last scores were being stored than can be held until they "
        "are committed: those lines were left out. The report (--report) lists every replay.",
        LogSeverity::Warning);
}
