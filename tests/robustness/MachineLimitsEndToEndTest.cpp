// End-to-end runs of the built executable on a machine short of open files: a good replay or
// chart is never called unreadable for the machine's limit. The run retries such an open with
// its workers stopped, and when even that fails it stops with one Error that names the cause
// (exit 4); every count it prints is true.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "tests/robustness/RestrictedRun.h"
#include "tests/support/GameFixtures.h"

namespace {

const auto Lines = LinesContaining;

// From limits so low that maps.db or a single replay finds no descriptor left (the run must
// refuse or stop, naming the machine's limit) up to one that only the workers reading ahead
// exceed (the run must retry with them stopped, and complete). How many descriptors the run
// starts with depends on what the test hands down, so each low limit may meet either.
TEST(MachineLimits, FewOpenFilesNeverMakeAGoodReplayUnreadable) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (a pipe) to check an "
                  "object's type, and ends the program when the limit leaves none";
#endif
  constexpr int kReplays = 200;
  for (int limit : {6, 7, 8, 10, 16}) {
    SCOPED_TRACE(limit);
    GameFolder game;
    WriteManyReplays(game, kReplays);
    const std::string report = game.File("report.csv");
    const ProgramRun run =
        RunWithDescriptorLimit(game, limit, {"--no-wait", "--jobs", "16", "--report", report});
    const int rows = std::stoi(QueryText(game.File("maps.db"), "SELECT COUNT(*) FROM Scores"));
    const std::string csv = ReadFileBytes(report);
    const auto errors = Lines(run.output, "[Error]");
    EXPECT_EQ(run.output.find("Could not open"), std::string::npos) << run.output;
    EXPECT_EQ(csv.find("unreadable"), std::string::npos) << csv;
    if (limit == 16) {
      EXPECT_EQ(run.exitStatus, 0) << run.output;
    }
    if (run.exitStatus == 3) {  // maps.db itself could not be opened
      EXPECT_EQ(rows, 0);
      bool named = false;
      for (const std::string& error : errors)
        named = named || error.find(
                             "The machine ran short of open files or memory, which is no "
                             "fault of the file") != std::string::npos;
      EXPECT_TRUE(named) << run.output;
      continue;
    }
    EXPECT_EQ(CountOccurrences(csv, ",stored,"), rows);
    EXPECT_EQ(Lines(run.output, "[Normal] Recovered scores from " + std::to_string(rows) + "/" +
                                    std::to_string(kReplays) + " replays.")
                  .size(),
              1u)
        << run.output;
    if (rows == kReplays) {
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_TRUE(errors.empty()) << run.output;
    } else {
      EXPECT_EQ(run.exitStatus, 4) << run.output;
      EXPECT_EQ(errors.size(), 1u) << run.output;
      if (errors.size() != 1) continue;
      EXPECT_NE(errors[0].find("The run stopped: the machine ran short of open files or memory to "
                               "open "),
                std::string::npos)
          << errors[0];
      EXPECT_NE(errors[0].find("(Too many open files). That file is not at fault."),
                std::string::npos)
          << errors[0];
    }

    // Verifying the rows under the same limit: each is checked, or is said to be unchecked for
    // the machine's limit, never for its file.
    const ProgramRun verify =
        RunWithDescriptorLimit(game, limit, {"--no-wait", "--jobs", "16", "--verify"});
    EXPECT_EQ(verify.output.find("Could not open"), std::string::npos) << verify.output;
    std::smatch counts;
    if (verify.exitStatus == 3 ||
        !std::regex_search(verify.output, counts,
                           std::regex("Verified ([0-9]+) stored scores: ([0-9]+) agree with their "
                                      "replays, 0 differ, ([0-9]+) could not be checked\\."))) {
      EXPECT_EQ(verify.exitStatus, 3) << verify.output;
      continue;
    }
    EXPECT_EQ(verify.exitStatus, 0) << verify.output;
    EXPECT_EQ(std::stoi(counts[1]), rows);
    EXPECT_EQ(
        static_cast<int>(
            Lines(verify.output, "the machine ran short of open files or memory to open").size()),
        std::stoi(counts[3]))
        << verify.output;
  }
}

// --verify sorts the stored scores in SQLite's temporary files: a temporary folder that is full
// (here: a file size limit, as a full disk looks to a writer) is named as such, with the way to
// send those files elsewhere, rather than blamed on maps.db.
TEST(MachineLimits, VerifyNamesAFullTemporaryFolder) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(4));
  IndexCharts(game, {chart});
  {
    // Rows enough that their sorted copy outgrows SQLite's memory cache (several MiB).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(game.File("maps.db").c_str(), &db), SQLITE_OK);
    const std::string insert =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60000) INSERT INTO "
        "Scores(score,crit,near,miss,gauge,gameflags,timestamp,replay,chart_hash,user_name,"
        "user_id,local_score) SELECT i,1,1,1,1.0,0,i,'replays/" +
        chart.hash + "/' || printf('%0120d', i) || '.urf','" + chart.hash + "','','',1 FROM n";
    EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  TempFolder temporary;
  const std::string before = ReadFileBytes(game.File("maps.db"));

  const ProgramRun run = RunWithFileSizeLimit(game, 1 << 20, {"--no-wait", "--quiet", "--verify"},
                                              "SQLITE_TMPDIR=" + ShellQuote(temporary.Path()));
  const auto errors = Lines(run.output, "[Error]");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_NE(
      errors[0].find("Verifying stopped: the temporary folder " + temporary.Path() + " is full ("),
      std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("Make room there, or set SQLITE_TMPDIR to a folder with room"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(run.exitStatus, 0);
  EXPECT_EQ(ReadFileBytes(game.File("maps.db")), before);
}

}  // namespace
#endif
