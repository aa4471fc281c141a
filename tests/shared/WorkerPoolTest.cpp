#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
      for (int i = 0; i < kJobs; ++i)
        jobs.push_back(pool.Submit([&results, &runs, i] {
          results[i] = i * 3;
          ++runs;
        }));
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

}  // namespace
