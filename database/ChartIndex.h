// The chart lookup by hash, and the in-memory index of folders, charts and scores that a
// current database loads when it opens. The index owns every record it holds; the by-hash and
// by-path maps only point into it. Records hold pointers to each other, so the index is neither
// copied nor moved. Used from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/ChartRecord.h"
#include "database/ScoreRecord.h"

class SqlDatabase;
class SqlStatement;

// The columns every chart read selects, in the order ReadChartRecord expects.
inline constexpr const char SelectChartsSql[] =
    "SELECT rowid,folderId,path,title,artist,title_translit,artist_translit,jacket_path,effector,"
    "illustrator,diff_name,diff_shortname,bpm,diff_index,level,hash,preview_file,preview_offset,"
    "preview_length,lwt,custom_offset FROM Charts";

// Fills chart from the current row of a statement that selects the columns of SelectChartsSql.
void ReadChartRecord(SqlStatement& row, ChartRecord& chart);
// Runs select (bound, selecting the columns of SelectChartsSql) for its first row, as a new
// record, and resets it; null when there is no row, or when the step failed: then *readFailed
// (when given) is set.
std::unique_ptr<ChartRecord> ReadFirstChart(SqlStatement& select, bool* readFailed);

// The first chart SQLite delivers whose hash equals hash exactly (letter case counts), as a new
// record owned by the caller, with empty scores; null when there is none or the read failed.
// A failed read logs nothing and sets *readFailed (when given; otherwise it is cleared), so that
// the caller never mistakes it for a missing chart (the database's LastFailure() tells why).
// select caches the compiled lookup: pass an empty statement the first time and the same one
// afterwards (it must not outlive the database).
std::unique_ptr<ChartRecord> FindChartByHash(SqlDatabase& database, SqlStatement& select,
                                             const std::string& hash, bool* readFailed = nullptr);

class ChartIndex {
 public:
  ChartIndex() = default;
  ~ChartIndex() { ClearIndex(); }
  ChartIndex(const ChartIndex&) = delete;
  ChartIndex& operator=(const ChartIndex&) = delete;

  // Replaces the index with the folders, charts and scores of the database. Folders come in
  // rowid order, each folder's charts ascending by diff_index then level, each chart's scores
  // highest first. A score whose chart_hash names no chart is left out; a chart whose folder is
  // missing is indexed by id, hash and path but is in no folder's list. False when a read
  // failed: the index then holds nothing and *error (when given) SQLite's message.
  bool LoadIndex(SqlDatabase& database, std::string* error = nullptr);
  // Destroys every record.
  void ClearIndex();
  // With false, later loads leave every chart's score list empty and read no score (a caller
  // that never looks at them spares memory that grows with the Scores table). True by default.
  void SetLoadsScores(bool loads) { loadsScores = loads; }

  const std::map<std::int32_t, std::unique_ptr<FolderRecord>>& FoldersById() const {
    return foldersById;
  }
  const std::map<std::int32_t, std::unique_ptr<ChartRecord>>& ChartsById() const {
    return chartsById;
  }
  // One chart per hash: of charts sharing a hash, the one read last.
  const std::map<std::string, ChartRecord*>& ChartsByHash() const { return chartsByHash; }
  const std::map<std::string, FolderRecord*>& FoldersByPath() const { return foldersByPath; }
  // Chart path -> (chart id, lwt when the chart has a hash, else 0).
  const std::map<std::string, std::pair<std::int32_t, std::int64_t>>& ChartFileStamps() const {
    return chartFileStamps;
  }
  std::int32_t NextFolderId() const { return nextFolderId; }
  // The index as a map of folder id to record, the shape announced when it is loaded.
  std::map<std::int32_t, FolderRecord*> FolderMap() const;

 private:
  bool ReadFolders(SqlDatabase& database, std::string* error);
  bool ReadCharts(SqlDatabase& database, std::string* error);
  bool ReadScores(SqlDatabase& database, std::string* error);

  std::map<std::int32_t, std::unique_ptr<FolderRecord>> foldersById;
  std::map<std::int32_t, std::unique_ptr<ChartRecord>> chartsById;
  std::map<std::string, ChartRecord*> chartsByHash;
  std::map<std::string, FolderRecord*> foldersByPath;
  std::vector<std::unique_ptr<ScoreRecord>> scores;  // owns what the charts' lists point to
  std::int32_t nextFolderId = 1;
  bool loadsScores = true;
  std::map<std::string, std::pair<std::int32_t, std::int64_t>> chartFileStamps;
};
