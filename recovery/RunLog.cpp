/*
 * Sets how the log file starts, writes the version line as the first entry, and derives the run's
 * log level from its options.
 */
#include "recovery/RunLog.h"

#include <cstdio>

#include "recovery/RunOptions.h"
#include "shared/Logger.h"

void StartRunLog(bool quiet, bool otherRunHoldsFolder, const char* runName) {
  // Has to come before the first Log call, which is the version line below.
  Logger::SetFileStart(otherRunHoldsFolder ? LogFileStart::None : LogFileStart::KeepPrevious);
  // The run names the build rather than the logger, which serves programs other than this one.
  Logger& logger = Logger::Instance();
  // Remembered rather than assumed on, so that a console already disabled stays disabled after the
  // version line.
  const bool console = logger.IsConsoleEnabled();
  if (quiet) logger.SetConsoleEnabled(false);
  Log(VersionText(), LogSeverity::Normal);
  logger.SetConsoleEnabled(console);
  if (otherRunHoldsFolder)
    Logf(
        "Another run of this tool is using the game folder: this %s writes no log file, so that "
        "the other run's log is kept.",
        LogSeverity::Normal, runName);
}

LogSeverity RunLogLevel(const RunOptions& options) {
  // Quiet is tested first and would win over verbose, a pair that ParseCommandLine refuses.
  if (options.quiet) return LogSeverity::Warning;
  if (options.verbose) return LogSeverity::Debug;
  return LogSeverity::Normal;
}

void WaitForEnterUnlessNoWait(const RunOptions& options) {
  if (!options.noWait) std::getchar();
}
