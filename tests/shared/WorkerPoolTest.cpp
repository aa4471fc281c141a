#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "shared/WorkerPool.h"

namespace {

// Every job runs exactly once and its result is seen by the waiting thread, whether a worker
// took it or Wait ran it: with no workers, with workers, and after the workers were stopped.
TEST(WorkerPool, EveryJobRunsOnceAndIsSeenByItsWaiter) {
  for (int threads : {0, 1, 4}) {
    for (bool stopFirst : {false, true}) {
      WorkerPool pool(threads);
      EXPECT_EQ(pool.ThreadCount(), threads);
      constexpr int kJobs = 200;
      std::vector<int> results(kJobs, 0);
      std::atomic<int> runs{0};
      std::vector<std::shared_ptr<WorkerPool::Job>> jobs;
      auto submit = [&](int i) {
        jobs.push_back(pool.Submit([&results, &runs, i] {
          results[i] = i * 3;
          ++runs;
        }));
      };
      for (int i = 0; i < kJobs / 2; ++i) submit(i);
      {
        WorkerPool::Burst burst(pool);  // the second half queued before any worker is woken
        for (int i = kJobs / 2; i < kJobs; ++i) submit(i);
      }
      if (stopFirst) pool.StopWorkers();
      // In reverse order: the last jobs are the likeliest to be still queued.
      for (int i = kJobs - 1; i >= 0; --i) {
        pool.Wait(jobs[i]);
        ASSERT_EQ(results[i], i * 3) << threads << " " << stopFirst;
      }
      EXPECT_EQ(runs.load(), kJobs);
    }
  }
}

// A burst hands its jobs to the workers a few at a time: a job it still holds that is waited for
// runs on the waiting thread, once, and every other job of the burst still runs once.
TEST(WorkerPool, AJobWaitedForWithinItsBurstRunsOnceAsDoTheOthers) {
  for (int threads : {0, 2}) {
    WorkerPool pool(threads);
    constexpr int kJobs = 40;  // more than a burst holds at once
    std::vector<std::atomic<int>> runs(kJobs);
    std::vector<std::shared_ptr<WorkerPool::Job>> jobs;
    {
      WorkerPool::Burst burst(pool);
      for (int i = 0; i < kJobs; ++i) jobs.push_back(pool.Submit([&runs, i] { ++runs[i]; }));
      for (int i : {kJobs - 1, 0, kJobs / 2}) {
        pool.Wait(jobs[i]);
        ASSERT_EQ(runs[i].load(), 1) << threads << " " << i;
      }
    }
    for (const auto& job : jobs) pool.Wait(job);
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " " << i;
  }
}

// Jobs queued in a burst are taken by the workers once it ends, without the owner waiting for
// them: the sleeping workers are woken.
TEST(WorkerPool, ABurstWakesTheSleepingWorkersAtItsEnd) {
  WorkerPool pool(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every worker asleep
  std::atomic<int> runs{0};
  std::vector<std::shared_ptr<WorkerPool::Job>> jobs;
  {
    WorkerPool::Burst burst(pool);
    for (int i = 0; i < 30; ++i) jobs.push_back(pool.Submit([&runs] { ++runs; }));
  }
  for (int waited = 0; runs.load() < 30 && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(runs.load(), 30);
  for (const auto& job : jobs) pool.Wait(job);
}

}  // namespace
