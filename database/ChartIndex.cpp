/*
 * Turns rows of the Folders, Charts and Scores tables into records, either one chart for a lookup
 * by hash or the whole set for the in-memory index. A load clears the index, then reads folders,
 * charts and scores in that order, because charts attach to folders already read and scores to
 * charts already read. The first failed read ends the load and empties the index again. The
 * lookups leave the index alone: they share the column reader with the load and hand out records
 * of their own.
 */
#include "database/ChartIndex.h"

#include <algorithm>

#include "database/SqlDatabase.h"

namespace {

// A statement of the index failed: report why and let the caller discard what was read.
bool ReadFailed(SqlDatabase& database, std::string* error) {
  // Taken at once, since a later call on the same connection can replace SQLite's message.
  if (error) *error = database.ErrorMessage();
  return false;
}

}  // namespace

// The numbers are positions in SelectChartsSql counted from 0, so a column inserted there shifts
// all those after it: hash is 15 now and would become 16 with one more column before it.
void ReadChartRecord(SqlStatement& row, ChartRecord& chart) {
  chart.id = row.IntColumn(0);
  chart.folderId = row.IntColumn(1);
  chart.path = row.TextColumn(2);
  chart.title = row.TextColumn(3);
  chart.artist = row.TextColumn(4);
  chart.title_translit = row.TextColumn(5);
  chart.artist_translit = row.TextColumn(6);
  chart.jacket_path = row.TextColumn(7);
  chart.effector = row.TextColumn(8);
  chart.illustrator = row.TextColumn(9);
  chart.diff_name = row.TextColumn(10);
  chart.diff_shortname = row.TextColumn(11);
  chart.bpm = row.TextColumn(12);
  chart.diff_index = row.IntColumn(13);
  chart.level = row.IntColumn(14);
  chart.hash = row.TextColumn(15);
  chart.preview_file = row.TextColumn(16);
  chart.preview_offset = row.IntColumn(17);
  chart.preview_length = row.IntColumn(18);
  chart.lwt = row.Int64Column(19);
  chart.custom_offset = row.IntColumn(20);
}

std::unique_ptr<ChartRecord> FindChartByHash(SqlDatabase& database, SqlStatement& select,
                                             const std::string& hash, bool* readFailed) {
  if (readFailed) *readFailed = false;
  // A statement that failed to compile stays invalid, so the next call tries again.
  if (!select.IsValid())
    select = database.TryQuery(std::string(SelectChartsSql) + " WHERE hash = ?");
  if (!select.IsValid()) {
    if (readFailed) *readFailed = true;
    return nullptr;
  }
  select.BindText(1, hash);
  return ReadFirstChart(select, readFailed);
}

// Sets *readFailed but never clears it, so a caller must clear it beforehand.
std::unique_ptr<ChartRecord> ReadFirstChart(SqlStatement& select, bool* readFailed) {
  std::unique_ptr<ChartRecord> chart;
  if (select.StepRow()) {
    chart = std::make_unique<ChartRecord>();
    ReadChartRecord(select, *chart);
  } else if (select.StepFailed() && readFailed) {
    *readFailed = true;
  }
  // Resetting ends the read, which would otherwise stay open on the database. It comes after
  // StepFailed and the copying of the columns, which both need the statement as the step left it.
  select.Reset();
  return chart;
}

bool ChartIndex::LoadIndex(SqlDatabase& database, std::string* error) {
  ClearIndex();
  if (ReadFolders(database, error) && ReadCharts(database, error) &&
      (!loadsScores || ReadScores(database, error)))
    return true;
  ClearIndex();
  return false;
}

bool ChartIndex::ReadFolders(SqlDatabase& database, std::string* error) {
  SqlStatement rows = database.TryQuery("SELECT rowid, path FROM Folders");
  if (!rows.IsValid()) return ReadFailed(database, error);
  while (rows.StepRow()) {
    auto folder = std::make_unique<FolderRecord>();
    folder->id = rows.IntColumn(0);
    folder->path = rows.TextColumn(1);
    // Taken before the insertion below, so the first folder gets 0.
    folder->loadIndex = static_cast<std::int32_t>(foldersById.size());
    // The map stores the bare pointer while folder still owns the record; moving the owner
    // afterwards does not change the record's address. Of two folders with one path, the later row
    // wins here, though both stay in foldersById.
    foldersByPath[folder->path] = folder.get();
    foldersById[folder->id] = std::move(folder);
  }
  // StepRow ends the loop both at the last row and on an error; only this check tells a full read
  // from a partial one.
  if (rows.StepFailed()) return ReadFailed(database, error);
  // The map is ordered by id, so its last key is the highest: ids 1, 2 and 7 give 8.
  nextFolderId = foldersById.empty() ? 1 : foldersById.rbegin()->first + 1;
  return true;
}

