// The verify run (--verify): recomputes every score stored in maps.db from the replay file its
// row names and compares score, crit, near and miss with the row. maps.db is opened read-only and
// nothing is written but the log and the report; the rows stream in the order of their replay
// paths through one statement, so that memory stays flat and a run of rows of one chart loads
// that chart once. Each row is scored exactly as the recovery run scores a replay, with the same
// messages for the same failures. The rows are read in bounded windows, at most three held at
// once: while one is checked, the replay files of the one after next are looked for and read on
// the replay pipeline's workers (--jobs), read ahead by the system first when they are not in
// its cache, and the charts of the next are loaded on those workers; with one job, all of it on
// the calling thread. The log, the report and the exit status are the same for any number of
// jobs.
#pragma once

#include "recovery/ExitStatus.h"
#include "recovery/RunOptions.h"

// Runs the verify run on a parsed command line: ExitCompleted when every row checked agrees,
// ExitDiffers when some differ, ExitDatabaseUnusable when maps.db cannot be read (or stops being
// readable during the run), ExitIncomplete when the report could not be written,
// ExitBadCommandLine for a report that is refused.
int RunVerify(const RunOptions& options);
