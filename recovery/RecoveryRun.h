// The recovery run: open the chart database, scan the replays folder, score every replay against
// its chart and store the result, report what became of each replay, print the summary and wait
// for Enter. One thread walks the replays in scan order, logs, stores and reports; with more than
// one job, worker threads load charts and read replays ahead of it (ReplayPipeline), and what is
// logged, stored and reported is the same for any number of them. Every per-replay failure is
// logged once and the run goes on, except that once maps.db stops taking scores (full disk, a
// lock held past the wait, an I/O error) one Error says so and nothing more is tried. A replay
// counts as stored only once its row is committed. A real run holds a lock file beside maps.db
// from its start to its end, so a second run on the same game folder refuses before touching
// anything there.
#pragma once

#include <string>
#include <vector>

#include "recovery/ExitStatus.h"
#include "recovery/RunOptions.h"

// Runs the whole tool on a parsed command line; returns the process exit status.
int RunRecovery(const RunOptions& options);

// The program: parses the command line, then runs the recovery or, with --verify, the verify run.
int RunRecoveryProgram(int argc, char** argv);
