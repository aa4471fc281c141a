#include "recovery/ReplayPipeline.h"

#include <algorithm>
#include <new>
#include <utility>

#include "shared/PathUtil.h"

namespace {

// Replays planned ahead per worker: enough to keep every worker busy across charts that load
// slowly and to wake the workers seldom (half a window at a time), few enough that the window's
// results stay small (a replay's counts and captured lines: a window of 128 per job held about
// 1 MiB more than one of 16 at 100,000 replays).
constexpr std::size_t kReplaysAheadPerJob = 128;

}  // namespace

const ChartWork& PlannedChart::Work() {
  pool->Wait(job);
  return *work;
}

const ReplayHits& PlannedReplay::Hits() {
  // Not queued when the plan found no chart for the hash, while the run still holds one of it
  // (after planning ran out of memory): read now.
  if (!job) {
    if (!hits) hits = std::make_shared<ReplayHits>(ReadReplayHits(entry->path));
    return *hits;
  }
  pool->Wait(job);
  return *hits;
}

ReplayPipeline::ReplayPipeline(const std::vector<FileEntry>& entries, std::string replaysFolder,
                               Steps steps, int jobs)
    : entries(entries),
      replaysFolder(std::move(replaysFolder)),
      steps(std::move(steps)),
      // No more workers than replays; one job is no worker at all.
      ownPool(std::make_unique<WorkerPool>(
          jobs > 1 ? static_cast<int>(std::min<std::size_t>(jobs, entries.size())) : 0)),
      pool(*ownPool) {
  window = pool.ThreadCount() > 0 ? kReplaysAheadPerJob * pool.ThreadCount() : 1;
}

ReplayPipeline::ReplayPipeline(const std::vector<FileEntry>& entries, std::string replaysFolder,
                               Steps steps, WorkerPool& workers)
    : entries(entries),
      replaysFolder(std::move(replaysFolder)),
      steps(std::move(steps)),
      pool(workers) {
  window = pool.ThreadCount() > 0 ? kReplaysAheadPerJob * pool.ThreadCount() : 1;
}

// Queued work owns its results: dropping the plans first is safe.
ReplayPipeline::~ReplayPipeline() = default;

void ReplayPipeline::StopWorkers() {
  pool.StopWorkers();
  window = 1;
}

std::unique_ptr<PlannedReplay> ReplayPipeline::Next() {
  // Planned in bursts, half a window at a time, so that the workers are woken once for many
  // jobs rather than once for each. After a failed lookup the owner stops at that replay:
  // nothing beyond it is looked up.
  if (ahead.size() <= window / 2) {
    struct Pause {
      const std::function<void()>& paused;
      ~Pause() {
        if (paused) paused();
      }
    } pause{steps.planningPaused};
    WorkerPool::Burst burst(pool);
    try {
      while (planned < entries.size() && ahead.size() < window && (!lookupFailed || ahead.empty()))
        PlanOne();
    } catch (const std::bad_alloc&) {
      // Planning ahead stops here. When not even the owner's replay could be planned, it is
      // passed over, so that the next call plans the replay after it.
      if (ahead.empty()) {
        ++planned;
        throw;
      }
    }
  }
  std::unique_ptr<PlannedReplay> next = std::move(ahead.front());
  ahead.pop_front();
  return next;
}

void ReplayPipeline::PlanOne() {
  // Both allocations before anything changes: running out of memory here leaves the pipeline
  // as it was.
  auto plan = std::make_unique<PlannedReplay>();
  ahead.emplace_back();
  const FileEntry& entry = entries[planned++];
  plan->entry = &entry;
  plan->pool = &pool;
  try {
    PlanWork(entry, *plan);
  } catch (const std::bad_alloc&) {
    *plan = PlannedReplay();
    plan->entry = &entry;
    plan->pool = &pool;
    plan->outOfMemory = true;
    lastChart.reset();
  }
  ahead.back() = std::move(plan);
}

void ReplayPipeline::PlanWork(const FileEntry& entry, PlannedReplay& planRef) {
  PlannedReplay* plan = &planRef;
  plan->chartHash = steps.chartHashOf
                        ? steps.chartHashOf(entry)
                        : PathUtil::RelativeTo(PathUtil::FolderOf(entry.path), replaysFolder);
  {
    ScopedLogCapture capture(plan->storedLog);
    plan->alreadyStored = steps.holdsReplay(entry, plan->storedCheckFailure);
  }
  // Like a failed lookup, a failed check ends the planning: the owner stops at this replay.
  if (plan->storedCheckFailure.kind != SqlFailureKind::None) {
    lookupFailed = true;
    return;
  }
  if (!plan->alreadyStored) {
    // As the run holds a chart: while consecutive replays share its hash. A hash without a
    // chart is looked up again for every replay, as the run does.
    if (!lastChart || !lastChart->lookup.record ||
        lastChart->lookup.record->hash != plan->chartHash) {
      lastChart = std::make_shared<PlannedChart>();
      lastChart->pool = &pool;
      {
        ScopedLogCapture capture(lastChart->lookupLog);
        lastChart->lookup = steps.findChart(plan->chartHash);
      }
      lookupFailed = lastChart->lookup.readFailed;
      if (lastChart->lookup.record) {
        // maps.db may hold a path relative to the game folder: never resolved against the
        // working directory.
        const std::string path = PathUtil::MakeAbsolute(lastChart->lookup.record->path);
        const std::string hash = lastChart->lookup.record->hash;
        auto work = std::make_shared<ChartWork>();
        lastChart->work = work;
        lastChart->job = pool.Submit([work, path, hash] { *work = LoadChartWork(path, hash); });
      }
    }
    plan->chart = lastChart;
    if (lastChart->lookup.record) {
      auto hits = std::make_shared<ReplayHits>();
      plan->hits = hits;
      const std::string path = entry.path;
      plan->job = pool.Submit([hits, path] { *hits = ReadReplayHits(path); });
    }
  }
}
