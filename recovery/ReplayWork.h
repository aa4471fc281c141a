// The work of a run that may be done on any thread, because it touches neither maps.db nor the
// run's state: loading and scoring a chart file, and reading and counting a replay's hit records.
// What the work would log is captured with its result (CapturedLog) for the run to log in its own
// order. A result whose capture overflowed, or whose work ran out of memory, is incomplete
// (NeedsRedo): the run does that work again itself, logging as it goes. So is one whose file
// could not be opened for want of open files or memory, which the other workers may have held.
#pragma once

#include <string>

#include "recovery/ChartScorer.h"
#include "recovery/ReplayRecords.h"
#include "shared/Logger.h"
#include "shared/platform/Platform.h"

struct ChartWork {
  ChartScore score;
  CapturedLog log;
  bool outOfMemory = false;
  // The machine ran short (memory, or open files: see ChartScore::openError); the workers should
  // step aside for the work to be redone.
  bool MachineShort() const {
    return outOfMemory || Platform::IsResourceShortageError(score.openError);
  }
  bool NeedsRedo() const { return MachineShort() || log.overflowed; }
};

// ScoreChartFile of path (absolute), which must hold the chart of requiredHash, captured.
ChartWork LoadChartWork(const std::string& path, const std::string& requiredHash);

struct ReplayHits {
  bool opened = false;         // the replay file could be opened (openLog: what opening it logged)
  bool counted = false;        // its records were counted into counts (false: a damaged replay)
  std::uint64_t fileSize = 0;  // of the opened file; one above LargestReplayFileSize is not read
  std::uint64_t lastWriteTime = 0;  // of the opened file (Windows file time)
  HitCounts counts;
  // SampledDigest of the whole file as it was read and counted (0: not known, as for a file larger
  // than one read).
  std::uint64_t digest = 0;
  CapturedLog openLog;
  CapturedLog countLog;
  bool outOfMemory = false;
  std::uint32_t openError = 0;  // when not opened: the system's code
  bool MachineShort() const { return outOfMemory || Platform::IsResourceShortageError(openError); }
  bool NeedsRedo() const { return MachineShort() || openLog.overflowed || countLog.overflowed; }
};

// Opens the replay file at path (absolute) and counts its hit records, captured.
ReplayHits ReadReplayHits(const std::string& path);
