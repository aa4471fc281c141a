#include "shared/WorkerPool.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "shared/platform/Platform.h"

WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    // A system short of threads or memory refuses some: the pool works with those it got.
    try {
      workers.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  pending.clear();
  {
    std::lock_guard<std::mutex> guard(lock);
    queue.clear();
  }
  StopWorkers();
}

void WorkerPool::StopWorkers() {
  {
    std::lock_guard<std::mutex> guard(lock);
    closing = true;
  }
  workReady.notify_all();
  for (std::thread& worker : workers) worker.join();
  workers.clear();
}

namespace {

// A job of a function, dropped once it has run.
class FunctionJob : public WorkerPool::Job {
 public:
  explicit FunctionJob(std::function<void()> work) : work(std::move(work)) {}

 private:
  void Run() override {
    work();
    work = nullptr;
  }
  std::function<void()> work;
};

}  // namespace

std::shared_ptr<WorkerPool::Job> WorkerPool::Submit(std::function<void()> work) {
  auto job = std::make_shared<FunctionJob>(std::move(work));
  Submit(job);
  return job;
}

void WorkerPool::Submit(std::shared_ptr<Job> job) {
  // Run before, the job was last touched by the worker that set done: the caller has seen it.
  job->started = false;
  job->awaited = false;
  job->done.store(false, std::memory_order_relaxed);
  if (holdingWakes) {
    // Handed over a few at a time: one lock for many jobs, and a sleeping worker woken for
    // them (it wakes the next), so that the workers start before the burst ends.
    pending.push_back(std::move(job));
    if (pending.size() >= kJobsPerHandOver) {
      bool wake = false;
      {
        std::lock_guard<std::mutex> guard(lock);
        HandOverPending();
        wake = sleeping > woken;
        if (wake) ++woken;
      }
      if (wake) workReady.notify_one();
    }
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    queue.push_back(std::move(job));
    // Waking a worker is a system call: wake one only while some sleep that no earlier call has
    // woken already. Busy workers take the job when they are done.
    wake = sleeping > woken;
    if (wake) ++woken;
  }
  if (wake) workReady.notify_one();
}

void WorkerPool::HandOverPending() noexcept {
  std::size_t moved = 0;
  // Out of memory, what is not queued stays pending, where Wait finds it.
  try {
    for (; moved < pending.size(); ++moved) queue.push_back(std::move(pending[moved]));
  } catch (const std::bad_alloc&) {
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(moved));
}

void WorkerPool::HoldWakes() { holdingWakes = true; }

void WorkerPool::ReleaseWakes() {
  holdingWakes = false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    HandOverPending();
    wake = !queue.empty() && sleeping > woken;
    if (wake) ++woken;
  }
  // One worker is woken here; each worker woken wakes the next while jobs are left (WorkerLoop),
  // so that waking them all costs the owner one call, which never waits.
  if (wake) workReady.notify_one();
}

void WorkerPool::Wait(const std::shared_ptr<Job>& job) {
  // What the work wrote happened before done was set.
  if (job->done.load(std::memory_order_acquire)) return;
  // A job not handed over yet is known to no worker: it runs here, without the lock.
  if (const auto held = std::find(pending.begin(), pending.end(), job); held != pending.end()) {
    pending.erase(held);
    job->started = true;
    job->Run();
    job->done.store(true, std::memory_order_release);
    return;
  }
  std::unique_lock<std::mutex> guard(lock);
  if (!job->started) {
    job->started = true;
    queue.erase(std::find(queue.begin(), queue.end(), job));
    guard.unlock();
    job->Run();
    guard.lock();
    job->done.store(true, std::memory_order_release);
    return;
  }
  job->awaited = true;
  jobDone.wait(guard, [&job] { return job->done.load(std::memory_order_relaxed); });
}

void WorkerPool::WorkerLoop() {
  Platform::YieldToOtherThreads();
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    while (!closing && queue.empty()) {
      ++sleeping;
      workReady.wait(guard);
      --sleeping;
      if (woken > 0) --woken;
    }
    if (closing) return;
    std::shared_ptr<Job> job = std::move(queue.front());
    queue.pop_front();
    job->started = true;
    const bool wakeNext = !queue.empty() && sleeping > woken;
    if (wakeNext) ++woken;
    guard.unlock();
    if (wakeNext) workReady.notify_one();
    job->Run();
    guard.lock();
    // done is the last thing a worker touches of the job, so that its owner may queue the job
    // again once done is seen.
    const bool awaited = job->awaited;
    job->done.store(true, std::memory_order_release);
    if (awaited) jobDone.notify_all();
  }
}
