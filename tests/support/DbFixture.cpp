/*
 * Runs SQL for tests over one SQLite connection and builds the tables of the older and newer
 * database layouts. Statements without results go through TryExec, whose failure Exec turns into a
 * test failure. Queries go through Rows, on which Int, Text, Columns and Tables are built, so
 * query errors are reported there. A reported failure does not end the test: the call returns with
 * whatever it has gathered.
 */
#include "tests/support/DbFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

DbFile::DbFile(const std::string& path) {
  // SQLite normally hands back a connection even when opening fails, which is why its message can
  // be read here and the destructor still closes it.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
}

DbFile::~DbFile() { sqlite3_close_v2(db); }

bool DbFile::TryExec(const std::string& sql, std::string* error) {
  char* message = nullptr;
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // SQLite may fail without setting a message, so the general text for the result code stands in.
  // The message is SQLite's own allocation: it is copied here, then released with sqlite3_free,
  // which accepts null.
  if (result != SQLITE_OK && error) *error = message ? message : sqlite3_errstr(result);
  sqlite3_free(message);
  return result == SQLITE_OK;
}

void DbFile::Exec(const std::string& sql) {
  std::string error;
  if (!TryExec(sql, &error)) ADD_FAILURE() << sql << "\n-> " << error;
}

std::vector<std::vector<std::string>> DbFile::Rows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << "\n-> " << sqlite3_errmsg(db);
    return rows;
  }
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      // The text belongs to the statement and is valid only until the next step, so it is copied.
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
  }
  // The loop ends on any result but a row, so only SQLITE_DONE means that the query was read to
  // its end. After an error the rows read before it are still returned.
  if (result != SQLITE_DONE) ADD_FAILURE() << sql << "\n-> " << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return rows;
}

std::int64_t DbFile::Int(const std::string& sql) {
  const auto rows = Rows(sql);
  return rows.empty() || rows[0].empty() ? 0 : std::stoll(rows[0][0]);
}

std::string DbFile::Text(const std::string& sql) {
  const auto rows = Rows(sql);
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

std::vector<std::string> DbFile::Columns(const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : Rows("PRAGMA table_info(" + table + ")")) names.push_back(row[1]);
  return names;
}

std::vector<std::string> DbFile::Tables() {
  std::vector<std::string> names;
  for (const auto& row : Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"))
    names.push_back(row[0]);
  return names;
}

void CreateSchema(DbFile& db, int version) {
  db.Exec("CREATE TABLE Database(version INTEGER)");
  db.Exec("INSERT INTO Database(rowid, version) VALUES(1, " + std::to_string(version) + ")");
  // Version 13 replaces Maps and Difficulties with Folders and Charts. chart_hash stays last in
  // Scores at both 13 and 14, with the user columns placed before it.
  if (version >= 13) {
    db.Exec("CREATE TABLE Folders(path TEXT)");
    db.Exec(
        "CREATE TABLE Charts(folderid INTEGER,title TEXT,artist TEXT,title_translit TEXT,"
        "artist_translit TEXT,jacket_path TEXT,effector TEXT,illustrator TEXT,diff_name TEXT,"
        "diff_shortname TEXT,path TEXT,bpm TEXT,diff_index INTEGER,level INTEGER,"
        "preview_offset INTEGER,preview_length INTEGER,lwt INTEGER,hash TEXT,preview_file TEXT" +
        std::string(version >= 14 ? ",custom_offset INTEGER" : "") + ")");
    db.Exec(
        "CREATE TABLE Scores(score INTEGER,crit INTEGER,near INTEGER,miss INTEGER,gauge REAL,"
        "gameflags INTEGER,timestamp INTEGER,replay TEXT" +
        std::string(version >= 14 ? ",user_name TEXT,user_id TEXT,local_score INTEGER" : "") +
        ",chart_hash TEXT)");
    db.Exec("CREATE TABLE Collections(collection TEXT, folderid INTEGER)");
    return;
  }
  db.Exec("CREATE TABLE Maps(artist TEXT, title TEXT, path TEXT)");
  // Version 10, for example, gets Difficulties without hash, Scores with both hitstats and
  // timestamp, and no Collections.
  db.Exec("CREATE TABLE Difficulties(mapid INTEGER, path TEXT, lwt INTEGER" +
          std::string(version >= 11 ? ", hash TEXT" : "") + ")");
  db.Exec(
      "CREATE TABLE Scores(score INTEGER, crit INTEGER, near INTEGER, miss INTEGER, "
      "gauge REAL, gameflags INTEGER, diffid INTEGER" +
      std::string(version >= 9 ? ", hitstats BLOB" : "") +
      std::string(version >= 10 ? ", timestamp INTEGER" : "") + ")");
  if (version >= 12) db.Exec("CREATE TABLE Collections(collection TEXT, mapid INTEGER)");
}

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}
