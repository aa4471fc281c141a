// The lines a run logs while a batch of scores is open, held until the batch ends, so that no
// line claims more than maps.db holds: when the batch commits every line is released in order;
// when it does not, every line but the claims of its stored scores ("Recovered score ..."). The
// lines are captured on the thread that calls Begin (the run's own) until Stop, with the level of
// the moment they are logged; what is held is bounded (kLimitBytes), and the run ends a batch
// early once Bytes() passes its own bound, far below kLimitBytes. One thread; not copyable.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "shared/Logger.h"

class BatchLog {
 public:
  // The most a batch's lines may hold: far above the run's bound for a batch (a few MiB), so
  // that the lines of the one replay that crosses that mark (its chart's warnings replayed from
  // a worker, each capture of at most CapturedLog::kLimitBytes) still fit.
  static constexpr std::size_t kLimitBytes = 8 * CapturedLog::kLimitBytes;

  // claimsPerBatch: the most claims one batch holds, so that marking one never allocates.
  explicit BatchLog(std::size_t claimsPerBatch);
  // Stops capturing; lines not released are dropped.
  ~BatchLog() = default;
  BatchLog(const BatchLog&) = delete;
  BatchLog& operator=(const BatchLog&) = delete;

  // Starts holding the calling thread's lines (nothing happens when already holding).
  void Begin();
  // Stops holding new lines; those held wait for Release.
  void Stop();
  bool Holding() const { return capture.has_value(); }
  std::size_t Bytes() const { return lines.bytes; }

  // Where the next line goes; ClaimFrom(mark) after logging a claim marks the line logged since
  // (none when the level dropped it).
  std::size_t Mark() const { return lines.lines.size(); }
  void ClaimFrom(std::size_t mark);

  // Stops holding and logs the held lines in order, the claims only when committed, then forgets
  // them. Lines lost because the batch logged more than kLimitBytes are said in one Warning.
  void Release(bool committed);

 private:
  CapturedLog lines;
  std::vector<std::size_t> claims;  // indexes into lines.lines, ascending
  std::size_t claimsPerBatch;
  // Declared last: destroyed first, before the lines it captures into.
  std::optional<ScopedLogCapture> capture;
};
