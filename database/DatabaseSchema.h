// The tables of maps.db at the current schema version, and the versions this program knows.
// A file at a version outside [OldestSupportedVersion, CurrentVersion] is never changed.
#pragma once

class SqlDatabase;

inline constexpr int OldestSupportedVersion = 8;
inline constexpr int CurrentVersion = 14;

// The tables apart from Database, which keeps the version and is created by the opening.
inline constexpr const char* DataTableNames[] = {"Folders", "Charts", "Scores", "Collections"};

inline constexpr const char CreateDatabaseTableSql[] = "CREATE TABLE Database(version INTEGER)";
inline constexpr const char CreateFoldersSql[] = "CREATE TABLE Folders(path TEXT)";
inline constexpr const char CreateChartsSql[] =
    "CREATE TABLE Charts(folderid INTEGER,title TEXT,artist TEXT,title_translit TEXT,"
    "artist_translit TEXT,jacket_path TEXT,effector TEXT,illustrator TEXT,diff_name TEXT,"
    "diff_shortname TEXT,path TEXT,bpm TEXT,diff_index INTEGER,level INTEGER,"
    "preview_offset INTEGER,preview_length INTEGER,lwt INTEGER,hash TEXT,preview_file TEXT,"
    "custom_offset INTEGER, FOREIGN KEY(folderid) REFERENCES folders(rowid))";
inline constexpr const char CreateScoresSql[] =
    "CREATE TABLE Scores(score INTEGER,crit INTEGER,near INTEGER,miss INTEGER,gauge REAL,"
    "gameflags INTEGER,timestamp INTEGER,replay TEXT,user_name TEXT,user_id TEXT,"
    "local_score INTEGER,chart_hash TEXT)";
inline constexpr const char CreateCollectionsSql[] =
    "CREATE TABLE Collections(collection TEXT, folderid INTEGER, UNIQUE(collection,folderid), "
    "FOREIGN KEY(folderid) REFERENCES Folders(rowid))";

// Drops Folders, Charts, Scores and Collections and creates them empty: every row of those
// tables is destroyed. Runs every statement even after a failure; true when all succeeded (each
// failure was logged by the SQL layer).
bool CreateTables(SqlDatabase& database);
