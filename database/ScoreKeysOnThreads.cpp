#include "database/ScoreKeysOnThreads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "database/ScoreStorage.h"

namespace {

// What the part threads and the calling thread share, under lock.
struct Rendezvous {
  std::mutex lock;
  std::condition_variable changed;
  int partsCounted = 0;
  bool go = false;     // every part is counted and sized: visit
  bool abort = false;  // end without visiting
};

// One part: rows with rowids in [first, end).
struct Part {
  std::int64_t first = 0;
  std::int64_t end = 0;
  std::int64_t rows = -1;  // counted; -1 when it could not be
  bool read = false;       // visited, as many rows as counted
};

void ReadPart(const std::string& path, int index, Part& part, Rendezvous& meeting,
              const ScoreKeysOnThreadsSteps& steps) {
  SqlDatabase connection;
  // No wait for a lock: the calling connection holds the file's shared lock, so a lock met here
  // is a writer's, and waiting behind it would only hold the game up; the caller reads again.
  // A small page cache: every page is read once, and each connection keeps its own.
  bool usable = connection.OpenReadOnly(path) && connection.TryExec("PRAGMA cache_size = 16") &&
                connection.TryExec("BEGIN");
  std::int64_t rows = -1;
  if (usable) {
    SqlStatement count =
        connection.TryQuery("SELECT count(*) FROM Scores WHERE rowid >= ?1 AND rowid < ?2");
    count.BindInt64(1, part.first);
    count.BindInt64(2, part.end);
    if (count.StepRow()) rows = count.Int64Column(0);
  }
  {
    std::unique_lock<std::mutex> hold(meeting.lock);
    part.rows = rows;
    ++meeting.partsCounted;
    meeting.changed.notify_all();
    meeting.changed.wait(hold, [&] { return meeting.go || meeting.abort; });
    if (meeting.abort) return;
  }
  SqlStatement select = connection.TryQuery(std::string(SelectStoredScoreKeysSql) +
                                            " WHERE rowid >= ?1 AND rowid < ?2");
  select.BindInt64(1, part.first);
  select.BindInt64(2, part.end);
  StoredScoreKeys keys;
  std::int64_t visited = 0;
  while (visited < rows && select.StepRow()) {
    ReadStoredScoreKeyColumns(select, keys);
    steps.visit(index, keys);
    ++visited;
  }
  // Exactly the rows counted: one more, or a step that failed, fails the part.
  part.read = visited == rows && select.IsValid() && !select.StepRow() && !select.StepFailed();
  if (part.read && steps.partRead) steps.partRead(index);
}

}  // namespace

bool VisitStoredScoreKeysOnThreads(SqlDatabase& database, const std::string& path, int maxParts,
                                   std::int64_t rowidsPerPart,
                                   const ScoreKeysOnThreadsSteps& steps) {
  // The range of rowids, read in the calling connection's transaction, whose shared lock then
  // holds until the parts are read.
  const bool began = database.BeginReadTransaction();
  struct EndRead {
    SqlDatabase& database;
    bool began;
    ~EndRead() {
      if (began) database.EndReadTransaction();
    }
  } endRead{database, began};
  // Two subqueries: each is one step down the table's tree, where one min and max together
  // would read every row.
  SqlStatement range =
      database.TryQuery("SELECT (SELECT min(rowid) FROM Scores), (SELECT max(rowid) FROM Scores)");
  if (!range.StepRow() || range.IsNullColumn(0)) return false;
  const std::int64_t lowest = range.Int64Column(0);
  const std::int64_t highest = range.Int64Column(1);
  range.Finalize();
  if (highest == INT64_MAX || rowidsPerPart < 1) return false;
  // Equal spans of rowids: the rows of a table that only grows are spread evenly over them.
  // Computed without overflow for any rowids.
  const auto span = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest) + 1;
  const int parts = static_cast<int>(std::min<std::uint64_t>(
      std::max(maxParts, 0), span / static_cast<std::uint64_t>(rowidsPerPart)));
  if (parts < 2) return false;
  std::vector<Part> ranges(static_cast<std::size_t>(parts));
  for (int index = 0; index < parts; ++index) {
    const std::uint64_t from = span / parts * index + std::min<std::uint64_t>(span % parts, index);
    ranges[index].first = static_cast<std::int64_t>(static_cast<std::uint64_t>(lowest) + from);
    ranges[index].end = index + 1 < parts ? 0 : highest + 1;
    if (index > 0) ranges[index - 1].end = ranges[index].first;
  }

  Rendezvous meeting;
  std::vector<std::thread> threads;
  // Every thread is ended, however this call ends.
  struct Join {
    std::vector<std::thread>& threads;
    Rendezvous& meeting;
    ~Join() {
      {
        std::lock_guard<std::mutex> hold(meeting.lock);
        if (!meeting.go) meeting.abort = true;
      }
      meeting.changed.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  } join{threads, meeting};
  try {
    threads.reserve(ranges.size());
    for (int index = 0; index < parts; ++index)
      threads.emplace_back(ReadPart, std::cref(path), index, std::ref(ranges[index]),
                           std::ref(meeting), std::cref(steps));
  } catch (const std::system_error&) {
    return false;
  }
  std::vector<std::int64_t> rows;
  {
    std::unique_lock<std::mutex> hold(meeting.lock);
    meeting.changed.wait(hold, [&] { return meeting.partsCounted == parts; });
    for (const Part& part : ranges) {
      if (part.rows < 0) return false;
      rows.push_back(part.rows);
    }
  }
  steps.counted(rows);
  {
    std::lock_guard<std::mutex> hold(meeting.lock);
    meeting.go = true;
  }
  meeting.changed.notify_all();
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  return std::all_of(ranges.begin(), ranges.end(), [](const Part& part) { return part.read; });
}
