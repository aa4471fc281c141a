#include "shared/WorkerPool.h"

#include <algorithm>
#include <cstddef>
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
  held.clear();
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

namespace {

// The jobs of a burst handed to the workers at once: enough to take the lock seldom, few enough
// that the workers already busy never wait long for the burst's first jobs. They are handed
// over when the lock is free; while the workers hold it, more are held, up to the most, and
// only then does the owner wait for the lock.
constexpr std::size_t kHeldJobs = 32;
constexpr std::size_t kMostHeldJobs = 512;

// Attempts the owner makes at the lock before it sleeps until the lock is free: the workers hold
// it only to take or end a job, and an owner put to sleep waits for the system to wake it, often
// far longer than that.
constexpr int kOwnerLockAttempts = 256;

}  // namespace

void WorkerPool::Submit(std::shared_ptr<Job> job) {
  if (holdingWakes) {
    if (held.size() >= kMostHeldJobs) {
      LockAsOwner();
      std::lock_guard<std::mutex> guard(lock, std::adopt_lock);
      QueueHeld();
    } else if (held.size() >= kHeldJobs && lock.try_lock()) {
      std::lock_guard<std::mutex> guard(lock, std::adopt_lock);
      QueueHeld();
    }
    held.push_back(std::move(job));  // within the capacity reserved: never throws
    return;
  }
  bool wake = false;
  {
    LockAsOwner();
    std::lock_guard<std::mutex> guard(lock, std::adopt_lock);
    queue.push_back(std::move(job));
    // Waking a worker is a system call: wake one only while some sleep that no earlier call has
    // woken already. Busy workers take the job when they are done.
    wake = sleeping > woken;
    if (wake) ++woken;
  }
  if (wake) workReady.notify_one();
}

void WorkerPool::LockAsOwner() {
  for (int attempt = 0; attempt < kOwnerLockAttempts; ++attempt) {
    if (lock.try_lock()) return;
  }
  lock.lock();
}

void WorkerPool::HoldWakes() {
  // Without the capacity for a burst's held jobs, each job is queued at once, as outside one.
  try {
    held.reserve(kMostHeldJobs);
  } catch (const std::bad_alloc&) {
    return;
  }
  holdingWakes = true;
}

void WorkerPool::QueueHeld() {
  std::size_t queued = 0;
  try {
    for (; queued < held.size(); ++queued) queue.push_back(std::move(held[queued]));
  } catch (const std::bad_alloc&) {
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(queued));
    throw;
  }
  held.clear();
}

void WorkerPool::ReleaseWakes() {
  holdingWakes = false;
  bool wake = false;
  {
    LockAsOwner();
    std::lock_guard<std::mutex> guard(lock, std::adopt_lock);
    // Jobs that find no room in the queue stay held: Wait runs them.
    try {
      QueueHeld();
    } catch (const std::bad_alloc&) {
    }
    wake = !queue.empty() && sleeping > woken;
    if (wake) woken = sleeping;
  }
  // One call wakes every sleeping worker: a burst holds enough jobs for all of them.
  if (wake) workReady.notify_all();
}

void WorkerPool::Wait(const std::shared_ptr<Job>& job) {
  // What the work wrote happened before done was set.
  if (job->done.load(std::memory_order_acquire)) return;
  // A job still held has reached no worker: it runs here.
  const auto heldJob = std::find(held.begin(), held.end(), job);
  if (heldJob != held.end()) {
    held.erase(heldJob);
    job->started = true;
    job->Run();
    job->done.store(true, std::memory_order_release);
    return;
  }
  LockAsOwner();
  std::unique_lock<std::mutex> guard(lock, std::adopt_lock);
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
    guard.unlock();
    job->Run();
    guard.lock();
    job->done.store(true, std::memory_order_release);
    if (job->awaited) jobDone.notify_all();
  }
}
