// Opening maps.db: read its schema version, then create the tables of a new file, back up and
// upgrade an older one, or load the index of a current one. Stored data is never dropped on a
// failed open: only a file without a Database table and without any of the data tables counts
// as new, and a file that cannot be read, has a version this program does not know, cannot be
// backed up or fails to upgrade is left byte-identical. The upgrade steps and the version stamp
// run in one transaction, so an interrupted upgrade leaves the old file. Runs on the thread that
// constructs the ChartDatabase.
#pragma once

#include <cstdint>
#include <string>

#include "database/ChartDatabase.h"

class ChartIndex;
class SqlDatabase;

// Runs the whole opening on a closed database object. Every outcome other than Created, Current
// and Upgraded has logged its reason (Unusable: one Error line naming the file). The index is
// loaded, and onIndexLoaded raised, only for a current file. The upgrade raises the upgrade
// events of events. Relative chart paths of old files and the replays folder that the
// migration writes are taken beside the database file.
DatabaseOpenOutcome OpenChartDatabase(SqlDatabase& database, const std::string& path, bool readOnly,
                                      ChartIndex& index, ChartDatabase& events);

// A time as local time in the form "%F_%H-%M-%S" (2021-03-04_10-05-09).
std::string LocalTimeStamp(std::int64_t unixSeconds);
// The copy taken before an upgrade: the database path + "_" + LocalTimeStamp + ".bak".
std::string BackupPathFor(const std::string& databasePath, std::int64_t unixSeconds);
