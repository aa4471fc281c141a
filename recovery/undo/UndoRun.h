// --undo: puts back the copy that the last run which changed maps.db left to undo itself (its
// ".before-recovery" copy, or the upgrade's ".bak"), and keeps the maps.db it replaces as
// "maps.db_<local time>.undone". The copy goes back only when its record (UndoRecord.h) says
// that maps.db is as that run left it, no other run of this tool holds the game folder and the
// game does not hold maps.db: scores the game added since would otherwise be lost. Every
// refusal changes nothing and says why and what to do. With --dry-run it says what it would do.
#pragma once

struct RunOptions;

// Runs --undo in the game folder (PathUtil's base folder); returns the process exit status:
// ExitCompleted when the copy was put back (or a dry run found that it could be),
// ExitDatabaseUnusable when nothing was put back.
int RunUndo(const RunOptions& options);
