#include "shared/WorkerPool.h"

#include <algorithm>
#include <new>
#include <system_error>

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

std::shared_ptr<WorkerPool::Job> WorkerPool::Submit(std::function<void()> work) {
  auto job = std::make_shared<Job>(std::move(work));
  {
    std::lock_guard<std::mutex> guard(lock);
    queue.push_back(job);
  }
  workReady.notify_one();
  return job;
}

void WorkerPool::Wait(const std::shared_ptr<Job>& job) {
  std::unique_lock<std::mutex> guard(lock);
  if (!job->started) {
    job->started = true;
    queue.erase(std::find(queue.begin(), queue.end(), job));
    guard.unlock();
    job->work();
    job->work = nullptr;
    guard.lock();
    job->done = true;
    return;
  }
  jobDone.wait(guard, [&job] { return job->done; });
}

void WorkerPool::WorkerLoop() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    workReady.wait(guard, [this] { return closing || !queue.empty(); });
    if (closing) return;
    std::shared_ptr<Job> job = std::move(queue.front());
    queue.pop_front();
    job->started = true;
    guard.unlock();
    job->work();
    job->work = nullptr;
    guard.lock();
    job->done = true;
    jobDone.notify_all();
  }
}
