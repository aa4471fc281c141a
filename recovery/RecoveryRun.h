// The recovery run: open the chart database, scan the replays folder, score every replay against
// its chart and store the result, then print the summary and wait for Enter.
#pragma once

// Runs the whole tool; returns the process exit status.
int RunRecovery(int argc, char** argv);
