/*
 * Runs the chart and score database against real files in a temporary folder. A test fills or
 * changes the file through a second, plain connection, calls the database, and checks the answer,
 * the last failure, the log and often the stored rows. That second connection also plays the game:
 * it commits between lookups and holds locks to make reads and commits wait or fail. Scores go in
 * singly or in a batch, which is begun, filled and then ended or abandoned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "database/ChartDatabase.h"
#include "tests/support/DbFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A current maps.db made by the database itself, then filled by a test.
class ChartDatabaseTest : public ::testing::Test {
 protected:
  // The wait of 500 ms bounds how long the lock tests take, yet must stay well above the 200 ms
  // for which the batch test holds a read open.
  ChartDatabaseOptions Options() const {
    ChartDatabaseOptions options;
    options.path = path;
    options.busyWaitMilliseconds = 500;
    return options;
  }
  void SetUp() override {
    // Keeps what is logged while the file is created out of the log a test captures later.
    LogCapture quiet;
    // Goes out of scope at the end of SetUp, so a test starts with the tables in place and no
    // connection open.
    ChartDatabase created(Options());
    ASSERT_EQ(created.GetOpenOutcome(), DatabaseOpenOutcome::Created);
  }

  // Must be declared before path, whose initializer calls it.
  TempFolder folder;
  const std::string path = folder.File("maps.db");
};

TEST_F(ChartDatabaseTest, FindChartByHashReadsEveryColumn) {
  {
    // Closed by the end of this block, before the database opens the file.
    DbFile db(path);
    db.Exec(
        "INSERT INTO Charts(rowid, folderid, path, title, artist, title_translit, "
        "artist_translit, jacket_path, effector, illustrator, diff_name, diff_shortname, bpm, "
        "diff_index, level, hash, preview_file, preview_offset, preview_length, lwt, "
        "custom_offset) VALUES(5, 2, '/s/c.ksh', 'Title', 'Artist', 'T', 'A', 'j.png', 'Eff', "
        "'Ill', 'Exhaust', 'EXH', '120-180', 2, 17, 'abc', 'p.ogg', 1000, 15000, 5000000000, -12)");
    db.Exec("INSERT INTO Charts(rowid, path, hash) VALUES(6, '/s/second.ksh', 'abc')");
    db.Exec("INSERT INTO Charts(rowid, path, hash, title) VALUES(7, '/s/empty.ksh', '', NULL)");
  }
  ChartDatabase database(Options());
  ASSERT_EQ(database.GetOpenOutcome(), DatabaseOpenOutcome::Current);

  std::unique_ptr<ChartRecord> chart = database.FindChartByHash("abc");
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->id, 5);  // of two charts sharing a hash, the first row
  EXPECT_EQ(chart->folderId, 2);
  EXPECT_EQ(chart->path, "/s/c.ksh");
  // Every text differs, so joining them still shows a column read into the wrong field.
  EXPECT_EQ(chart->title + chart->artist + chart->title_translit + chart->artist_translit,
            "TitleArtistTA");
  EXPECT_EQ(chart->jacket_path + chart->effector + chart->illustrator, "j.pngEffIll");
  EXPECT_EQ(chart->diff_name + chart->diff_shortname + chart->bpm, "ExhaustEXH120-180");
  EXPECT_EQ(chart->diff_index, 2);
  EXPECT_EQ(chart->level, 17);
  EXPECT_EQ(chart->hash, "abc");
  EXPECT_EQ(chart->preview_file, "p.ogg");
  EXPECT_EQ(chart->preview_offset, 1000);
  EXPECT_EQ(chart->preview_length, 15000);
  // More than 32 bits can hold, so a narrowed read would show.
  EXPECT_EQ(chart->lwt, 5000000000);
  EXPECT_EQ(chart->custom_offset, -12);
  EXPECT_TRUE(chart->scores.empty());

  EXPECT_EQ(database.FindChartByHash("ABC"), nullptr);  // letter case counts
  EXPECT_EQ(database.FindChartByHash("unknown"), nullptr);
  // An empty hash is looked up like any other and finds the row that stores one.
  std::unique_ptr<ChartRecord> empty = database.FindChartByHash("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->id, 7);
  EXPECT_EQ(empty->title, "");  // NULL
  // The cached lookup still answers after other lookups.
  EXPECT_EQ(database.FindChartByHash("abc")->id, 5);
}

// The lookup keeps keys of the hashes in memory; what another connection (the game) commits
// between two lookups must still be seen, and a key match is never taken without the hash.
TEST_F(ChartDatabaseTest, LookupsSeeWhatTheGameChangesBetweenThem) {
  {
    // Chart i gets rowid 2i and hash "h" + i, so h150 is row 300. The odd rowids stay free for a
    // row to be put in front later. One transaction spares a commit for each of the 300 inserts.
    DbFile db(path);
    db.Exec("BEGIN");
    for (int i = 1; i <= 300; ++i)
      db.Exec("INSERT INTO Charts(rowid, path, hash) VALUES(" + std::to_string(i * 2) + ", '/s/" +
              std::to_string(i) + ".ksh', 'h" + std::to_string(i) + "')");
    db.Exec("COMMIT");
  }
  ChartDatabase database(Options());
  ASSERT_TRUE(database.IsUsable());
  // These two lookups come before the game's changes, so whatever is kept in memory is filled with
  // the old state, including that h301 is absent.
  EXPECT_EQ(database.FindChartByHash("h150")->id, 300);
  EXPECT_EQ(database.FindChartByHash("h301"), nullptr);

  DbFile game(path);
  game.Exec("INSERT INTO Charts(rowid, path, hash) VALUES(1000, '/s/new.ksh', 'h301')");
  // Rowid 1 comes before row 300, which has the same hash, so the answer for h150 has to change
  // although its old row is still there.
  game.Exec("INSERT INTO Charts(rowid, path, hash) VALUES(1, '/s/earlier.ksh', 'h150')");
  // Row 20 held h10: the old hash must stop matching and the new one must start to.
  game.Exec("UPDATE Charts SET hash = 'moved' WHERE rowid = 20");
  game.Exec(
      "INSERT INTO Charts(rowid, path, hash) VALUES(1001, '/s/blob.ksh', CAST('h7' AS BLOB))");
  // Begins as true to show that a successful lookup sets it to false.
  bool readFailed = true;
  std::unique_ptr<ChartRecord> added = database.FindChartByHash("h301", &readFailed);
  EXPECT_FALSE(readFailed);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->path, "/s/new.ksh");
  EXPECT_EQ(database.FindChartByHash("h150")->id, 1);  // the first row in the table's order
  EXPECT_EQ(database.FindChartByHash("h10"), nullptr);
  EXPECT_EQ(database.FindChartByHash("moved")->id, 20);
  EXPECT_EQ(database.FindChartByHash("h7")->id, 14);  // a blob never equals a text
  // Leaves the blob as the only h7 in the table, so a comparison that ignored the type would now
  // return row 1001.
  game.Exec("DELETE FROM Charts WHERE rowid = 14");
  EXPECT_EQ(database.FindChartByHash("h7"), nullptr);
}

TEST_F(ChartDatabaseTest, AddScoreStoresEveryFieldAsItsColumnType) {
  ScoreRecord score;
  score.score = 9876543;
  score.crit = 1200;
  score.near = 34;
  score.miss = 5;
  // A whole number on purpose: the typeof(gauge) check below shows that it is still stored as a
  // real.
  score.gauge = 1.0f;
  // The top bit is set, so the value does not fit a signed 32-bit integer. It is stored as
  // 2147483649 - 4294967296 = -2147483647, the number expected below.
  score.gameflags = 0x80000001u;
  score.replay = "/g/replays/abc/1.urf";
  score.chart_hash = "abc";
  score.timestamp = 1700000000;
  score.local_score = true;
  {
    LogCapture log;
    ChartDatabase database(Options());
    EXPECT_TRUE(database.AddScore(score));
    EXPECT_TRUE(database.AddScore(score));  // no uniqueness check
    EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
    // The rowid of the later of the two adds; the first one is expected directly before it.
    const std::int64_t second = database.LastAddedScoreRowid();
    std::vector<std::int64_t> rowids;
    EXPECT_TRUE(database.VisitStoredScores([&](const StoredScoreRow& row) {
      rowids.push_back(row.rowid);
      EXPECT_EQ(row.replay, score.replay);
      EXPECT_EQ(row.chartHash + "," + std::to_string(row.timestamp) + "," +
                    std::to_string(row.score) + "," + std::to_string(row.crit) + "," +
                    std::to_string(row.near) + "," + std::to_string(row.miss),
                "abc,1700000000,9876543,1200,34,5");
    }));
    // The visit gives both rows, in rowid order.
    EXPECT_EQ(rowids, (std::vector<std::int64_t>{second - 1, second}));
    std::int64_t count = 0;
    EXPECT_TRUE(database.CountStoredScores(count));
    EXPECT_EQ(count, 2);
    StoredScoreRow row;
    EXPECT_TRUE(database.FindStoredScore(second, row));
    EXPECT_EQ(row.rowid, second);
    EXPECT_EQ(row.replay, score.replay);
    // No row has this rowid; false is the answer for a row that is not there.
    EXPECT_FALSE(database.FindStoredScore(second + 1, row));
  }
  DbFile db(path);
  // Row 2 is the second add, as the table began empty. The user columns were never set and are
  // stored as empty text, not as NULL.
  EXPECT_EQ(db.Rows("SELECT score, crit, near, miss, typeof(gauge), gauge, gameflags, replay, "
                    "timestamp, chart_hash, typeof(user_name), user_name, typeof(user_id), "
                    "local_score FROM Scores WHERE rowid = 2"),
            (Rows{{"9876543", "1200", "34", "5", "real", "1.0", "-2147483647",
                   "/g/replays/abc/1.urf", "1700000000", "abc", "text", "", "text", "1"}}));

  // Read back through the index, the flag word has its 32 bits again.
  db.Exec("INSERT INTO Charts(path, hash) VALUES('/c.ksh', 'abc')");
  // The index is loaded on opening, so the chart had to be inserted first: the scores are found
  // under the chart with their hash.
  ChartDatabaseOptions indexed = Options();
  indexed.loadIndex = true;
  ChartDatabase reopened(indexed);
  const ChartRecord& chart = *reopened.Index().ChartsByHash().at("abc");
  ASSERT_EQ(chart.scores.size(), 2u);
  EXPECT_EQ(chart.scores[0]->gameflags, 0x80000001u);
  EXPECT_EQ(chart.scores[0]->gauge, 1.0f);
}

TEST_F(ChartDatabaseTest, ALockHeldPastTheWaitFailsAsBusyAndIsNeverAMissingChart) {
  // Opened before the lock is taken, so that the lookup and the insert meet the lock, not the
  // opening.
  ChartDatabase database(Options());
  ASSERT_TRUE(database.IsUsable());
  // The temporary connection closes at the end of the statement and leaves no lock of its own.
  DbFile(path).Exec("INSERT INTO Charts(path, hash) VALUES('/c.ksh', 'abc')");
  {
    DbFile holder(path);
    // An exclusive transaction shuts out readers as well as writers, so even the lookup has to
    // wait.
    holder.Exec("BEGIN EXCLUSIVE");
    LogCapture log;
    bool readFailed = false;
    EXPECT_EQ(database.FindChartByHash("abc", &readFailed), nullptr);
    // Null alone would read as "no such chart"; this flag is what tells a caller that the question
    // went unanswered.
    EXPECT_TRUE(readFailed);
    EXPECT_EQ(database.LastFailure().kind, SqlFailureKind::Busy);
    EXPECT_FALSE(database.AddScore(ScoreRecord{}));
    EXPECT_EQ(database.LastFailure().kind, SqlFailureKind::Busy);
    EXPECT_EQ(database.LastFailure().message, "database is locked");
    // One notice per statement that waited, and nothing else: the caller reports the failure.
    EXPECT_EQ(log.Count(LogSeverity::Warning, path + " is in use (is the game running?); waiting"),
              2)
        << log.Dump();
    EXPECT_EQ(log.Lines().size(), 2u) << log.Dump();
  }
  // The refused score was not kept for later: once the lock is gone the table is still empty.
  EXPECT_EQ(DbFile(path).Int("SELECT COUNT(*) FROM Scores"), 0);
  bool readFailed = true;
  EXPECT_NE(database.FindChartByHash("abc", &readFailed), nullptr);  // the connection is fine
  EXPECT_FALSE(readFailed);
  EXPECT_TRUE(database.AddScore(ScoreRecord{}));
}

TEST_F(ChartDatabaseTest, BatchCommitsAtItsEndOrStoresNothing) {
  ChartDatabase database(Options());
  DbFile reader(path);
  ASSERT_TRUE(database.BeginScoreBatch());
  // Batches do not nest. The refused call leaves the first batch open, and the adds below go into
  // it.
  EXPECT_FALSE(database.BeginScoreBatch());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(database.AddScore(ScoreRecord{}));
  // Another connection sees none of the three rows until the batch ends.
  EXPECT_EQ(reader.Int("SELECT COUNT(*) FROM Scores"), 0);
  EXPECT_TRUE(database.EndScoreBatch());
  EXPECT_EQ(reader.Int("SELECT COUNT(*) FROM Scores"), 3);

  // A reader that ends its transaction within the wait only delays the commit.
  ASSERT_TRUE(database.BeginScoreBatch());
  EXPECT_TRUE(database.AddScore(ScoreRecord{}));
  reader.Exec("BEGIN");
  // A plain BEGIN takes no lock yet; this read does, and the connection keeps it until END. That
  // is what the commit has to wait for.
  EXPECT_EQ(reader.Int("SELECT COUNT(*) FROM Scores"), 3);
  std::thread release([&reader] {
    // 200 ms of the 500 ms wait: long enough for the commit to meet the lock, short enough for it
    // to succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader.Exec("END");
  });
  EXPECT_TRUE(database.EndScoreBatch());
  // The reader connection is used by the other thread until here, so the join comes before the
  // next query on it.
  release.join();
  EXPECT_EQ(reader.Int("SELECT COUNT(*) FROM Scores"), 4);

  // One that holds it past the wait keeps the commit from happening: nothing of the batch stays.
  ASSERT_TRUE(database.BeginScoreBatch());
  EXPECT_TRUE(database.AddScore(ScoreRecord{}));
  reader.Exec("BEGIN");
  EXPECT_EQ(reader.Int("SELECT COUNT(*) FROM Scores"), 4);
  {
    LogCapture log;
    // The reader never lets go within 500 ms, so the commit gives up. The failure is told through
    // the return value and LastFailure, not through an error in the log.
    EXPECT_FALSE(database.EndScoreBatch());
    EXPECT_EQ(database.LastFailure().kind, SqlFailureKind::Busy);
    EXPECT_EQ(log.Count(LogSeverity::Error), 0) << log.Dump();
  }
  reader.Exec("END");
  // Still 4, with the lock released: the failed batch was undone, not left waiting to be
  // committed.
  EXPECT_EQ(reader.Int("SELECT COUNT(*) FROM Scores"), 4);

  // An abandoned batch stores nothing; one left open is committed when the database goes.
  ASSERT_TRUE(database.BeginScoreBatch());
  EXPECT_TRUE(database.AddScore(ScoreRecord{}));
  database.AbandonScoreBatch();
  {
    // Could not begin its batch if the abandoned one still held the file. Its destructor commits
    // at the end of the block, so the count goes from 4 to 5, with nothing from the abandoned
    // batch.
    ChartDatabase other(Options());
    ASSERT_TRUE(other.BeginScoreBatch());
    EXPECT_TRUE(other.AddScore(ScoreRecord{}));
  }
  EXPECT_EQ(reader.Int("SELECT COUNT(*) FROM Scores"), 5);
}

// An insert that a trigger ignores changes no row: it is not stored, it is no failure, and the
// transaction goes on, alone or in a batch.
TEST_F(ChartDatabaseTest, AnInsertATriggerIgnoresIsNotStored) {
  // RAISE(IGNORE) skips the row without an error, so the insert itself succeeds. With the limit at
  // 100, the score of 50 is dropped and the one of 500 goes in.
  DbFile(path).Exec(
      "CREATE TRIGGER KeepHighScores BEFORE INSERT ON Scores WHEN NEW.score < 100 BEGIN SELECT "
      "RAISE(IGNORE); END");
  ScoreRecord low;
  low.score = 50;
  ScoreRecord high;
  high.score = 500;
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "in a batch" : "alone");
    LogCapture log;
    ChartDatabase database(Options());
    if (batch) {
      ASSERT_TRUE(database.BeginScoreBatch());
    }
    bool ignored = false;
    // False has two meanings here: ignored set and no failure recorded means the file declined the
    // row, while a busy file leaves a failure kind to read.
    EXPECT_FALSE(database.AddScore(low, &ignored));
    EXPECT_TRUE(ignored);
    EXPECT_EQ(database.LastFailure().kind, SqlFailureKind::None);
    EXPECT_TRUE(database.AddScore(high, &ignored));
    // The same variable was true a moment ago, so a stored score must reset it.
    EXPECT_FALSE(ignored);
    if (batch) {
      EXPECT_TRUE(database.EndScoreBatch());
    }
    EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
  }
  // Both rounds write to the same file, so there is one high score from each; the total below
  // shows that no low score slipped in.
  EXPECT_EQ(DbFile(path).Int("SELECT COUNT(*) FROM Scores WHERE score = 500"), 2);
  EXPECT_EQ(DbFile(path).Int("SELECT COUNT(*) FROM Scores"), 2);
}

}  // namespace
