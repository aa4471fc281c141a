#include "database/DatabaseUpgrade.h"

#include <ctime>

#include "database/ChartHash.h"
#include "database/DatabaseSchema.h"
#include "database/ScoreStorage.h"
#include "database/SqlDatabase.h"
#include "shared/DiskFile.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/WholeFile.h"
#include "shared/platform/Platform.h"

namespace {

bool WholeFileEquals(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  DiskFile file;
  if (!file.OpenRead(path) || file.GetSize() != bytes.size()) return false;
  std::vector<std::uint8_t> content(bytes.size());
  if (!content.empty() &&
      file.Read(content.data(), static_cast<std::uint32_t>(content.size())) != content.size())
    return false;
  return content == bytes;
}

}  // namespace

DatabaseUpgrade::DatabaseUpgrade(SqlDatabase& database, const std::string& folder,
                                 const std::string& chartFolder, const std::string& backup,
                                 EventList<std::int32_t, std::int32_t>& progress)
    : database(database),
      folder(folder),
      chartFolder(chartFolder),
      backup(backup),
      progress(progress) {}

std::string DatabaseUpgrade::BesideDatabase(const std::string& relative) const {
  return PathUtil::Normalize(PathUtil::MakeAbsoluteFrom(relative, folder));
}

bool DatabaseUpgrade::RunSteps(int version) {
  for (int step = version; step < CurrentVersion; ++step) {
    bool done = true;
    switch (step) {
      case 8:
        done = database.Exec("ALTER TABLE Scores ADD COLUMN hitstats BLOB");
        break;
      case 9:
        done = database.Exec("ALTER TABLE Scores ADD COLUMN timestamp INTEGER");
        break;
      case 10:
        done = database.Exec("ALTER TABLE Difficulties ADD COLUMN hash TEXT");
        break;
      case 11:
        done = database.Exec(
            "CREATE TABLE Collections(collection TEXT, mapid INTEGER, UNIQUE(collection,mapid), "
            "FOREIGN KEY(mapid) REFERENCES Maps(rowid))");
        break;
      case 12:
        done = MigrateCharts();
        break;
      case 13:
        // The migrated tables were created with these columns already.
        if (!chartsMigrated) {
          done = database.Exec("ALTER TABLE Charts ADD COLUMN custom_offset INTEGER") &&
                 database.Exec("ALTER TABLE Scores ADD COLUMN user_name TEXT") &&
                 database.Exec("ALTER TABLE Scores ADD COLUMN user_id TEXT") &&
                 database.Exec("ALTER TABLE Scores ADD COLUMN local_score INTEGER");
        }
        done = done && database.Exec("UPDATE Charts SET custom_offset=0") &&
               database.Exec("UPDATE Scores SET local_score=1") &&
               database.Exec("UPDATE Scores SET user_name=\"\"") &&
               database.Exec("UPDATE Scores SET user_id=\"\"");
        break;
    }
    if (!done) return false;
  }
  return true;
}

