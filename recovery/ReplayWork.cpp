/*
 * Wraps chart scoring and replay reading so that log lines and memory exhaustion come back inside
 * the returned result instead of reaching the caller's thread as output or an exception.
 */
#include "recovery/ReplayWork.h"

#include <new>

#include "shared/DiskFile.h"
#include "shared/FileStream.h"

ChartWork LoadChartWork(const std::string& path, const std::string& requiredHash) {
  ChartWork work;
  try {
    ScopedLogCapture capture(work.log);
    work.score = ScoreChartFile(path, &requiredHash);
  } catch (const std::bad_alloc&) {
    // Drops whatever was scored before memory ran out, so that no partial score travels with the
    // flag.
    work.score = ChartScore();
    work.outOfMemory = true;
  }
  return work;
}

ReplayHits ReadReplayHits(const std::string& path) {
  ReplayHits hits;
  try {
    // The file is closed inside a capture too: a worker never logs.
    ScopedLogCapture countCapture(hits.countLog);
    // Declared after countCapture and so destroyed before it, which keeps the closing inside the
    // capture.
    DiskFile file;
    {
      ScopedLogCapture openCapture(hits.openLog);
      hits.opened = file.OpenRead(path);
      if (!hits.opened) hits.openError = file.LastError();
    }
    if (hits.opened) {
      // Both from the open itself.
      hits.fileSize = file.OpenedFacts().size;
      hits.lastWriteTime = file.OpenedFacts().lastWriteTime;
    }
    // A file over the limit leaves counted false, with opened and fileSize telling why.
    if (hits.opened && hits.fileSize <= LargestReplayFileSize) {
      hits.counted = CountHitRecords(file, hits.fileSize, hits.counts, &hits.digest);
    }
  } catch (const std::bad_alloc&) {
    hits.outOfMemory = true;
  }
  return hits;
}
