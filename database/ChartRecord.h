// ChartRecord and FolderRecord: one row of Charts and of Folders. Both are plain values. Their
// lists of pointers do not own what they point to: the chart index owns every record it holds,
// and a record returned by a lookup has empty lists and belongs to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScoreRecord;

struct ChartRecord {
  std::int32_t id = 0;  // rowid
  std::int32_t folderId = 0;
  std::string path;  // the chart file
  std::string title;
  std::string artist;
  std::string title_translit;
  std::string artist_translit;
  std::string jacket_path;
  std::string effector;
  std::string illustrator;
  std::string diff_name;
  std::string diff_shortname;
  std::string bpm;
  std::int32_t diff_index = 0;
  std::int32_t level = 0;
  std::string hash;
  std::string preview_file;
  std::int32_t preview_offset = 0;
  std::int32_t preview_length = 0;
  std::int64_t lwt = 0;
  std::int32_t custom_offset = 0;
  // Filled only inside the index: highest score first.
  std::vector<ScoreRecord*> scores;
};

struct FolderRecord {
  std::int32_t id = 0;         // rowid
  std::int32_t loadIndex = 0;  // number of folders indexed before this one
  std::string path;
  // Ascending by diff_index, then by level.
  std::vector<ChartRecord*> charts;
};