// Difficulties become hashed charts: every score whose chart file can be read is kept, its
// chart_hash the hash of that file and its replay data written out to the replays folder.
bool DatabaseUpgrade::MigrateCharts() {
  std::int32_t total = 1;
  {
    SqlStatement count = database.Query("SELECT COUNT(rowid) FROM Difficulties");
    if (count.StepRow()) total = count.IntColumn(0);
    if (!count.IsValid() || count.StepFailed()) return false;
  }
  progress.Call(0, total);
  // What a killed migration was writing; it would otherwise lie in the replays folders for good.
  RemoveLeftoverReplays();

  std::vector<ScoreRecord> migrated;
  {
    SqlStatement difficulties = database.Query("SELECT rowid,path FROM Difficulties");
    SqlStatement countScores = database.Query("SELECT COUNT(*) FROM scores WHERE diffid=?");
    SqlStatement scores = database.Query(
        "SELECT rowid,score,crit,near,miss,gauge,gameflags,hitstats,timestamp,diffid FROM Scores "
        "WHERE diffid=?");
    if (!difficulties.IsValid() || !countScores.IsValid() || !scores.IsValid()) return false;

    for (std::int32_t i = 0; difficulties.StepRow(); ++i) {
      if (i % 16 == 0) progress.Call(i, total);
      const std::int32_t difficultyId = difficulties.IntColumn(0);
      const std::string chartPath = difficulties.TextColumn(1);

      countScores.BindInt(1, difficultyId);
      const bool hasScores = countScores.StepRow() && countScores.IntColumn(0) > 0;
      const bool countFailed = countScores.StepFailed();
      countScores.Reset();
      if (countFailed) return false;
      if (!hasScores) continue;

      DiskFile chart;
      if (!chart.OpenRead(PathUtil::IsAbsolute(chartPath)
                              ? chartPath
                              : PathUtil::MakeAbsoluteFrom(chartPath, chartFolder))) {
        Logf("Could not open chart file at \"%s\" scores will be lost.", LogSeverity::Warning,
             chartPath);
        Logf("The backup [%s] keeps them.", LogSeverity::Warning, backup);
        continue;
      }
      const std::string hash = HashChartFile(chart);
      scores.BindInt(1, difficultyId);
      const bool read = ReadDifficultyScores(scores, hash, migrated);
      scores.Reset();
      if (!read) return false;
    }
    if (difficulties.StepFailed()) return false;
  }  // every statement on the old tables is finalised before they are dropped

  if (!database.Exec("DROP TABLE IF EXISTS Maps") ||
      !database.Exec("DROP TABLE IF EXISTS Difficulties") || !CreateTables(database))
    return false;
  SqlStatement insert = database.Query(
      "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash) "
      "VALUES(?,?,?,?,?,?,?,?,?)");
  if (!insert.IsValid()) return false;
  const auto count = static_cast<std::int32_t>(migrated.size());
  for (std::int32_t k = 0; k < count; ++k) {
    BindScore(insert, migrated[k], false);
    if (!insert.Step()) return false;
    insert.Reset();
    if (k % 16 == 0) progress.Call(k, count);
  }
  chartsMigrated = true;
  return true;
}

bool DatabaseUpgrade::ReadDifficultyScores(SqlStatement& scores, const std::string& hash,
                                           std::vector<ScoreRecord>& migrated) {
  while (scores.StepRow()) {
    ScoreRecord score;
    score.score = scores.IntColumn(1);
    score.crit = scores.IntColumn(2);
    score.near = scores.IntColumn(3);
    score.miss = scores.IntColumn(4);
    score.gauge = static_cast<float>(scores.DoubleColumn(5));
    score.gameflags = static_cast<std::uint32_t>(scores.IntColumn(6));
    score.timestamp = scores.Int64Column(8);
    score.chart_hash = hash;
    if (!WriteReplay(hash, score.timestamp, scores.BlobColumn(7), score.replay)) return false;
    migrated.push_back(std::move(score));
  }
  return !scores.StepFailed();
}

