// The lock file beside maps.db: a real run holds it (an operating-system lock) from its start to
// its end, so that a second run on the same game folder refuses before it touches anything there.
// Runs that change nothing (a dry run, --verify) take no lock, but ask whether one is held so as
// not to replace the log of the run that holds it.
#pragma once

inline constexpr char GameFolderLockFileName[] = "score-recovery.lock";

// True when another run of this program holds the lock file of the game folder (PathUtil's base
// folder) now. A missing lock file means no run holds it; nothing is created.
bool AnotherRunHoldsGameFolder();
