// Where the CSV report may go. The report replaces the file the player names, so that file must
// never be part of the game's data: not maps.db nor any file named after it beside it (SQLite's
// -journal, -wal and -shm, the backups, this program's temporaries), not the log, nothing inside
// the replays folder, and no existing file but an earlier report of this program. Every check
// asks the file system (identities and resolved paths), so that a link, "..", another letter
// case or drive letter where the system ignores it, or a hard link cannot get past it.
// Nothing is written and nothing is logged.
#pragma once

#include <string>

#include "shared/Logger.h"

// Empty when the report may be written to reportPath (absolute and normalised); otherwise one
// sentence that names the file, says why not and what to do. maps.db, the replays folder and
// the log are taken in PathUtil's base folder, as the run takes them.
std::string ReportTargetProblem(const std::string& reportPath);

// Judges reportPath and opens the report's CSV there (report.OpenCsv(path, &problem)). False, with
// the one sentence of refusal on standard error, when either fails: the caller then exits as for
// a bad command line, before anything is logged.
template <typename Report>
bool OpenReportOrRefuse(Report& report, const std::string& reportPath) {
  std::string problem = ReportTargetProblem(reportPath);
  if (problem.empty()) report.OpenCsv(reportPath, &problem);
  if (problem.empty()) return true;
  PrintToStandardError("score-recovery: %s\n", problem);
  return false;
}
