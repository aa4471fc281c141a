// The stored scores in the order of their replay paths (then of their rowids), read on a thread
// of its own through a read-only connection of its own to maps.db: the thread sorts them into
// that connection's temporary table (the one step that reads maps.db, as
// VisitStoredScoreRowsByReplay does, so that no read of maps.db stays open while the rows are
// used), then reads them from there in batches that the owner takes in order. At most a few
// batches are read ahead: memory does not grow with the table. The connection waits for no lock
// and the reader logs nothing: what failed is kept for the owner, who may then sort on a
// connection of its own, which waits and says so. Every call but SortEnded comes from the thread
// that owns the reader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/ScoreRecord.h"
#include "database/SqlDatabase.h"

class SortedScoreReader {
 public:
  using Visit = std::function<bool(const StoredScoreRow&, const StoredScoreFields&)>;

  SortedScoreReader() = default;
  // Stops the reading where it is and ends the thread.
  ~SortedScoreReader();
  SortedScoreReader(const SortedScoreReader&) = delete;
  SortedScoreReader& operator=(const SortedScoreReader&) = delete;

  // Opens the maps.db at databasePath read-only and starts the sort on the reader's thread; false
  // when the connection, the memory or the thread could not be had (nothing is started).
  bool Start(const std::string& databasePath);
  // Whether the sort has ended, well or not; from any thread.
  bool SortEnded() const { return sortEnded.load(std::memory_order_acquire); }
  // Waits for the end of the sort: true when the rows are sorted, false when the sort failed
  // (Failure() says why; nothing more is read).
  bool WaitSorted();
  // Calls visit with each sorted row in turn, on the calling thread, as the reader's thread reads
  // them; visit returns false to stop. False when a read failed (ReadFailed(), Failure() says
  // why; the rows before were visited) or visit stopped it. After WaitSorted gave true, once.
  bool VisitRows(const Visit& visit);
  bool ReadFailed() const { return endSeen && readFailed; }
  const SqlFailure& Failure() const { return failure; }
  // SQLite's own message for the read that failed, as the SQL layer would have logged it.
  const std::string& StepMessage() const { return stepMessage; }

 private:
  struct Batch {
    std::vector<StoredScoreRow> rows;
    std::vector<StoredScoreFields> fields;
    std::size_t count = 0;
  };
  void Read();
  // Hands the batch being filled to the owner, and waits for one to fill next; false when the
  // owner stopped.
  bool HandOver();

  SqlDatabase connection;  // the reader thread's alone once it runs
  std::thread thread;
  std::atomic<bool> sortEnded{false};
  std::mutex lock;
  std::condition_variable changed;  // a batch was handed over or given back, or the state moved
  // Guarded by lock:
  bool sorted = false;
  bool finished = false;  // the thread read its last row (or failed, or was stopped)
  bool stopping = false;  // the owner wants nothing more
  std::vector<std::unique_ptr<Batch>> ready;  // in order, for the owner
  std::vector<std::unique_ptr<Batch>> free;   // for the thread to fill
  // Set by the thread before finished (or the end of the sort) is, and never after; read by the
  // owner once it saw that:
  bool readFailed = false;
  SqlFailure failure;
  std::string stepMessage;
  std::unique_ptr<Batch> filling;  // the thread's
  bool endSeen = false;            // the owner's: VisitRows saw the thread finished
};
