// The replays of a run, planned ahead of the thread that stores them. The owner walks the
// replays in scan order (Next); ahead of it, within a bounded window, the pipeline asks the
// owner's steps whether each replay is stored already and which chart its hash names (on the
// calling thread, since both read maps.db, with what they log captured), and queues on worker
// threads the loading and scoring of each run of consecutive replays with one hash, once, and
// the reading of each replay's hit records. What a replay's step logged is kept with its plan,
// so that the owner logs everything in the order of a run without workers. Memory is that of
// the window, whatever the number of replays; with one job nothing runs ahead and every piece of
// work is done on the calling thread when it is needed.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/ChartRecord.h"
#include "database/SqlDatabase.h"
#include "recovery/ReplayWork.h"
#include "shared/FileScan.h"
#include "shared/WorkerPool.h"

// The chart that maps.db (or the songs folder) names for a hash.
struct ChartLookup {
  std::unique_ptr<ChartRecord> record;  // none: no chart has the hash
  bool fromSongs = false;               // found under --songs: record holds only path and hash
  bool readFailed = false;              // maps.db could not be read: cause says why
  SqlFailure cause;
};

// A chart's loading and scoring queued on a pool's workers: the job, and the work it fills.
struct QueuedChartLoad {
  std::shared_ptr<WorkerPool::Job> job;
  std::shared_ptr<ChartWork> work;
};
// Queues on pool the loading and scoring of the chart at path (absolute), which must have hash.
QueuedChartLoad QueueChartLoad(WorkerPool& pool, std::string path, std::string hash);

// A run of consecutive replays with one hash: its lookup, and the chart's load once queued.
class PlannedChart {
 public:
  CapturedLog lookupLog;
  ChartLookup lookup;
  // Its file was found not to be the chart of the hash, and that was warned about: the run's
  // later replays of the hash are refused without another word.
  bool changeWarned = false;
  // The loaded and scored chart, waited for (or loaded now).
  const ChartWork& Work();

 private:
  friend class ReplayPipeline;
  WorkerPool* pool = nullptr;
  std::shared_ptr<WorkerPool::Job> job;
  std::shared_ptr<ChartWork> work;
};

class ReplayReadJob;

class PlannedReplay {
 public:
  const FileEntry* entry = nullptr;
  std::string chartHash;  // the replay's folder relative to the replays folder, or chartHashOf
  CapturedLog storedLog;  // what the already-stored check logged
  bool alreadyStored = false;
  SqlFailure storedCheckFailure;  // kind None unless maps.db could not be read for the check
  bool outOfMemory = false;       // planning it ran out of memory: nothing else is set
  // Set unless alreadyStored or the check failed.
  std::shared_ptr<PlannedChart> chart;
  // The replay's hit records, waited for (or read now). Only when the chart has a record.
  const ReplayHits& Hits();

 private:
  friend class ReplayPipeline;
  WorkerPool* pool = nullptr;
  std::shared_ptr<ReplayReadJob> job;     // the read queued ahead, and its result
  std::unique_ptr<ReplayHits> ownHits;    // read here, without a job
  const ReplayHits* givenHits = nullptr;  // read by the owner (Steps::hitsReadAhead)
};

class ReplayPipeline {
 public:
  struct Steps {
    // Whether maps.db holds a score of this replay file; a read that failed sets the failure.
    std::function<bool(const FileEntry&, SqlFailure&)> holdsReplay;
    // The chart of a hash.
    std::function<ChartLookup(const std::string&)> findChart;
    // The chart hash a replay names, held by the owner (copied into the plan's own string, which
    // keeps its memory); none: its folder relative to the replays folder.
    std::function<const std::string&(const FileEntry&)> chartHashOf;
    // Optional: a load of the chart at this absolute path with this hash that the owner queued
    // on the pipeline's pool before, handed over to be used instead of queueing another; none
    // (no job) when there is none.
    std::function<QueuedChartLoad(const std::string&, const std::string&)> queuedChart;
    // Optional: the hit records of a replay that the owner read already (ReadReplayHits of the
    // entry's path), which the pipeline then does not read again; none: the pipeline reads them.
    // What it gives must outlive the replay's plan.
    std::function<const ReplayHits*(const FileEntry&)> hitsReadAhead;
    // Called at the end of each burst of planning (however it ends), before a plan is handed
    // out: what the steps hold only while they run back to back (a read transaction) ends here.
    std::function<void()> planningPaused;
  };

  // jobs: 1 runs everything on the calling thread, when needed; more starts jobs workers.
  ReplayPipeline(const std::vector<FileEntry>& entries, std::string replaysFolder, Steps steps,
                 int jobs);
  // The same on workers, a pool that outlives the pipeline and that pipelines created one after
  // another share (the jobs a pipeline queues own what they work on).
  ReplayPipeline(const std::vector<FileEntry>& entries, std::string replaysFolder, Steps steps,
                 WorkerPool& workers);
  ~ReplayPipeline();

  // The plan of the next replay in scan order. Called once per replay, in order. Throws
  // std::bad_alloc when not even that replay could be planned; the next call then plans the one
  // after it.
  std::unique_ptr<PlannedReplay> Next();
  // Hands a plan that Next gave back once its replay is processed, for the pipeline to plan a
  // later replay in (its memory reused rather than freed and allocated again). Optional.
  void Recycle(std::unique_ptr<PlannedReplay> plan);
  // Takes for reuse the plans and reads that finished keeps (a pipeline planned to its end,
  // whose plans were recycled), up to this one's window: pipelines made one after another over
  // one pool then allocate them once.
  void ReuseFrom(ReplayPipeline& finished);
  // Lets go of a chart the owner is done with. Most of what it holds was made on a worker and is
  // freed on one too, with the next burst of planning: freed here, each piece would wait for
  // that worker's allocator lock.
  void Retire(std::shared_ptr<PlannedChart> chart);
  // Ends the workers for the rest of the run (what is queued is then done on the calling
  // thread, when needed): for work redone on the calling thread after the workers ran out of
  // memory, which should then have the memory, their stacks' included, to itself.
  void StopWorkers();

 private:
  // Queues the freeing of the retired charts on a worker.
  void FreeRetiredCharts();
  void PlanOne();
  void PlanWork(const FileEntry& entry, PlannedReplay& plan);
  // The chart hash of a replay at path: its folder relative to the replays folder, worked out
  // once for each run of replays in one folder.
  const std::string& FolderHashOf(const std::string& path);

  const std::vector<FileEntry>& entries;
  const std::string replaysFolder;
  const Steps steps;
  std::unique_ptr<WorkerPool> ownPool;  // the pool started for this pipeline, if any
  WorkerPool& pool;
  std::size_t window;
  std::size_t planned = 0;  // entries planned so far
  bool lookupFailed = false;
  std::shared_ptr<PlannedChart> lastChart;
  bool lastFolderKnown = false;  // lastFolderHash is the hash of the replays in lastFolder
  std::string lastFolder;
  std::string lastFolderHash;
  std::deque<std::unique_ptr<PlannedReplay>> ahead;
  std::vector<std::unique_ptr<PlannedReplay>> spare;  // recycled plans, at most a window of them
  std::vector<std::shared_ptr<ReplayReadJob>> spareReads;  // reads that have run, as many
  std::vector<std::shared_ptr<PlannedChart>> retired;      // charts to free on a worker
};
