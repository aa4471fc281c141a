// Charts, chart indexes and score queries for end-to-end runs in a GameFolder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/GameFolder.h"

// A KSH chart at 120 BPM with the given number of button chips (one per line, four lines to a
// measure): its maximum hit score is 2 x chips.
std::string ChipChartKsh(int chips, const std::string& title = "Song",
                         const std::string& artist = "Artist");
// The same chips as a binary map.
std::string ChipChartBinary(int chips, const std::string& title = "Binary Song");
std::string Sha1Hex(const std::string& bytes);
// Replay ratings: crit critical hits (2), near nears (1), then miss misses (0).
std::vector<std::int8_t> Ratings(int crit, int near, int miss);

struct ChartRow {
  std::string path;  // as stored in Charts.path
  std::string hash;
  std::string title;
  std::string artist;
};

// Creates maps.db in the game folder (schema version 14) and indexes the charts.
void IndexCharts(const GameFolder& game, const std::vector<ChartRow>& charts);
// Writes the chart file under songs/ and returns its row (absolute path, SHA-1 of the bytes).
ChartRow AddChartFile(const GameFolder& game, const std::string& name, const std::string& bytes,
                      const std::string& title = "Song", const std::string& artist = "Artist");

struct StoredScore {
  std::int64_t score, crit, near, miss, gameflags, timestamp, localScore;
  double gauge;
  std::string replay, chartHash, userName, userId;
  bool userNameIsText, userIdIsText;
};
std::vector<StoredScore> ReadScores(const std::string& databasePath);
// Runs one query and returns the first column of the first row as text ("" when none).
std::string QueryText(const std::string& databasePath, const std::string& sql);

// Sets a file's last-write time to whole seconds since 1970.
void SetLastWriteTime(const std::string& path, std::int64_t unixSeconds);
int CountOccurrences(const std::string& text, const std::string& part);
// The lines of text (without their line feeds) that contain part.
std::vector<std::string> LinesContaining(const std::string& text, const std::string& part);

// Writes maps.db at schema version 13 (before the per-chart offset and the user columns), with
// the charts indexed and one old score of the first chart.
void WriteVersion13Database(const GameFolder& game, const std::vector<ChartRow>& charts);

// Indexes four KSH charts (songs/0.ksh to songs/3.ksh, titled "Song 0" to "Song 3") and writes
// `replays` replays spread over them, each a distinct play at its own second.
void WriteManyReplays(const GameFolder& game, int replays);
