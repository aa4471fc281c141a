// Reading the keys of many Scores rows on several threads: the rows are split into parts by
// ranges of rowids, and each part is read on a thread of its own through a read-only connection
// of its own, so that a table of a million rows is read in a fraction of the time one thread
// takes. The calling connection holds one read transaction for the whole read (in a
// rollback-journal file no commit can come between the parts), and each part's connection one
// from counting its rows to reading them; in WAL mode a commit may come between two parts' counts
// (each part is then of its own moment: as good as a read that ended a moment sooner or began a
// moment later), never into a part. Should a part still meet another number of rows than it
// counted, the whole read fails, so that the caller reads the rows again on one connection.
// Nothing is logged: a part that cannot be read
// fails the whole read, and the caller's read on its own connection then reports what is wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "database/ScoreRecord.h"
#include "database/SqlDatabase.h"

// What a read on threads calls; visit and partRead run on the part's thread (the calls for one
// part never overlap, those for different parts do) and must not throw.
struct ScoreKeysOnThreadsSteps {
  // On the calling thread, once every part is counted: the number of rows of each part, the
  // parts in rowid order. May throw: the threads are ended before the exception goes on.
  std::function<void(const std::vector<std::int64_t>& rowsOfPart)> counted;
  // For each row of a part, in rowid order.
  std::function<void(int part, const StoredScoreKeys& keys)> visit;
  // Once a part's rows were all visited, as many as counted.
  std::function<void(int part)> partRead;
};

// Reads the file path (whose connection database already is, on the calling thread) in as many
// parts as there are spans of rowidsPerPart rowids between the lowest and the highest, at most
// maxParts. False, and nothing called, when that is fewer than two parts (one thread reads them
// as fast). False also when a part could not be read, a thread could not be started, or a part
// held another number of rows when visited than when counted (visit is then called for no more
// than the counted rows of a part).
bool VisitStoredScoreKeysOnThreads(SqlDatabase& database, const std::string& path, int maxParts,
                                   std::int64_t rowidsPerPart,
                                   const ScoreKeysOnThreadsSteps& steps);
