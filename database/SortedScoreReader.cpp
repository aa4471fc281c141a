/*
 * Two threads pass a fixed set of batches around in a ring: the reader's thread sorts, fills a
 * batch and queues it in ready, and the owner visits its rows and puts it back in free. One mutex
 * and one condition variable cover both directions and the state flags. Start comes first, then
 * WaitSorted, then VisitRows if the sort succeeded.
 */
#include "database/SortedScoreReader.h"

#include <new>
#include <system_error>
#include <utility>

#include "database/ScoreStorage.h"

namespace {

// Rows handed over at once: few lock round trips per row, and a batch is small.
constexpr std::size_t kRowsPerBatch = 1024;
// Batches read ahead of the owner, at most (the one it visits and the one being filled aside).
constexpr std::size_t kBatches = 4;

}  // namespace

SortedScoreReader::~SortedScoreReader() {
  {
    std::lock_guard<std::mutex> guard(lock);
    // Only HandOver looks at this flag, so a sort under way runs to its end before the join
    // returns.
    stopping = true;
  }
  changed.notify_all();
  if (thread.joinable()) thread.join();
}

bool SortedScoreReader::Start(const std::string& databasePath) {
  if (!connection.OpenReadOnly(databasePath)) return false;
  try {
    for (std::size_t i = 0; i < kBatches; ++i) {
      auto batch = std::make_unique<Batch>();
      batch->rows.resize(kRowsPerBatch);
      batch->fields.resize(kRowsPerBatch);
      free.push_back(std::move(batch));
    }
    ready.reserve(kBatches);
    filling = std::move(free.back());
    free.pop_back();
    // Started last, so the thread finds the connection, the batches and filling already set up.
    thread = std::thread([this] { Read(); });
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool SortedScoreReader::WaitSorted() {
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [this] { return SortEnded(); });
  return sorted;
}

bool SortedScoreReader::HandOver() {
  std::unique_lock<std::mutex> guard(lock);
  ready.push_back(std::move(filling));  // within the capacity reserved
  changed.notify_all();
  changed.wait(guard, [this] { return stopping || !free.empty(); });
  if (stopping) return false;
  filling = std::move(free.back());
  free.pop_back();
  // A batch comes back with the count of its last use; its rows keep their strings' memory.
  filling->count = 0;
  return true;
}

void SortedScoreReader::Read() {
  bool ok = false;
  bool stopped = false;
  bool outOfMemory = false;
  try {
    ok = SortStoredScoreRowsByReplay(connection, true);
    {
      std::lock_guard<std::mutex> guard(lock);
      sorted = ok;
      if (!ok) failure = connection.LastFailure();
      sortEnded.store(true, std::memory_order_release);
    }
    changed.notify_all();
    // finished stays false on this path, and VisitRows waits for it: hence VisitRows only after
    // WaitSorted gave true.
    if (!ok) return;
    ok = VisitSortedStoredScoreRows(
        connection,
        [this, &stopped](const StoredScoreRow& row, const StoredScoreFields& fields) {
          Batch& batch = *filling;
          batch.rows[batch.count] = row;
          batch.fields[batch.count] = fields;
          if (++batch.count == kRowsPerBatch && !HandOver()) {
            stopped = true;
            return false;
          }
          return true;
        },
        true);
    // The rest that fills no whole batch: of 2500 rows, two batches of 1024 went out above and 452
    // go here. After exactly 2048 the count is 0.
    if (ok && filling->count > 0) HandOver();
  } catch (const std::bad_alloc&) {
    ok = false;
    outOfMemory = true;
  }
  std::lock_guard<std::mutex> guard(lock);
  const SqlFailure shortOfMemory = {SqlFailureKind::MachineShort, "out of memory"};
  // Reached only when the sort threw; sorted is still false, so WaitSorted wakes and reports
  // failure.
  if (!SortEnded()) {
    // Out of memory before the sort could say: it failed.
    sortEnded.store(true, std::memory_order_release);
    failure = shortOfMemory;
  } else if (!ok && !stopped) {
    readFailed = true;
    failure = outOfMemory ? shortOfMemory : connection.LastFailure();
    stepMessage = outOfMemory ? shortOfMemory.message : connection.ErrorMessage();
    if (failure.kind == SqlFailureKind::None) failure = {SqlFailureKind::Other, stepMessage};
  }
  finished = true;
  changed.notify_all();
}

bool SortedScoreReader::VisitRows(const Visit& visit) {
  for (;;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [this] { return finished || !ready.empty(); });
      // Batches still queued when the thread finished are visited first, so a read failure is
      // reported only after the rows before it.
      if (ready.empty()) {
        endSeen = true;
        return !readFailed;
      }
      batch = std::move(ready.front());
      ready.erase(ready.begin());
    }
    for (std::size_t row = 0; row < batch->count; ++row) {
      if (!visit(batch->rows[row], batch->fields[row])) return false;
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      free.push_back(std::move(batch));  // within the capacity: never more than kBatches
    }
    changed.notify_all();
  }
}
