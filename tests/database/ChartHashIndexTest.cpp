// The lookup by hash against a game that commits while a lookup is under way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>

#include "database/ChartHashIndex.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TempFolder.h"

namespace {

// What runs when a statement of the connection under test starts whose text ends with the
// marker: the moment between two reads of one lookup.
struct StatementHook {
  const char* marker = nullptr;
  std::function<void()> action;
};
StatementHook& Hook() {
  static StatementHook hook;
  return hook;
}

int OnStatement(unsigned, void*, void* statement, void*) {
  StatementHook& hook = Hook();
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (hook.action && sql && std::strstr(sql, hook.marker)) {
    std::function<void()> action = std::move(hook.action);
    hook.action = nullptr;
    action();
  }
  return 0;
}

int TraceStatements(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &OnStatement, nullptr);
  return SQLITE_OK;
}

// The game indexes a chart again (it was updated): its row is replaced by one with a new rowid
// and the same hash, in one commit. A lookup that read the keys before that commit and confirms
// the old rowid after it must still find the chart: both reads are of one snapshot.
TEST(ChartHashIndex, ACommitBetweenTheKeysAndTheConfirmingReadFindsTheChart) {
  TempFolder folder;
  const std::string path = folder.File("maps.db");
  DbFile game(path);
  CreateSchema(game, 14);
  // In WAL mode the game's commit goes through while the lookup reads: nothing waits on it.
  game.Exec("PRAGMA journal_mode=WAL");
  game.Exec("INSERT INTO Charts(rowid, path, hash) VALUES(1, '/old/chart.ksh', 'h')");

  auto entry = reinterpret_cast<void (*)()>(&TraceStatements);
  ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
  SqlDatabase database;
  const bool opened = database.Open(path);
  sqlite3_cancel_auto_extension(entry);
  ASSERT_TRUE(opened);
  ChartHashIndex index(database);

  bool committed = false;
  Hook().marker = "WHERE rowid = ? AND hash = ?";
  Hook().action = [&] {
    committed = game.TryExec(
        "BEGIN; DELETE FROM Charts WHERE rowid = 1; "
        "INSERT INTO Charts(rowid, path, hash) VALUES(2, '/new/chart.ksh', 'h'); COMMIT");
  };
  bool readFailed = true;
  std::unique_ptr<ChartRecord> chart = index.Find("h", &readFailed);
  ASSERT_TRUE(committed);
  EXPECT_FALSE(readFailed);
  ASSERT_NE(chart, nullptr) << "a commit between the reads of one lookup hid the chart";
  EXPECT_EQ(chart->path, "/old/chart.ksh");  // the file as the lookup began to read it

  // The next lookup sees the commit.
  chart = index.Find("h", &readFailed);
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->path, "/new/chart.ksh");
  Hook() = StatementHook();
}

}  // namespace
