// The steps that bring an older maps.db to the current schema version, run by the opening inside
// the transaction it holds: columns and tables added and, from version 12, the chart migration,
// in which difficulties become hashed charts and the hit data of their scores leaves the file as
// replay files in the replays folder beside it. A step that fails leaves the rollback to the
// opening; the replay files the steps wrote are removed on request, so that a rolled-back
// upgrade leaves nothing behind.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "database/ScoreRecord.h"
#include "shared/EventList.h"

class SqlDatabase;
class SqlStatement;

class DatabaseUpgrade {
 public:
  // folder: where the database file lies (the replays folder the migration writes is beside it).
  // chartFolder: where relative chart paths lie (the game folder; the database's own folder but
  // for a copy of it). backup: the copy taken before the upgrade, named in the warning about
  // scores whose chart file cannot be read. progress is raised with (done, total) during the
  // chart migration. All must outlive the object.
  DatabaseUpgrade(SqlDatabase& database, const std::string& folder, const std::string& chartFolder,
                  const std::string& backup, EventList<std::int32_t, std::int32_t>& progress);

  // Runs every step from version up to the current version; false at the first that fails.
  bool RunSteps(int version);
  // The chart migration ran: the old tables were dropped, so the file is worth compacting.
  bool ChartsMigrated() const { return chartsMigrated; }
  // Why a migrated replay file could not be written in full; empty while every one could. Its hit
  // data would leave maps.db, so the upgrade must roll back.
  const std::string& ReplayFailure() const { return replayFailure; }
  std::string ReplaysFolder() const { return BesideDatabase("replays"); }
  // Removes every replay file the steps wrote; a file that stays is named in a Warning.
  void RemoveWrittenReplays();

 private:
  bool MigrateCharts();
  bool ReadDifficultyScores(SqlStatement& scores, const std::string& hash,
                            std::vector<ScoreRecord>& migrated);
  bool WriteReplay(const std::string& hash, std::int64_t timestamp,
                   const std::vector<std::uint8_t>& data, std::string& replay);
  std::string BesideDatabase(const std::string& relative) const;
  // Removes the temporaries an interrupted migration left in the chart folders of the replays
  // folder (one listing per chart folder, only when a migration runs).
  void RemoveLeftoverReplays();

  SqlDatabase& database;
  const std::string& folder;
  const std::string& chartFolder;
  const std::string& backup;
  EventList<std::int32_t, std::int32_t>& progress;
  bool chartsMigrated = false;
  std::string replayFailure;
  // Replay files this upgrade wrote: removed again when the upgrade rolls back.
  std::vector<std::string> writtenReplays;
  std::vector<std::string> createdFolders;  // in the order they were made
  std::set<std::string> namedReplays;       // every replay path given to a migrated score
};

// A time as local time in the form "%F_%H-%M-%S" (2021-03-04_10-05-09): migrated replay files
// are named by the time of their play, and backups by the time of the upgrade.
std::string LocalTimeStamp(std::int64_t unixSeconds);
