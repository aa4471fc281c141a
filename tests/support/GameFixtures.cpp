/*
 * Produces chart files, puts them into a game folder's maps.db and reads the stored scores back.
 * AddChartFile writes a chart and returns its row, hash included; IndexCharts or
 * WriteVersion13Database then stores such rows, and the hash also links replays and scores to
 * their chart. ReadScores and QueryText open read-only connections of their own, so they neither
 * create nor change a database, and they report problems only through empty results.
 */
#include "tests/support/GameFixtures.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "beatmap/Beatmap.h"
#include "database/ChartDatabase.h"
#include "database/ChartHash.h"
#include "shared/MemoryStream.h"
#include "tests/support/DbFixture.h"

std::string ChipChartKsh(int chips, const std::string& title, const std::string& artist) {
  std::string text =
      "title=" + title + "\r\nartist=" + artist + "\r\neffect=Tester\r\nt=120\r\no=0\r\n--\r\n";
  // Rounds up to whole measures: 5 chips give (5 + 3) / 4 = 2 measures, the second with one chip
  // line and three empty ones. With no chips only the header is written.
  const int measures = (chips + 3) / 4;
  for (int measure = 0; measure < measures; ++measure) {
    for (int line = 0; line < 4; ++line) {
      text += (measure * 4 + line < chips) ? "1000|00|--\r\n" : "0000|00|--\r\n";
    }
    text += "--\r\n";
  }
  return text;
}

std::string ChipChartBinary(int chips, const std::string& title) {
  Beatmap beatmap;
  beatmap.settings.title = title;
  beatmap.settings.artist = "Binary Artist";
  auto point = std::make_unique<TimingPoint>();
  point->time = 0;
  point->beatDuration = 500.0;
  point->numerator = 4;
  beatmap.timingPoints.push_back(std::move(point));
  for (int i = 0; i < chips; ++i) {
    ButtonObject& chip = beatmap.AddObject<ButtonObject>();
    // One chip per beat of the timing point above, cycling through four buttons: chip 5 is at 2500
    // with index 1.
    chip.time = i * 500;
    chip.index = static_cast<std::uint8_t>(i % 4);
  }
  MemoryWriter writer;
  beatmap.SerializeBinary(writer);
  return writer.Text();
}

std::string Sha1Hex(const std::string& bytes) { return HashBytes(bytes.data(), bytes.size()); }

namespace {
// A text as an SQL string literal.
std::string Quoted(const std::string& text) {
  // A quote inside the text is doubled, so that it's becomes 'it''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Adds the songs folder and its charts. extraColumns and extraValues are pasted in as they are, so
// each must be empty or begin with a comma, and both must list the same number of items. The
// folder takes rowid 1, to which the charts' folderid refers, so a second call on the same
// database fails on that row.
void InsertCharts(DbFile& db, const GameFolder& game, const std::vector<ChartRow>& charts,
                  const std::string& extraColumns, const std::string& extraValues) {
  db.Exec("INSERT INTO Folders(rowid, path) VALUES(1, " + Quoted(game.File("songs")) + ")");
  for (const ChartRow& chart : charts) {
    db.Exec("INSERT INTO Charts(folderid,title,artist,path,hash,diff_index,level" + extraColumns +
            ") VALUES(1," + Quoted(chart.title) + "," + Quoted(chart.artist) + "," +
            Quoted(chart.path) + "," + Quoted(chart.hash) + ",0,1" + extraValues + ")");
  }
}
}  // namespace

void IndexCharts(const GameFolder& game, const std::vector<ChartRow>& charts) {
  ChartDatabaseOptions options;
  options.path = game.File("maps.db");
  { ChartDatabase create(options); }
  // InsertCharts needs the tables to exist, which is why a ChartDatabase is constructed first. Its
  // block ends before this second connection opens the file.
  DbFile db(options.path);
  InsertCharts(db, game, charts, ",lwt,custom_offset", ",0,0");
}

ChartRow AddChartFile(const GameFolder& game, const std::string& name, const std::string& bytes,
                      const std::string& title, const std::string& artist) {
  ChartRow row;
  row.path = game.File("songs/" + name);
  WriteFileBytes(row.path, bytes);
  // The hash is taken from the same bytes that were written, so a test that changes the file later
  // must also update the row.
  row.hash = Sha1Hex(bytes);
  row.title = title;
  row.artist = artist;
  return row;
}

std::vector<StoredScore> ReadScores(const std::string& databasePath) {
  std::vector<StoredScore> scores;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open can still leave a connection to release; sqlite3_close accepts null as well.
    sqlite3_close(db);
    return scores;
  }
  sqlite3_stmt* query = nullptr;
  // If the statement cannot be prepared, as on a version 13 database without local_score, query
  // stays null and the result is an empty list.
  sqlite3_prepare_v2(db,
                     "SELECT score,crit,near,miss,gameflags,timestamp,local_score,gauge,replay,"
                     "chart_hash,user_name,user_id,typeof(user_name),typeof(user_id) FROM Scores "
                     "ORDER BY rowid",
                     -1, &query, nullptr);
  // SQL NULL and empty text both come out as an empty string here.
  auto text = [query](int column) {
    const unsigned char* value = sqlite3_column_text(query, column);
    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
  };
  while (query && sqlite3_step(query) == SQLITE_ROW) {
    StoredScore score;
    score.score = sqlite3_column_int64(query, 0);
    score.crit = sqlite3_column_int64(query, 1);
    score.near = sqlite3_column_int64(query, 2);
    score.miss = sqlite3_column_int64(query, 3);
    score.gameflags = sqlite3_column_int64(query, 4);
    score.timestamp = sqlite3_column_int64(query, 5);
    score.localScore = sqlite3_column_int64(query, 6);
    score.gauge = sqlite3_column_double(query, 7);
    score.replay = text(8);
    score.chartHash = text(9);
    score.userName = text(10);
    score.userId = text(11);
    // typeof tells a stored empty text ("text") from SQL NULL ("null"), which the strings above
    // cannot.
    score.userNameIsText = text(12) == "text";
    score.userIdIsText = text(13) == "text";
    scores.push_back(score);
  }
  // The statement has to go first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(query);
  sqlite3_close(db);
  return scores;
}

