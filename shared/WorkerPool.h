// A fixed set of worker threads that run queued jobs in the order they were queued. The thread
// that queues them waits for each job it needs: Wait returns once the job has run, and runs it on
// the calling thread when no worker has taken it yet, so that waiting never depends on a worker
// being free. Jobs must not throw. The pool is used from one thread (the one that owns it).
// A job is either a function or an object of a class derived from Job: the object can hold its
// inputs and its result beside the pool's own state, in one allocation. The workers run a little
// below the owner's priority: the owner, which waits for them, is not kept from a core by them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  class Job;

  // Starts up to threads workers; fewer when the system refuses more (ThreadCount says how many;
  // with none, every job runs in Wait).
  explicit WorkerPool(int threads);
  // Lets the running jobs finish, drops the queued ones and joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int ThreadCount() const { return static_cast<int>(workers.size()); }
  std::shared_ptr<Job> Submit(std::function<void()> work);
  // Queues job (not queued before); it runs its Run once.
  void Submit(std::shared_ptr<Job> job);
  // While a Burst lives, Submit wakes no worker; at its end the sleeping ones are woken at once.
  // Waking a worker is a system call, and a worker woken for each job of a burst would go back
  // to sleep between them. Its jobs are also handed to the workers a few at a time, under one
  // lock, rather than each under its own: the owner queueing a burst then seldom waits for the
  // lock that the busy workers keep taking.
  class Burst {
   public:
    explicit Burst(WorkerPool& pool) : pool(pool) { pool.HoldWakes(); }
    ~Burst() { pool.ReleaseWakes(); }
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;

   private:
    WorkerPool& pool;
  };
  // Returns once job has run (on a worker or, when still queued, here).
  void Wait(const std::shared_ptr<Job>& job);
  // Ends the workers once their running jobs are done; queued jobs then run in Wait. For work
  // that should have the memory to itself (a retry after running out of memory).
  void StopWorkers();

 private:
  void WorkerLoop();
  // Takes the lock from the owner's thread (the caller then adopts it).
  void LockAsOwner();
  void HoldWakes();
  void ReleaseWakes();
  // Queues the jobs of the burst that are not queued yet, in order; the caller holds the lock.
  // Throws std::bad_alloc with those not queued still held.
  void QueueHeld();

  std::mutex lock;
  std::condition_variable workReady;  // a job was queued, the pool resumed or is closing
  std::condition_variable jobDone;    // a job that Wait waits for ended on a worker
  std::deque<std::shared_ptr<Job>> queue;
  std::vector<std::thread> workers;
  int sleeping = 0;           // workers waiting for a job
  int woken = 0;              // of those, woken and not yet running
  bool holdingWakes = false;  // read and written by the owner only
  // Jobs of the current burst not queued yet, in order; the owner's only, so no lock.
  std::vector<std::shared_ptr<Job>> held;
  bool closing = false;
};

class WorkerPool::Job {
 public:
  Job() = default;
  virtual ~Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

 protected:
  // The work, run once, on a worker or in Wait; what it writes is seen by the thread that waited.
  virtual void Run() = 0;

 private:
  friend class WorkerPool;
  bool started = false;  // guarded by the pool's lock
  // Written under the pool's lock, once the work has run; read without it by Wait, so that a
  // job done already costs its owner no lock.
  std::atomic<bool> done{false};
  bool awaited = false;  // Wait waits for it: its end must wake the owner
};