bool ChartIndex::ReadCharts(SqlDatabase& database, std::string* error) {
  SqlStatement rows = database.TryQuery(SelectChartsSql);
  if (!rows.IsValid()) return ReadFailed(database, error);
  while (rows.StepRow()) {
    auto chart = std::make_unique<ChartRecord>();
    ReadChartRecord(rows, *chart);
    chartsByHash[chart->hash] = chart.get();
    auto folder = foldersById.find(chart->folderId);
    if (folder != foldersById.end()) folder->second->charts.push_back(chart.get());
    chartFileStamps[chart->path] = {chart->id, chart->hash.empty() ? 0 : chart->lwt};
    chartsById[chart->id] = std::move(chart);
  }
  if (rows.StepFailed()) return ReadFailed(database, error);
  // Sorting once at the end gives the order that sorting after every append would.
  for (auto& [id, folder] : foldersById) {
    // Charts given as (diff_index, level) (1, 16), (0, 18), (0, 12) become (0, 12), (0, 18), (1,
    // 16). Full ties keep the order in which they were read.
    std::stable_sort(folder->charts.begin(), folder->charts.end(),
                     [](const ChartRecord* a, const ChartRecord* b) {
                       if (a->diff_index != b->diff_index) return a->diff_index < b->diff_index;
                       return a->level < b->level;
                     });
  }
  return true;
}

bool ChartIndex::ReadScores(SqlDatabase& database, std::string* error) {
  SqlStatement rows = database.TryQuery(
      "SELECT rowid,score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,user_name,"
      "user_id,local_score FROM Scores");
  if (!rows.IsValid()) return ReadFailed(database, error);
  while (rows.StepRow()) {
    auto score = std::make_unique<ScoreRecord>();
    score->id = rows.IntColumn(0);
    score->score = rows.IntColumn(1);
    score->crit = rows.IntColumn(2);
    score->near = rows.IntColumn(3);
    score->miss = rows.IntColumn(4);
    score->gauge = static_cast<float>(rows.DoubleColumn(5));
    // A negative column value wraps modulo 2^32: -1 becomes 4294967295.
    score->gameflags = static_cast<std::uint32_t>(rows.IntColumn(6));
    score->replay = rows.TextColumn(7);
    score->timestamp = rows.Int64Column(8);
    score->chart_hash = rows.TextColumn(9);
    score->user_name = rows.TextColumn(10);
    score->user_id = rows.TextColumn(11);
    score->local_score = rows.IntColumn(12) != 0;
    // Where several charts share a hash, only the one chartsByHash holds receives the scores; the
    // others keep empty lists.
    auto chart = chartsByHash.find(score->chart_hash);
    if (chart == chartsByHash.end()) continue;  // its row stays in the database
    chart->second->scores.push_back(score.get());
    // Growth of the vector moves the owning pointers, not the records, so the pointers in the
    // charts' lists stay valid.
    scores.push_back(std::move(score));
  }
  if (rows.StepFailed()) return ReadFailed(database, error);
  for (auto& [id, chart] : chartsById) {
    std::stable_sort(
        chart->scores.begin(), chart->scores.end(),
        [](const ScoreRecord* a, const ScoreRecord* b) { return a->score > b->score; });
  }
  return true;
}

// Holders of pointers go before what they point to: the lookup maps first, then folders, charts
// and scores. The loadsScores setting survives.
void ChartIndex::ClearIndex() {
  foldersByPath.clear();
  chartsByHash.clear();
  foldersById.clear();
  chartsById.clear();
  scores.clear();
  chartFileStamps.clear();
  nextFolderId = 1;
}

// The pointers are valid only until the next ClearIndex or LoadIndex.
std::map<std::int32_t, FolderRecord*> ChartIndex::FolderMap() const {
  std::map<std::int32_t, FolderRecord*> folders;
  for (const auto& [id, folder] : foldersById) folders[id] = folder.get();
  return folders;
}
