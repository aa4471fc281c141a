// The work of a run that may be done on any thread, because it touches neither maps.db nor the
// run's state: loading and scoring a chart file, and reading and counting a replay's hit records.
// What the work would log is captured with its result (CapturedLog) for the run to log in its own
// order. A result whose capture overflowed, or whose work ran out of memory, is incomplete
// (NeedsRedo): the run does that work again itself, logging as it goes.
#pragma once

#include <string>

#include "recovery/ChartScorer.h"
#include "recovery/ReplayRecords.h"
#include "shared/Logger.h"

struct ChartWork {
  ChartScore score;
  CapturedLog log;
  bool outOfMemory = false;
  bool NeedsRedo() const { return outOfMemory || log.overflowed; }
};

// ScoreChartFile of path (absolute), captured.
ChartWork LoadChartWork(const std::string& path);

struct ReplayHits {
  bool opened = false;         // the replay file could be opened (openLog: what opening it logged)
  bool counted = false;        // its records were counted into counts (false: a damaged replay)
  std::uint64_t fileSize = 0;  // of the opened file; one above LargestReplayFileSize is not read
  HitCounts counts;
  CapturedLog openLog;
  CapturedLog countLog;
  bool outOfMemory = false;
  bool NeedsRedo() const { return outOfMemory || openLog.overflowed || countLog.overflowed; }
};

// Opens the replay file at path (absolute) and counts its hit records, captured.
ReplayHits ReadReplayHits(const std::string& path);
