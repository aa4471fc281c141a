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

}  // namespace

// The reading of a replay's hit records, and its result, in the job's own allocation; once it
// has run, it may be aimed at another replay and queued again. The path is the entry's own when
// the entries outlive the pool (a pool of the pipeline's own), a copy otherwise.
class ReplayReadJob : public WorkerPool::Job {
 public:
  ReplayReadJob(const std::string& entryPath, bool copyPath) { Aim(entryPath, copyPath); }
  void Aim(const std::string& entryPath, bool copyPath) {
    if (copyPath) ownPath = entryPath;
    path = copyPath ? &ownPath : &entryPath;
  }
  ReplayHits hits;

 private:
  void Run() override { hits = ReadReplayHits(*path); }
  std::string ownPath;
  const std::string* path = nullptr;
};

QueuedChartLoad QueueChartLoad(WorkerPool& pool, std::string path, std::string hash) {
  auto job = std::make_shared<ChartLoadJob>(std::move(path), std::move(hash));
  QueuedChartLoad load{job, std::shared_ptr<ChartWork>(job, &job->work)};
  pool.Submit(std::move(job));
  return load;
}

const ChartWork& PlannedChart::Work() {
  pool->Wait(job);
  return *work;
}

const ReplayHits& PlannedReplay::Hits() {
  if (givenHits) return *givenHits;
  // Not queued when the plan found no chart for the hash, while the run still holds one of it
  // (after planning ran out of memory): read now.
  if (!job) {
    if (!ownHits) ownHits = std::make_unique<ReplayHits>(ReadReplayHits(entry->path));
    return *ownHits;
  }
  pool->Wait(job);
  return job->hits;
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
    FreeRetiredCharts();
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

void ReplayPipeline::Retire(std::shared_ptr<PlannedChart> chart) {
  if (!chart || pool.ThreadCount() == 0) return;
  try {
    retired.push_back(std::move(chart));
  } catch (const std::bad_alloc&) {
    // Freed here.
  }
}

void ReplayPipeline::FreeRetiredCharts() {
  if (retired.empty()) return;
  try {
    pool.Submit([charts = std::move(retired)]() mutable { charts.clear(); });
  } catch (const std::bad_alloc&) {
  }
  retired.clear();  // whatever the job did not take is freed here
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
  plan->ownHits.reset();
  plan->givenHits = nullptr;
  // A read that has run is kept for a later replay (not freed and allocated again); one that
  // has not may still be running, and goes with the plan's reference.
  if (plan->job && WorkerPool::HasRun(*plan->job) && spareReads.size() < window) {
    try {
      spareReads.push_back(std::move(plan->job));
    } catch (const std::bad_alloc&) {
    }
  }
  plan->job.reset();
  try {
    spare.push_back(std::move(plan));
  } catch (const std::bad_alloc&) {
    // Not kept: freed with the pointer.
  }
}

void ReplayPipeline::ReuseFrom(ReplayPipeline& finished) {
  try {
    while (!finished.spare.empty() && spare.size() < window) {
      spare.push_back(std::move(finished.spare.back()));
      finished.spare.pop_back();
    }
    // A read is aimed again before it is queued: what it last read is no matter.
    while (!finished.spareReads.empty() && spareReads.size() < window) {
      spareReads.push_back(std::move(finished.spareReads.back()));
      finished.spareReads.pop_back();
    }
  } catch (const std::bad_alloc&) {
    // What is not taken goes with finished.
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
        std::string path = PathUtil::MakeAbsolute(lastChart->lookup.record->path);
        QueuedChartLoad load;
        if (steps.queuedChart) load = steps.queuedChart(path, lastChart->lookup.record->hash);
        if (!load.job) load = QueueChartLoad(pool, std::move(path), lastChart->lookup.record->hash);
        lastChart->work = std::move(load.work);
        lastChart->job = std::move(load.job);
      }
    }
    plan->chart = lastChart;
    if (steps.hitsReadAhead) plan->givenHits = steps.hitsReadAhead(entry);
    if (lastChart->lookup.record && !plan->givenHits) {
      // The entries outlive a pool of the pipeline's own, which ends with it; a shared one may
      // run the job after the pipeline is gone.
      std::shared_ptr<ReplayReadJob> job;
      if (spareReads.empty()) {
        job = std::make_shared<ReplayReadJob>(entry.path, ownPool == nullptr);
      } else {
        job = std::move(spareReads.back());
        spareReads.pop_back();
        job->Aim(entry.path, ownPool == nullptr);
      }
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
