// The words of a maps.db found damaged, the same whenever the damage shows (at the opening, while
// the stored scores are read, during a chart lookup, in a verify run): that maps.db is damaged,
// what became of the run, and what to do about it, naming the newest backup beside the file.
#pragma once

#include <string>

// The newest backup of the database at path that lies beside it (a "<name>_<time>.bak" of an
// upgrade or a "<name>_<time>.before-recovery" of a run), by the time in its name; empty when
// there is none.
std::string NewestBackupBeside(const std::string& path);

// What a player does about the damaged database at path, as one or two sentences.
std::string DamagedDatabaseRemedy(const std::string& path);

// Logs one Error: the database at path is damaged (cause: SQLite's words), then whatWasDone
// (what the run did and did not do, one or more sentences), then the remedy.
void LogDamagedDatabase(const std::string& path, const std::string& cause,
                        const std::string& whatWasDone);
