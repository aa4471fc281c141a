/*
 * Rebuilds the data tables, dropping each name first because a plain CREATE TABLE fails when the
 * table exists.
 */
#include "database/DatabaseSchema.h"

#include "database/SqlDatabase.h"

bool CreateTables(SqlDatabase& database) {
  static const char* const statements[] = {
      "DROP TABLE IF EXISTS Folders",
      "DROP TABLE IF EXISTS Charts",
      "DROP TABLE IF EXISTS Scores",
      "DROP TABLE IF EXISTS Collections",
      CreateFoldersSql,
      CreateChartsSql,
      CreateScoresSql,
      CreateCollectionsSql,
  };
  bool allDone = true;
  // Exec stands left of &&, so an earlier failure cannot short-circuit later statements.
  for (const char* sql : statements) allDone = database.Exec(sql) && allDone;
  return allDone;
}
