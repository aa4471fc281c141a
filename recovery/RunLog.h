// The first lines of every run's log. The previous run's log is kept once before the log file is
// emptied, and a run that changes nothing writes no log file at all while another run holds the
// game folder, so that the other run's log is kept. The first line names the build, so that a
// log sent in by a player says which build wrote it.
#pragma once

#include "shared/Logger.h"

struct RunOptions;

// Starts the log of a run. quiet: the version line goes to the file only. otherRunHoldsFolder
// (only for runs that change nothing): no log file, and one line says so, naming the run
// ("dry run", "verify run").
void StartRunLog(bool quiet, bool otherRunHoldsFolder, const char* runName);

// The level a run logs at once its database is open: Warning with --quiet, Debug with --verbose,
// Normal otherwise.
LogSeverity RunLogLevel(const RunOptions& options);
// Waits for Enter at the end of a run, unless --no-wait.
void WaitForEnterUnlessNoWait(const RunOptions& options);

// Logs a Normal line even in a quiet run (what was done to maps.db, how to undo it).
template <typename... Args>
void Announce(FormatText<Args...> format, const Args&... args) {
  Logger& logger = Logger::Instance();
  const LogSeverity level = logger.GetLogLevel();
  if (level > LogSeverity::Normal) logger.SetLogLevel(LogSeverity::Normal);
  Logf(format, LogSeverity::Normal, args...);
  logger.SetLogLevel(level);
}
