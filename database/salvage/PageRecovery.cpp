/*
 * Runs the recovery extension over one database in a single pass, from opening to closing, and
 * turns its outcome into a result, a message and a flag.
 */
#include "database/salvage/PageRecovery.h"

#include <sqlite3.h>
#include <sqlite3recover.h>

bool RecoverPages(const std::string& source, const std::string& destination, std::string* reason,
                  bool* notADatabase) {
  *notADatabase = false;
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (result != SQLITE_OK) {
    *reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    // A failed open can still leave a handle behind, and closing a null one does nothing.
    sqlite3_close(db);
    return false;
  }
  sqlite3_recover* recover = sqlite3_recover_init(db, "main", destination.c_str());
  if (!recover) {
    *reason = "out of memory";
    sqlite3_close(db);
    return false;
  }
  // Rowids kept: Charts and Collections name their folder by its rowid.
  int on = 1;
  sqlite3_recover_config(recover, SQLITE_RECOVER_ROWIDS, &on);
  sqlite3_recover_config(recover, SQLITE_RECOVER_LOST_AND_FOUND,
                         const_cast<char*>(RecoveredLostRowsTable));
  sqlite3_recover_run(recover);
  // Code and message are taken before sqlite3_recover_finish, which frees the handle that holds
  // them.
  const int error = sqlite3_recover_errcode(recover);
  const bool finished = error == SQLITE_OK;
  if (!finished) *reason = sqlite3_recover_errmsg(recover);
  *notADatabase = (error & 0xFF) == SQLITE_NOTADB;
  sqlite3_recover_finish(recover);
  sqlite3_close(db);
  return finished;
}
