// Reading what a damaged SQLite file still holds, page by page, with SQLite's recovery extension
// (the code behind its shell's .recover). With DatabaseSalvage.cpp's help nothing else includes
// the extension: this file and SqlDatabase.cpp are the only ones that include <sqlite3.h>.
#pragma once

#include <string>

// The table the recovered file keeps rows in whose table could not be told (a page that no
// b-tree leads to any more): columns rootpgno, pgno, nfield, id (the row's rowid when known),
// then c0, c1, ... for its fields.
inline constexpr const char RecoveredLostRowsTable[] = "score_recovery_lost_rows";

// Writes into destination (a new file) every table and row that the recovery extension reads
// from source, with their rowids. source is opened for reading and writing, so that SQLite reads
// its -wal or rolls back its hot -journal as it would on any open: give it a copy, never a file
// that must stay byte-identical. True when the extension finished; false, with SQLite's message
// in *reason, when it could not run (*notADatabase set when SQLite finds no database in source
// at all: random bytes or text). Logs nothing.
bool RecoverPages(const std::string& source, const std::string& destination, std::string* reason,
                  bool* notADatabase);
