// The recovery run: open the chart database, scan the replays folder, score every replay against
// its chart and store the result, report what became of each replay, print the summary and wait
// for Enter. Single-threaded; every per-replay failure is logged once and the run goes on.
#pragma once

#include <string>
#include <vector>

#include "recovery/RunOptions.h"

// Exit statuses of the program.
enum ExitStatus { ExitCompleted = 0, ExitBadCommandLine = 2, ExitDatabaseUnusable = 3 };

// Runs the whole tool on a parsed command line; returns the process exit status.
int RunRecovery(const RunOptions& options);

// The program: parses the command line, then runs.
int RunRecoveryProgram(int argc, char** argv);
