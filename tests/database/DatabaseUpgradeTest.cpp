/*
 * Exercises how opening a database of an older version upgrades it to version 14, what the upgrade
 * writes beside it, and what remains when it fails or is killed. The tests build an old file in an
 * inner scope, mostly keep its bytes, then open it through ChartDatabase, whose constructor runs
 * the upgrade, and compare outcome, log, rows and folder contents. Recording attaches event
 * handlers before the opening, and Stamp predicts the names of backups and replay files. Scopes
 * matter: DbFile must be closed before the bytes are read or the upgrade starts. The POSIX tests
 * run the opening in a forked child that is limited or killed.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "database/ChartDatabase.h"
#include "database/ChartHash.h"
#include "shared/WholeFile.h"
#include "shared/platform/Platform.h"
#include "tests/support/DbFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Gives the local time in the form that backup and replay names carry. Two times within one second
// give the same text, which is why the tests expect suffixes such as "_2". The result has 19
// characters, well inside the buffer.
std::string Stamp(std::time_t time) {
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", std::localtime(&time));
  return text;
}

// Totals across all databases opened with the same object: nothing resets them, so a test that
// counts starts per opening needs a fresh one.
struct UpgradeEvents {
  int started = 0;
  std::vector<std::pair<int, int>> progress;
  int finished = 0;
};

// The handlers keep a reference to events, so events must outlive the database. They are attached
// in beforeOpen because the upgrade runs inside the constructor, and handlers added after it would
// miss every event.
ChartDatabaseOptions Recording(const std::string& path, UpgradeEvents& events) {
  ChartDatabaseOptions options;
  options.path = path;
  options.beforeOpen = [&events](ChartDatabase& database) {
    AddHandler(database.onUpgradeStarted, [&events](std::int32_t value) {
      EXPECT_EQ(value, 1);
      ++events.started;
    });
    AddHandler(database.onUpgradeProgress, [&events](std::int32_t done, std::int32_t total) {
      events.progress.push_back({done, total});
    });
    AddHandler(database.onUpgradeFinished, [&events]() { ++events.finished; });
  };
  return options;
}

// A game folder with one chart file, whose maps.db is at an older version.
class UpgradeTest : public ::testing::Test {
 protected:
  // The hash is taken from the same bytes that are written, so the tests know beforehand which
  // replays subfolder and which chart_hash the migration has to arrive at.
  void SetUp() override {
    ASSERT_TRUE(WriteFileBytes(chartPath, chartBytes));
    hash = HashBytes(chartBytes.data(), chartBytes.size());
  }
  // Valid only after SetUp, since hash is empty until then.
  std::string ReplayPath(const std::string& name) const {
    return folder.File("replays/" + hash + "/" + name);
  }

  // Must stay the first member: the initialisers of path and chartPath call it, and members are
  // initialised in the order of declaration.
  TempFolder folder;
  const std::string path = folder.File("maps.db");
  const std::string chartPath = folder.File("songs/c.ksh");
  const std::string chartBytes = "title=C\r\n--\r\n0000|00|--\r\n--\r\n";
  std::string hash;
  UpgradeEvents events;
};

TEST_F(UpgradeTest, Version13GetsTheUserColumnsAndABackup) {
  {
    DbFile db(path);
    CreateSchema(db, 13);
    db.Exec("INSERT INTO Folders(path) VALUES('/songs')");
    db.Exec(
        "INSERT INTO Charts(folderid, path, hash) VALUES(1, '/songs/a.ksh', 'aaa'),"
        "(1, '/songs/b.ksh', 'bbb')");
    db.Exec("INSERT INTO Scores(score, chart_hash) VALUES(100, 'aaa'), (200, 'bbb')");
  }
  // Read once the DbFile above is closed, so these are the finished bytes that the upgrade finds
  // and that the backup must repeat.
  const std::string before = ReadFileBytes(path);
  LogCapture log;
  const std::time_t start = std::time(nullptr);
  {
    ChartDatabase database(Recording(path, events));
    // The backup's name holds the second it was made in, which lies between start and end. An
    // opening that runs from second 10 into second 11 may therefore use either name, and the loop
    // below accepts both.
    const std::time_t end = std::time(nullptr);
    EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Upgraded);
    EXPECT_TRUE(database.IsUsable());
    // The chart is found by its hash although the index is still empty, so the lookup does not
    // depend on the index having been filled.
    EXPECT_TRUE(database.Index().ChartsById().empty());
    auto chart = database.FindChartByHash("bbb");
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->path, "/songs/b.ksh");

    Names backups;
    // rfind with position 0 can match only at the start, so this is a prefix test. The underscore
    // keeps maps.db itself out of the list.
    for (const std::string& name : EntriesOf(folder.Path()))
      if (name.rfind("maps.db_", 0) == 0) backups.push_back(name);
    ASSERT_EQ(backups.size(), 1u);
    bool named = false;
    for (std::time_t t = start; t <= end; ++t)
      named |= backups[0] == "maps.db_" + Stamp(t) + ".bak";
    EXPECT_TRUE(named) << backups[0];
    EXPECT_TRUE(ReadFileBytes(folder.File(backups[0])) == before);
  }
  EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
  EXPECT_EQ(log.Count(LogSeverity::Info, "Starting task \"Upgrading db (13 -> 14)\""), 1);
  EXPECT_EQ(log.Count(LogSeverity::Info, "Finished task \"Upgrading db (13 -> 14)\""), 1);
  EXPECT_EQ(events.started, 1);
  EXPECT_EQ(events.finished, 1);
  // From version 13 there are no scores to migrate to hashes, and the handler must not be called
  // even once, unlike the upgrades from version 8 below.
  EXPECT_TRUE(events.progress.empty());

  DbFile db(path);
  EXPECT_EQ(db.Int("SELECT version FROM Database"), 14);
  EXPECT_EQ(db.Rows("SELECT custom_offset FROM Charts"), (Rows{{"0"}, {"0"}}));
  // typeof tells an empty text from NULL: the new user columns have to hold the former in rows
  // that existed before the upgrade.
  EXPECT_EQ(db.Rows("SELECT typeof(user_name), user_name, typeof(user_id), user_id, local_score "
                    "FROM Scores"),
            (Rows{{"text", "", "text", "", "1"}, {"text", "", "text", "", "1"}}));
}

// Of 40 difficulties only the first two have scores, and only the first one's file exists. Its 20
// scores must survive under the chart's hash, while the single score of the second is dropped with
// a warning.
TEST_F(UpgradeTest, Version8MigratesScoresOfReadableChartsToHashes) {
  const std::string missingChart = folder.File("songs/missing.ksh");
  {
    DbFile db(path);
    CreateSchema(db, 8);
    db.Exec("INSERT INTO Maps(title) VALUES('C')");
    db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, '" + chartPath + "'), (2, '" +
            missingChart + "')");
    for (int id = 3; id <= 40; ++id)  // difficulties without scores: their files are not read
      db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(" + std::to_string(id) + ", '/none/" +
              std::to_string(id) + ".ksh')");
    for (int i = 1; i <= 20; ++i)
      db.Exec("INSERT INTO Scores(score, crit, near, miss, gauge, gameflags, diffid) VALUES(" +
              std::to_string(i * 1000) + ", " + std::to_string(i) + ", 1, 2, 0.5, " +
              std::to_string(i) + ", 1)");
    // The score that gets lost: its chart file does not exist, so no hash can be computed for it.
    db.Exec("INSERT INTO Scores(score, diffid) VALUES(77, 2)");
  }
  LogCapture log;
  {
    ChartDatabase database(Recording(path, events));
    EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Upgraded) << log.Dump();
  }
  // Progress comes in steps of 16, first over the 40 difficulties (0, 16, 32), then over the
  // scores (0, 16). The second total is 20 and not 21, because the score of the missing chart is
  // already left out. The initial {0, 40} is expected twice.
  EXPECT_EQ(events.progress, (std::vector<std::pair<int, int>>{
                                 {0, 40}, {0, 40}, {16, 40}, {32, 40}, {0, 20}, {16, 20}}));
  // The specified line as it stands, the backup's name on a line of its own after it.
  const std::string specified =
      "Could not open chart file at \"" + missingChart + "\" scores will be lost.";
  EXPECT_EQ(log.Count(LogSeverity::Warning, specified), 1) << log.Dump();
  // Finds the warning and checks it for equality, so that nothing may be appended to it, then
  // requires the line right after it to name the backup. The ASSERT keeps the access to i + 1
  // inside the list.
  for (std::size_t i = 0; i < log.Lines().size(); ++i) {
    if (log.Lines()[i].message.find(specified) == std::string::npos) continue;
    EXPECT_EQ(log.Lines()[i].message, specified);
    ASSERT_LT(i + 1, log.Lines().size());
    EXPECT_EQ(log.Lines()[i + 1].message.rfind("The backup [" + path + "_", 0), 0u) << log.Dump();
  }
  // The 38 difficulties without scores have paths under /none/. Had their files been tried,
  // warnings naming those paths would show up here.
  EXPECT_EQ(log.CountAll("/none/"), 0) << log.Dump();
  EXPECT_EQ(log.Count(LogSeverity::Error), 0) << log.Dump();
  EXPECT_EQ(log.Count(LogSeverity::Info, "Starting task \"Upgrading db (8 -> 14)\""), 1);

  DbFile db(path);
  EXPECT_EQ(db.Tables(), (Names{"Charts", "Collections", "Database", "Folders", "Scores"}));
  EXPECT_EQ(db.Int("SELECT version FROM Database"), 14);
  // Counts cannot be negative, so a sum of 0 means that both tables are empty: the old
  // difficulties are not carried over as charts.
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM Charts") + db.Int("SELECT COUNT(*) FROM Folders"), 0);
  // Score 3000 is the row with i = 3, hence crit 3 and gameflags 3. Its timestamp was not given
  // when it was inserted and is expected as 0.
  EXPECT_EQ(db.Rows("SELECT score, crit, near, miss, gauge, gameflags, timestamp, chart_hash, "
                    "local_score, user_name FROM Scores WHERE score = 3000"),
            (Rows{{"3000", "3", "1", "2", "0.5", "3", "0", hash, "1", ""}}));
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM Scores WHERE chart_hash = '" + hash + "'"), 20);

  // Every old score has timestamp 0: the same second, so each gets its own file.
  Names expected;
  // The first file has the plain name and the others count from 2, so the suffixes run from "_2"
  // to "_20".
  for (int n = 1; n <= 20; ++n)
    expected.push_back(Stamp(0) + (n == 1 ? "" : "_" + std::to_string(n)) + ".urf");
  // Text order differs from the order of the numbers, for example "_10" sorts before "_2", so the
  // list is sorted before it is compared with the folder's entries.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(EntriesOf(folder.File("replays/" + hash)), expected);
  EXPECT_EQ(db.Int("SELECT COUNT(DISTINCT replay) FROM Scores"), 20);
  // The lowest rowid gets the name without a suffix. The old row had no hit data, yet its replay
  // file is still created, with no bytes in it.
  const std::string stored = db.Text("SELECT replay FROM Scores ORDER BY rowid LIMIT 1");
  EXPECT_EQ(stored, ReplayPath(Stamp(0) + ".urf"));
  EXPECT_TRUE(Platform::IsFile(stored));
  EXPECT_EQ(ReadFileBytes(stored), "");
}

// Two scores share one second and the name for the third is already taken on disk. Both kinds of
// clash must lead to a "_2" file, and the stored timestamps must stay unchanged.
TEST_F(UpgradeTest, Version12WritesReplayDataWithoutOverwritingFiles) {
  const std::time_t played = 1600000000;
  {
    DbFile db(path);
    CreateSchema(db, 12);
    // A relative chart path is taken beside the database.
    db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, 'songs/c.ksh')");
    const std::string second = std::to_string(played), later = std::to_string(played + 60);
    db.Exec(
        "INSERT INTO Scores(score, diffid, timestamp, hitstats) VALUES"
        "(1, 1, " +
        second + ", x'0102'), (2, 1, " + second + ", x'0304'), (3, 1, " + later + ", x'05')");
  }
  // Placed before the opening, with contents that differ from the hit data of score 3, so the
  // migration can neither reuse nor overwrite it.
  ASSERT_TRUE(WriteFileBytes(ReplayPath(Stamp(played + 60) + ".urf"), "keep"));
  LogCapture log;
  {
    ChartDatabase database(Recording(path, events));
    EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Upgraded) << log.Dump();
  }
  const std::string first = ReplayPath(Stamp(played) + ".urf");
  const std::string sameSecond = ReplayPath(Stamp(played) + "_2.urf");
  const std::string besideExisting = ReplayPath(Stamp(played + 60) + "_2.urf");
  DbFile db(path);
  EXPECT_EQ(db.Rows("SELECT score, replay, timestamp FROM Scores ORDER BY score"),
            (Rows{{"1", first, std::to_string(played)},
                  {"2", sameSecond, std::to_string(played)},
                  {"3", besideExisting, std::to_string(played + 60)}}));
  EXPECT_EQ(ReadFileBytes(first), "\x01\x02");
  EXPECT_EQ(ReadFileBytes(sameSecond), "\x03\x04");
  EXPECT_EQ(ReadFileBytes(besideExisting), "\x05");
  EXPECT_EQ(ReadFileBytes(ReplayPath(Stamp(played + 60) + ".urf")), "keep");
}

TEST_F(UpgradeTest, FailedBackupRunsNoStep) {
  {
    DbFile db(path);
    CreateSchema(db, 13);
  }
  // Folders where the copies of the coming seconds are written make the copy impossible.
  const std::time_t now = std::time(nullptr);
  // The range covers 32 seconds, from now - 1 to now + 30. The backup is expected to fail only if
  // its name is stamped within it.
  for (std::time_t t = now - 1; t <= now + 30; ++t)
    ASSERT_TRUE(MakeFolders(WholeFile::TemporaryPathFor(path + "_" + Stamp(t) + ".bak")));
  const std::string before = ReadFileBytes(path);
  LogCapture log;
  {
    ChartDatabase database(Recording(path, events));
    EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Unusable);
  }
  EXPECT_EQ(log.Count(LogSeverity::Error), 1) << log.Dump();
  EXPECT_EQ(log.Count(LogSeverity::Error, "Could not back up database [" + path + "]"), 1);
  // The start event must not have fired: without a backup the upgrade does not begin, and the
  // database bytes stay as they were.
  EXPECT_EQ(events.started, 0);
  EXPECT_TRUE(ReadFileBytes(path) == before);
}

TEST_F(UpgradeTest, TheBackupNeverReplacesAFileAndARollbackRemovesOnlyItsOwn) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the upgrade fails" : "the upgrade succeeds");
    // Each pass has a folder of its own, so the entry count in the failing pass is not disturbed
    // by files of the other pass.
    TempFolder game;
    const std::string file = game.File("maps.db");
    {
      DbFile db(file);
      CreateSchema(db, 13);
      if (fails) db.Exec("UPDATE Database SET rowid = 2");  // the version stamp fails
    }
    const std::string before = ReadFileBytes(file);
    // The player's own files under the names of the backups of the coming seconds.
    std::map<std::string, std::string> kept;
    const std::time_t now = std::time(nullptr);
    // Seven names are occupied, from now - 1 to now + 5, so a backup stamped in any of these
    // seconds finds its plain name taken.
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
      const std::string name = file + "_" + Stamp(t) + ".bak";
      kept[name] = "the player's " + name;
      ASSERT_TRUE(WriteFileBytes(name, kept[name]));
    }
    LogCapture log;
    std::string backup;
    {
      ChartDatabase database(Recording(file, events));
      EXPECT_EQ(database.GetOpenOutcome(),
                fails ? DatabaseOpenOutcome::Unusable : DatabaseOpenOutcome::Upgraded)
          << log.Dump();
      // Copied out while the database still exists, since the checks on the files run after it is
      // closed.
      backup = database.GetBackupPath();
    }
    // Checked in both passes: making the backup must not overwrite these files, and the rollback
    // must not delete them.
    for (const auto& [name, bytes] : kept) EXPECT_EQ(ReadFileBytes(name), bytes) << name;
    if (fails) {
      EXPECT_EQ(EntriesOf(game.Path()).size(), kept.size() + 1);  // maps.db and the player's
      continue;
    }
    EXPECT_EQ(kept.count(backup), 0u) << backup;
    // The plain name is occupied, so the backup takes the next one, with "_2" before the
    // extension.
    EXPECT_NE(backup.find("_2.bak"), std::string::npos) << backup;
    EXPECT_TRUE(ReadFileBytes(backup) == before);
  }
}

TEST_F(UpgradeTest, TheBackupIsTheFileAsTheUpgradeFoundItThoughTheGameCommitsMeanwhile) {
  {
    DbFile db(path);
    CreateSchema(db, 13);
  }
  // The game is writing when the upgrade starts, and commits while the upgrade waits for the
  // write lock: a backup taken before that commit is not the file that is upgraded.
  std::atomic<bool> holding{false};
  std::thread game([&] {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The commit may have to wait for readers of the file to finish. The timeout lets it retry for
    // up to 20 seconds instead of failing at once.
    sqlite3_busy_timeout(db, 20000);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "INSERT INTO Scores(score, chart_hash) VALUES(777, 'new')", nullptr, nullptr,
                 nullptr);
    // Set only after the insert, so the main thread starts the upgrade when the write lock is held
    // and the row is still uncommitted.
    holding = true;
    // Gives the upgrade time to take a first backup and start waiting for the lock. That backup
    // lacks score 777 and must be replaced after the commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  LogCapture log;
  std::string backup;
  {
    ChartDatabase database(Recording(path, events));
    // An EXPECT, not an ASSERT: returning here would destroy the running thread object before the
    // join, which ends the whole process.
    EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Upgraded) << log.Dump();
    backup = database.GetBackupPath();
  }
  game.join();
  // Score 777 shows that the backup was taken after the game's commit, and version 13 in the next
  // check shows that it was taken before the upgrade changed anything.
  EXPECT_EQ(DbFile(backup).Rows("SELECT score FROM Scores"), Rows{{"777"}});
  EXPECT_EQ(DbFile(backup).Int("SELECT version FROM Database"), 13);
  EXPECT_EQ(DbFile(path).Rows("SELECT score FROM Scores"), Rows{{"777"}});
  Names backups;
  for (const std::string& name : EntriesOf(folder.Path()))
    if (name.rfind("maps.db_", 0) == 0) backups.push_back(name);
  EXPECT_EQ(backups.size(), 1u);  // the first, outdated one was removed
}

TEST_F(UpgradeTest, FailedUpgradeRollsBackEverything) {
  struct Case {
    const char* name;
    int version;
    const char* change;
  } cases[] = {
      {"a step fails", 9, "DROP TABLE Difficulties"},
      // Fails only at the version stamp, after the migration wrote its replay files.
      {"the stamp fails", 12, "UPDATE Database SET rowid = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder.File(std::string(c.name) + ".db");
    {
      DbFile db(file);
      CreateSchema(db, c.version);
      if (c.version >= 9) {
        db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, '" + chartPath + "')");
        db.Exec("INSERT INTO Scores(score, diffid, hitstats) VALUES(5, 1, x'07')");
      }
      // Applied last, because the first case drops the table that the inserts above still need.
      db.Exec(c.change);
    }
    const std::string before = ReadFileBytes(file);
    UpgradeEvents failed;
    LogCapture log;
    {
      ChartDatabase database(Recording(file, failed));
      EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Unusable);
    }
    EXPECT_EQ(log.Count(LogSeverity::Error, "Could not upgrade database [" + file + "]"), 1)
        << log.Dump();
    // The upgrade was announced but never reported as finished, so a listener cannot take the
    // finished event as a signal that comes in every case.
    EXPECT_EQ(failed.started, 1);
    EXPECT_EQ(failed.finished, 0);
    EXPECT_TRUE(ReadFileBytes(file) == before);
    // SQLite keeps its rollback journal under this name. A journal left here would mean that the
    // transaction was not closed properly.
    EXPECT_FALSE(Platform::IsFile(file + "-journal"));
    EXPECT_EQ(EntriesOf(folder.File("replays/" + hash)), Names{});
    for (const std::string& name : EntriesOf(folder.Path()))  // the file is its own backup
      EXPECT_NE(name.rfind(std::string(c.name) + ".db_", 0), 0u) << name;
  }
}

#ifndef _WIN32  // killing a forked child mid-upgrade has no Windows form
#ifndef _WIN32
// Runs the opening of path in a forked child whose files may grow to at most limitBytes, from the
// start or (limitAfterBackup) from the moment the backup is complete. With killAtLimit the child
// is killed (SIGXFSZ) by the first write past the limit, as a kill at that moment would be;
// otherwise the write fails as on a full disk. Returns the child's wait status; the child's log
// lines go to logPath, followed by "(usable)" when the opening did not end unusable.
int OpenWithFileSizeLimit(const std::string& path, rlim_t limitBytes, bool killAtLimit,
                          bool limitAfterBackup, const std::string& logPath) {
  // The size limit and the signal setting belong to a process, so they are applied in a child and
  // the test process stays unrestricted.
  const pid_t child = fork();
  if (child != 0) {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }
  Logger::Instance().SetConsoleEnabled(false);
  // By default SIGXFSZ ends the process. When it is ignored, the write that crosses the limit
  // returns the error EFBIG instead, and the upgrade has to handle it.
  signal(SIGXFSZ, killAtLimit ? SIG_DFL : SIG_IGN);
  auto limit = [limitBytes]() {
    // Soft and hard limit are both lowered, so an unprivileged child cannot raise the limit again
    // afterwards.
    const rlimit bytes = {limitBytes, limitBytes};
    setrlimit(RLIMIT_FSIZE, &bytes);
  };
  if (!limitAfterBackup) limit();
  std::string lines;
  {
    LogCapture log;
    ChartDatabaseOptions options;
    options.path = path;
    options.beforeOpen = [&](ChartDatabase& database) {
      // The start event comes after the backup, so a backup larger than the limit still gets
      // written and the limit hits the upgrade's own files.
      if (limitAfterBackup) AddHandler(database.onUpgradeStarted, [&](std::int32_t) { limit(); });
    };
    ChartDatabase database(options);
    lines = log.Dump();
    if (database.GetOpenOutcome() != DatabaseOpenOutcome::Unusable) lines += "(usable)\n";
  }
  const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &none);  // as far as the hard limit lets the log out
  WriteFileBytes(logPath, lines);
  // Leaves without running destructors or returning into the test, so the child neither cleans up
  // the folder it shares with the parent nor continues the parent's checks.
  _exit(0);
}

// 3 old scores with 64 KiB of hit data each: maps.db is well above the limits below.
void WriteVersion12WithLargeHitData(const std::string& path, const std::string& chartPath) {
  // The blobs alone take 3 * 65536 = 196608 bytes, so a copy of the database crosses a limit of 64
  // KiB, and a single replay file crosses one of 32 KiB.
  DbFile db(path);
  CreateSchema(db, 12);
  db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, '" + chartPath + "')");
  for (int i = 0; i < 3; ++i)
    db.Exec("INSERT INTO Scores(score, diffid, timestamp, hitstats) VALUES(1, 1, " +
            std::to_string(1600000000 + i) + ", randomblob(65536))");
}

TEST_F(UpgradeTest, BackupKilledMidCopyLeavesNoBackupNameAndTheNextRunClearsItsLeftover) {
  WriteVersion12WithLargeHitData(path, chartPath);
  const std::string before = ReadFileBytes(path);
  // The limit holds from the start, so it is the backup copy that crosses 64 KiB and gets the
  // child killed.
  const int status = OpenWithFileSizeLimit(path, 64 * 1024, true, false, folder.File("child.log"));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

  Names leftovers;
  for (const std::string& name : EntriesOf(folder.Path())) {
    // Searching from four characters before the end can match only a name that ends in ".bak", so
    // a cut copy must not carry a finished backup's name.
    EXPECT_EQ(name.find(".bak", name.size() - 4), std::string::npos) << name;
    if (name.find(WholeFile::TemporarySuffix) != std::string::npos) leftovers.push_back(name);
  }
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_TRUE(ReadFileBytes(path) == before);

  LogCapture log;
  {
    ChartDatabase database(Recording(path, events));
    EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Upgraded) << log.Dump();
  }
  // The next run must find the one leftover by itself, delete it and log its full path once.
  EXPECT_EQ(log.Count(LogSeverity::Info, "Removed [" + folder.File(leftovers[0]) + "]"), 1)
      << log.Dump();
  Names backups;
  for (const std::string& name : EntriesOf(folder.Path())) {
    EXPECT_EQ(name.find(WholeFile::TemporarySuffix), std::string::npos) << name;
    if (name.rfind("maps.db_", 0) == 0) backups.push_back(name);
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(ReadFileBytes(folder.File(backups[0])) == before);
}

TEST_F(UpgradeTest, KilledWhileWritingReplayFilesLeavesNoCutReplayAndTheRerunMigratesCleanly) {
  WriteVersion12WithLargeHitData(path, chartPath);
  const std::string before = ReadFileBytes(path);
  // The limit starts after the backup, and the first replay file of 64 KiB exceeds it, so the kill
  // falls into the writing of replay files.
  const int status = OpenWithFileSizeLimit(path, 32 * 1024, true, true, folder.File("child.log"));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // What was cut lies under a temporary name, never under a replay's.
  for (const std::string& name : EntriesOf(folder.File("replays/" + hash)))
    EXPECT_NE(name.find(WholeFile::TemporarySuffix), std::string::npos) << name;
  EXPECT_TRUE(ReadFileBytes(path) == before);

  LogCapture log;
  {
    ChartDatabase database(Recording(path, events));
    EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Upgraded) << log.Dump();
  }
  EXPECT_EQ(log.Count(LogSeverity::Info, "an incomplete copy left by an interrupted run"), 1)
      << log.Dump();
  Names expected;
  for (int i = 0; i < 3; ++i) expected.push_back(Stamp(1600000000 + i) + ".urf");
  // Plain names without "_2" show that the killed run left nothing under a replay's name, and the
  // exact match shows that its temporary file is gone.
  EXPECT_EQ(EntriesOf(folder.File("replays/" + hash)), expected);
  DbFile db(path);
  for (const auto& row : db.Rows("SELECT replay, length(CAST(replay AS BLOB)) FROM Scores"))
    EXPECT_EQ(ReadFileBytes(row[0]).size(), 65536u) << row[0];
}

TEST_F(UpgradeTest, DiskFullWhileWritingReplayFilesRollsTheUpgradeBack) {
  WriteVersion12WithLargeHitData(path, chartPath);
  const std::string before = ReadFileBytes(path);
  const std::string childLog = folder.File("child.log");
  const int status = OpenWithFileSizeLimit(path, 32 * 1024, false, true, childLog);
  // Exit status 0 only tells that the child ran to its end. Whether the opening failed is read
  // from the log it wrote.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string lines = ReadFileBytes(childLog);
  EXPECT_EQ(lines.find("(usable)"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("[Error]"), lines.rfind("[Error]")) << lines;  // one Error at most
  EXPECT_NE(lines.find("[Error]"), std::string::npos) << lines;
  EXPECT_NE(lines.find("cannot be written to the replays folder [" + folder.File("replays") + "]"),
            std::string::npos)
      << lines;
  // The system's text for EFBIG, so the log passes on the actual cause of the failed write.
  EXPECT_NE(lines.find("File too large"), std::string::npos) << lines;
  EXPECT_TRUE(ReadFileBytes(path) == before);
  // Neither the replay files nor the folders made for them stay.
  for (const std::string& name : EntriesOf(folder.Path())) {
    // With position 0 rfind gives either 0 or npos, so npos means that no entry starts with this
    // prefix: the rollback removed the backup too.
    EXPECT_EQ(name.rfind("maps.db_", 0), std::string::npos) << name;
    EXPECT_NE(name, "replays");
  }
}

TEST_F(UpgradeTest, AReplayNameTakenByALinkIsPassedOverAndTheLinkLeftAlone) {
  const std::time_t played = 1600000000;
  const std::string first = ReplayPath(Stamp(played) + ".urf");
  // Writing through the first link would fail, as /dev/full reports a full disk. The second points
  // to nothing, so a check that follows links would take the name for free. Both must count as
  // taken.
  for (const char* target : {"/dev/full", "/nonexistent/dangling"}) {
    SCOPED_TRACE(target);
    const std::string file = folder.File(std::string("linked") + (target[1] == 'd' ? "1" : "2"));
    {
      DbFile db(file);
      CreateSchema(db, 12);
      db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, '" + chartPath + "')");
      db.Exec("INSERT INTO Scores(score, diffid, timestamp, hitstats) VALUES(1, 1, " +
              std::to_string(played) + ", x'0102')");
    }
    ASSERT_TRUE(MakeFolders(folder.File("replays/" + hash)));
    // Removes the link of the previous pass, because symlink fails when the name already exists.
    std::remove(first.c_str());
    ASSERT_EQ(symlink(target, first.c_str()), 0);
    LogCapture log;
    {
      ChartDatabase database(Recording(file, events));
      EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Upgraded) << log.Dump();
    }
    EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
    // readlink adds no terminating zero. The zeroed buffer and the size reduced by one keep the
    // text terminated for the comparison below.
    char link[64] = {0};
    EXPECT_EQ(readlink(first.c_str(), link, sizeof link - 1),
              static_cast<ssize_t>(std::strlen(target)));
    EXPECT_STREQ(link, target);
    const std::string second = ReplayPath(Stamp(played) + "_2.urf");
    EXPECT_EQ(DbFile(file).Text("SELECT replay FROM Scores"), second);
    EXPECT_EQ(ReadFileBytes(second), "\x01\x02");
    // Clears the replay so that the next pass again starts with only the link in the folder.
    std::remove(second.c_str());
  }
}

TEST_F(UpgradeTest, InterruptedUpgradeLeavesTheOldFile) {
  const int scoreCount = 20;
  {
    DbFile db(path);
    CreateSchema(db, 12);
    db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, '" + chartPath + "')");
    for (int i = 0; i < scoreCount; ++i)
      db.Exec("INSERT INTO Scores(score, diffid, timestamp, hitstats) VALUES(" + std::to_string(i) +
              ", 1, " + std::to_string(1600000000 + i) + ", x'0a0b')");
  }
  const std::string before = ReadFileBytes(path);

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    Logger::Instance().SetConsoleEnabled(false);
    ChartDatabaseOptions options;
    options.path = path;
    options.beforeOpen = [](ChartDatabase& database) {
      // Killed in the middle of writing the migrated scores.
      AddHandler(database.onUpgradeProgress, [](std::int32_t done, std::int32_t total) {
        // The total tells the phases apart: there is one difficulty but 20 scores. At 16 of 20 the
        // new rows are partly written and nothing is committed.
        if (total == scoreCount && done == 16) kill(getpid(), SIGKILL);
      });
    };
    ChartDatabase database(options);
    // Reached only if the kill did not happen. The parent then sees a normal exit and stops at its
    // check for SIGKILL.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  {
    DbFile db(path);  // reading rolls back what the killed upgrade left in its journal
    EXPECT_EQ(db.Int("SELECT version FROM Database"), 12);
    EXPECT_EQ(db.Int("SELECT COUNT(*) FROM Scores WHERE diffid = 1"), scoreCount);
  }
  // Compared only after the scope above, since the reading there is what restores the file from
  // the journal.
  EXPECT_TRUE(ReadFileBytes(path) == before);

  // The next run upgrades, taking the replay files the killed run had written as they are.
  LogCapture log;
  {
    ChartDatabase database(Recording(path, events));
    EXPECT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Upgraded) << log.Dump();
  }
  // Exactly 20 files: those of the killed run are reused, not joined by "_2" copies. A file with
  // other contents is passed over instead, as the upgrade from version 12 above shows.
  EXPECT_EQ(EntriesOf(folder.File("replays/" + hash)).size(), static_cast<size_t>(scoreCount));
  EXPECT_EQ(DbFile(path).Int("SELECT COUNT(*) FROM Scores"), scoreCount);
}
#endif
#endif

}  // namespace
