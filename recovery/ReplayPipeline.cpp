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

// The loading and scoring of a chart, and its result, in the job's own allocation.
class ChartLoadJob : public WorkerPool::Job {
 public:
  ChartLoadJob(std::string path, std::string hash) : path(std::move(path)), hash(std::move(hash)) {}
  ChartWork work;

 private:
  void Run() override { work = LoadChartWork(path, hash); }
  const std::string path;
  const std::string hash;
};

// The reading of a replay's hit records, and its result, in the job's own allocation. The path
// is the entry's own when the entries outlive the pool (a pool of the pipeline's own), a copy
// otherwise.
class ReplayReadJob : public WorkerPool::Job {
 public:
  ReplayReadJob(const std::string& entryPath, bool copyPath)
      : ownPath(copyPath ? entryPath : std::string()), path(copyPath ? ownPath : entryPath) {}
  ReplayHits hits;

 private:
  void Run() override { hits = ReadReplayHits(path); }
  const std::string ownPath;
  const std::string& path;
};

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

void ReplayPipeline::Recycle(std::unique_ptr<PlannedReplay> plan) {
  if (!plan || spare.size() >= window) return;
  // What it refers to goes now; its strings keep their memory for the next plan.
  plan->entry = nullptr;
  plan->storedLog = CapturedLog();
  plan->alreadyStored = false;
  plan->storedCheckFailure = SqlFailure();
  plan->outOfMemory = false;
  plan->chart.reset();
  plan->job.reset();
  plan->hits.reset();
  try {
    spare.push_back(std::move(plan));
  } catch (const std::bad_alloc&) {
    // Not kept: freed with the pointer.
  }
}

void ReplayPipeline::PlanOne() {
  // Both allocations before anything changes: running out of memory here leaves the pipeline
  // as it was.
  std::unique_ptr<PlannedReplay> plan;
  if (spare.empty()) {
    plan = std::make_unique<PlannedReplay>();
  } else {
    plan = std::move(spare.back());
    spare.pop_back();
  }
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
  if (steps.chartHashOf)
    plan->chartHash = steps.chartHashOf(entry);
  else
    plan->chartHash = FolderHashOf(entry.path);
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
        auto job = std::make_shared<ChartLoadJob>(
            PathUtil::MakeAbsolute(lastChart->lookup.record->path), lastChart->lookup.record->hash);
        lastChart->work = std::shared_ptr<ChartWork>(job, &job->work);
        lastChart->job = job;
        pool.Submit(std::move(job));
      }
    }
    plan->chart = lastChart;
    if (lastChart->lookup.record) {
      // The entries outlive a pool of the pipeline's own, which ends with it; a shared one may
      // run the job after the pipeline is gone.
      auto job = std::make_shared<ReplayReadJob>(entry.path, ownPool == nullptr);
      plan->hits = std::shared_ptr<ReplayHits>(job, &job->hits);
      plan->job = job;
      pool.Submit(std::move(job));
    }
  }
}

const std::string& ReplayPipeline::FolderHashOf(const std::string& path) {
  // The folder as PathUtil::FolderOf gives it: up to the last separator, or all of a path
  // without one.
  const std::size_t last = path.rfind(PathUtil::Separator);
  const std::size_t folderLength = last == std::string::npos ? path.size() : last;
  if (!lastFolderKnown || path.compare(0, folderLength, lastFolder) != 0) {
    lastFolderKnown = false;  // until both are set, should either run out of memory
    lastFolder.assign(path, 0, folderLength);
    lastFolderHash = PathUtil::RelativeTo(lastFolder, replaysFolder);
    lastFolderKnown = true;
  }
  return lastFolderHash;
}