std::string QueryText(const std::string& databasePath, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    // The checks run in order and stop at the first failure, so an SQL error, no row and a NULL
    // value all give an empty string.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW && sqlite3_column_text(query, 0)) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return result;
}

void SetLastWriteTime(const std::string& path, std::int64_t unixSeconds) {
  namespace fs = std::filesystem;
  const auto systemTime =
      std::chrono::system_clock::from_time_t(static_cast<std::time_t>(unixSeconds));
  // The file clock may count from another epoch than the system clock, so the time is converted
  // between them.
  const auto fileTime = std::chrono::file_clock::from_sys(systemTime);
  fs::last_write_time(FileSystemPath(path), fileTime);
}

int CountOccurrences(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

void WriteVersion13Database(const GameFolder& game, const std::vector<ChartRow>& charts) {
  DbFile db(game.File("maps.db"));
  // The tables are created unconditionally, so maps.db must not already hold them.
  CreateSchema(db, 13);
  InsertCharts(db, game, charts, "", "");
  if (!charts.empty()) {
    // No columns are named, so the nine values must follow the order of Scores in CreateSchema at
    // version 13, ending with chart_hash.
    db.Exec("INSERT INTO Scores VALUES(9000000,9,1,0,0.8,0,1500000000,'old.urf'," +
            Quoted(charts.front().hash) + ")");
  }
}

std::vector<std::int8_t> Ratings(int crit, int near, int miss) {
  std::vector<std::int8_t> ratings;
  ratings.insert(ratings.end(), crit, 2);
  ratings.insert(ratings.end(), near, 1);
  ratings.insert(ratings.end(), miss, 0);
  return ratings;
}

// The charts have 8 to 11 chips and different titles, hence different hashes and replay folders.
// Replay i goes to chart i % 4 with i % 3 as its middle rating: replay 5 belongs to chart 1 and
// holds {2, 2, 1}.
void WriteManyReplays(const GameFolder& game, int replays) {
  std::vector<ChartRow> charts;
  for (int c = 0; c < 4; ++c)
    charts.push_back(AddChartFile(game, "songs/" + std::to_string(c) + ".ksh",
                                  ChipChartKsh(8 + c, "Song " + std::to_string(c))));
  IndexCharts(game, charts);
  // Each play at its own second, so that no two replays look like the same play.
  for (int i = 0; i < replays; ++i)
    SetLastWriteTime(
        game.WriteReplay("replays/" + charts[i % 4].hash + "/" + std::to_string(i) + ".urf",
                         {2, static_cast<std::int8_t>(i % 3), 1}),
        1'700'000'000 + i);
}

std::vector<std::string> LinesContaining(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // Only the line feed is removed, so a line that ended in CR LF keeps its carriage return.
  for (std::string line; std::getline(stream, line);)
    if (line.find(part) != std::string::npos) lines.push_back(line);
  return lines;
}
