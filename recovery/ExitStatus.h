// The exit statuses of the program, one list for every kind of run.
#pragma once

// ExitDiffers: a verify run found stored scores that differ from their replays (like cmp and
// diff). ExitIncomplete: the run went on to its end but could not write everything it should
// have (maps.db stopped taking scores, or the report could not be written).
enum ExitStatus {
  ExitCompleted = 0,
  ExitDiffers = 1,
  ExitBadCommandLine = 2,
  ExitDatabaseUnusable = 3,
  ExitIncomplete = 4
};
