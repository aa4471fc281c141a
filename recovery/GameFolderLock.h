// The lock file of a maps.db: a real run holds it (an operating-system lock) from its start to its
// end, so that a second run on the same maps.db refuses before it touches anything. The file lies
// beside maps.db as the file system resolves it (every link followed), so that two game folders
// whose maps.db is one file (linked into a second install, reached through a bind mount or in
// another letter case) share one lock; it is never removed, since another run may be about to
// lock it. Runs that change nothing (a dry run, --verify) take no lock, but ask whether one is
// held so as not to replace the log of the run that holds it; since that question holds the lock
// for a moment, a real run that finds it held tries again for a second before it refuses.
#pragma once

#include <string>

class FileLock;

inline constexpr char GameFolderLockFileName[] = "score-recovery.lock";

// The lock file of the maps.db in PathUtil's base folder: beside the file maps.db resolves to,
// or, while there is none, in the resolved base folder.
std::string GameFolderLockPath();

// True when another run of this program holds the lock file of the game folder's maps.db now. A
// missing lock file means no run holds it; nothing is created.
bool AnotherRunHoldsGameFolder();

// Takes lock on GameFolderLockPath() for a real run. False, with one refusal on standard error
// (not logged: the log file belongs to the run that holds the lock), when another run holds it
// or it cannot be created; noWait: the refusal says nothing of Enter.
bool LockGameFolder(FileLock& lock, bool noWait);
