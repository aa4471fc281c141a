// Charts loaded ahead of the rows that need them: while SQLite sorts the stored scores for
// --verify (every row waits for it), the workers load and score the charts the scores name, so
// that the sort and the heaviest part of the checking overlap. What it queues is exactly what a
// pipeline would queue for the chart (QueueChartLoad), handed to the pipeline that asks for that
// chart by the same absolute path and hash; a chart asked for by another path, or never asked
// for, is simply not used. Memory: one chart's result per chart queued, at most the number
// given. Used from the thread that owns the pool.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "recovery/ReplayPipeline.h"
#include "shared/WorkerPool.h"

class PreloadedCharts {
 public:
  // Queues on workers the loading of up to most charts that stored scores name, in the order
  // of their hashes (that of the replay folders the sorted rows come in), read from the maps.db
  // at databasePath through a connection of its own that waits for no lock and that is closed
  // before the first load is queued. Queues only while wanted() says so, and only a few loads
  // ahead of those done (it waits for the oldest, or runs it here when no worker has taken it),
  // so that once it stops, little of it is left for the workers before their next work; with
  // aheadBounded false, queues them all at once and returns (for a few charts, which the workers
  // load while the calling thread does something else). Says nothing: a read that fails queues
  // fewer, or none.
  void Queue(const std::string& databasePath, WorkerPool& workers, std::size_t most,
             const std::function<bool()>& wanted, bool aheadBounded = true);
  // The load queued for the chart at path (absolute) with hash, handed over once; none (no job)
  // when none was queued for both.
  QueuedChartLoad Take(const std::string& path, const std::string& hash);
  std::size_t Queued() const { return loads.size(); }

 private:
  struct Load {
    std::string path;
    QueuedChartLoad queued;
  };
  std::unordered_map<std::string, Load> loads;  // by the chart's hash
};