// Sets replay to the path the score's row names. Plays of one chart within the same second
// share a time stamp, so later ones get "_2", "_3", ... before the extension; nothing of an
// existing name is ever replaced, but a file already holding exactly these bytes (left by an
// interrupted upgrade) is taken as it is. The file is written under a temporary name, flushed to
// disk (the commit takes the data out of maps.db) and only then given its name, so that a kill
// leaves no cut file under a replay's name. False, with replayFailure set, when the file cannot
// be written in full.
bool DatabaseUpgrade::WriteReplay(const std::string& hash, std::int64_t timestamp,
                                  const std::vector<std::uint8_t>& data, std::string& replay) {
  auto fail = [this](const char* what, const std::string& file, std::uint32_t error) {
    replayFailure = FormatString("%s [%s]: %s", what, file, SystemErrorText(error));
    return false;
  };
  for (const std::string& needed : {BesideDatabase("replays"), BesideDatabase("replays/" + hash)}) {
    std::uint32_t error = 0;
    if (Platform::IsFolder(needed)) continue;
    if (Platform::CreateFolder(needed, &error)) {
      createdFolders.push_back(needed);
      continue;
    }
    if (Platform::IsFile(needed)) {
      replayFailure = FormatString("[%s] is a file, not a folder", needed);
      return false;
    }
    return fail("cannot create", needed, error);
  }

  const std::string firstName =
      BesideDatabase("replays/" + hash + "/" + LocalTimeStamp(timestamp) + ".urf");
  int number = 1;
  for (;; ++number) {
    replay = WholeFile::NumberedName(firstName, number);
    if (namedReplays.count(replay)) continue;
    if (Platform::FileIdentity(replay).empty()) break;
    // Anything else of that name (a folder, a link to a device) is passed over, never opened.
    if (Platform::IsFile(replay) && WholeFileEquals(replay, data)) {
      namedReplays.insert(replay);
      return true;
    }
  }

  const std::string temporary = WholeFile::TemporaryPathFor(firstName);
  DiskFile file;
  std::uint32_t error = 0;
  if (!Platform::RemoveFile(temporary, &error)) return fail("cannot create", temporary, error);
  if (!file.CreateNew(temporary)) return fail("cannot create", temporary, file.LastError());
  const bool written =
      (data.empty() ||
       file.Write(data.data(), static_cast<std::uint32_t>(data.size())) == data.size()) &&
      file.FlushToDisk();
  error = file.LastError();
  file.Close();
  if (!written) {
    Platform::RemoveFile(temporary);
    return fail("cannot write", temporary, error);
  }
  // A name that only looked free (a dangling link, a file made since) is never replaced: the
  // next one is tried.
  for (;; ++number) {
    replay = WholeFile::NumberedName(firstName, number);
    if (namedReplays.count(replay)) continue;
    if (Platform::RenameFileNoReplace(temporary, replay, &error)) break;
    if (!Platform::IsAlreadyExistsError(error)) {
      Platform::RemoveFile(temporary);
      return fail("cannot create", replay, error);
    }
  }
  namedReplays.insert(replay);
  writtenReplays.push_back(replay);
  return true;
}

void DatabaseUpgrade::RemoveLeftoverReplays() {
  std::vector<Platform::FolderItem> charts;
  const std::string replays = ReplaysFolder();
  if (!Platform::ListFolder(replays, charts)) return;
  for (const Platform::FolderItem& chart : charts)
    if (chart.isFolder)
      WholeFile::RemoveLeftovers(PathUtil::MakeAbsoluteFrom(chart.name, replays), "");
}

void DatabaseUpgrade::RemoveWrittenReplays() {
  for (const std::string& replay : writtenReplays) {
    std::uint32_t error = 0;
    if (!Platform::RemoveFile(replay, &error))
      Logf("Could not remove [%s], written by the upgrade that was rolled back (%s)",
           LogSeverity::Warning, replay, SystemErrorText(error));
  }
  writtenReplays.clear();
  // Then the folders it made, the chart folders before the replays folder; one that holds
  // anything else now is not empty and stays.
  for (auto folder = createdFolders.rbegin(); folder != createdFolders.rend(); ++folder)
    Platform::RemoveFolder(*folder);
  createdFolders.clear();
}

// "%F" spelled out as "%Y-%m-%d": older C runtimes on Windows do not know it.
std::string LocalTimeStamp(std::int64_t unixSeconds) {
  std::tm local{};
  char text[128] = {0};
  if (!Platform::LocalTime(static_cast<std::time_t>(unixSeconds), &local) ||
      std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local) == 0)
    return FormatString("%lld", static_cast<long long>(unixSeconds));
  return text;
}
