#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "shared/WorkerPool.h"

namespace {

// Every job runs exactly once and its result is seen by the waiting thread, whether a worker
// took it or Wait ran it (queued, or still held by a burst): with no workers, with workers, and
// after the workers were stopped.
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
        // Waited for within the burst: the last ones are not even handed over yet.
        for (int i : {kJobs - 1, kJobs / 2}) {
          pool.Wait(jobs[i]);
          ASSERT_EQ(results[i], i * 3) << threads << " " << stopFirst;
        }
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

// A job that has run may be queued again with new inputs, in a burst or not: each time it runs
// once more, and its waiter sees what that run wrote.
TEST(WorkerPool, AJobThatHasRunRunsAgainWhenQueuedAgain) {
  class Doubling : public WorkerPool::Job {
   public:
    int input = 0;
    int output = 0;
    std::atomic<int> runs{0};

   private:
    void Run() override {
      output = 2 * input;
      ++runs;
    }
  };
  for (int threads : {0, 1, 4}) {
    WorkerPool pool(threads);
    std::vector<std::shared_ptr<Doubling>> jobs;
    for (int i = 0; i < 8; ++i) jobs.push_back(std::make_shared<Doubling>());
    for (int round = 1; round <= 50; ++round) {
      {
        std::optional<WorkerPool::Burst> burst;
        if (round % 2 == 0) burst.emplace(pool);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
          ASSERT_TRUE(round == 1 || WorkerPool::HasRun(*jobs[i]));
          jobs[i]->input = round * 100 + static_cast<int>(i);
          pool.Submit(jobs[i]);
        }
      }
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        pool.Wait(jobs[i]);
        ASSERT_EQ(jobs[i]->output, 2 * (round * 100 + static_cast<int>(i)))
            << threads << " " << round;
        ASSERT_EQ(jobs[i]->runs.load(), round) << threads;
      }
    }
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
