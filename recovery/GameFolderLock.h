// The lock file beside maps.db: a real run holds it (an operating-system lock) from its start to
// its end, so that a second run on the same game folder refuses before it touches anything there.
// Runs that change nothing (a dry run, --verify) take no lock, but ask whether one is held so as
// not to replace the log of the run that holds it.
#pragma once

class FileLock;

inline constexpr char GameFolderLockFileName[] = "score-recovery.lock";

// True when another run of this program holds the lock file of the game folder (PathUtil's base
// folder) now. A missing lock file means no run holds it; nothing is created.
bool AnotherRunHoldsGameFolder();
// Takes the game folder's lock file (PathUtil's base folder) into lock for a run that changes
// what lies there. False when another run holds it or it cannot be made, with the refusal printed
// on standard error (not logged: the log file belongs to the run that holds the lock), ending in
// "press enter to exit." unless noWait.
bool LockGameFolderOrSay(FileLock& lock, bool noWait);
