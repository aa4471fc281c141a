// End-to-end runs of --verify on maps.db files whose rows a recovery run wrote, as they are and
// after a row, a replay or a chart was edited, damaged or removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "shared/FileLock.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

// Built from the executable's own file name, so it follows the program the fixture runs. Snapshot
// skips this file, and the last test checks that a rejected command line leaves none behind.
std::string LogName(const GameFolder& game) {
  return "log_" + fs::path(game.Executable()).filename().string() + ".txt";
}

// Every entry under the folder but the logs: files with their bytes, the rest by kind.
std::map<std::string, std::string> Snapshot(const GameFolder& game) {
  // A verify run rewrites its log and keeps the one before it under this second name. Both must be
  // skipped, or a run that touched no game data would still show as a change.
  const std::string previousLog =
      "log_" + fs::path(game.Executable()).filename().string() + ".previous.txt";
  std::map<std::string, std::string> entries;
  for (const auto& item : fs::recursive_directory_iterator(FileSystemPath(game.Path()))) {
    const fs::path name = item.path().filename();
    if (name == LogName(game) || name == previousLog) continue;
    const std::string path = item.path().string();
    // The kind is asked before anything is read: a FIFO counts as "(other)" and is never opened,
    // since reading one that has no writer would block the test.
    entries[path] = item.is_regular_file() ? ReadFileBytes(path)
                    : item.is_directory()  ? std::string("(folder)")
                                           : std::string("(other)");
  }
  return entries;
}

// The entries that differ between two snapshots, by name (their bytes would flood the output).
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  // This pass finds entries that were removed or whose bytes differ. The second looks only for
  // paths that are new, so a path is listed once at most, and an empty result means both snapshots
  // are equal.
  for (const auto& [path, bytes] : before) {
    const auto found = after.find(path);
    if (found == after.end() || found->second != bytes) changed.push_back(path);
  }
  for (const auto& [path, bytes] : after)
    if (before.count(path) == 0) changed.push_back(path);
  return changed;
}

// The fields of one CSV line (quoted fields may hold commas and doubled quotes).
std::vector<std::string> CsvFields(const std::string& line) {
  // Starting with one empty field keeps fields.back() valid from the first character on. An empty
  // line therefore gives one field, and "a,,b" gives three.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // The doubled quote has to be tested before the single one, which would otherwise close the
    // field. The line "x ""y"", z",w gives two fields: x "y", z and then w. Skipping the second
    // quote with ++i stops it from toggling quoted.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// replay -> the fields of its line in a verify report.
std::map<std::string, std::vector<std::string>> ReportRows(const std::string& csv) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(csv);
  std::string line;
  // The header is consumed here so that it does not become a row. It also pins the column order
  // that the tests index by number: 2 is the outcome, 3 to 6 the stored values, 7 to 10 the
  // recomputed ones and 11 the reason.
  std::getline(in, line);
  EXPECT_EQ(line,
            "replay,chart_hash,outcome,stored_score,stored_crit,stored_near,stored_miss,"
            "recomputed_score,recomputed_crit,recomputed_near,recomputed_miss,reason");
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = CsvFields(line);
    EXPECT_EQ(fields.size(), 12u) << line;
    // Without this check a replay reported twice would go unnoticed, because the assignment below
    // replaces the earlier line and the map keeps its size.
    EXPECT_EQ(rows.count(fields[0]), 0u) << line;
    rows[fields[0]] = fields;
  }
  return rows;
}

// A game folder whose maps.db holds the rows a recovery run wrote for four replays of two charts
// (a KSH chart and a binary map), rewritten in an order that alternates the charts.
struct VerifiedGame {
  GameFolder game;
  ChartRow ksh, binary;
  std::vector<std::string> replays;  // ksh a, ksh b, binary a, binary b
  // The report goes to a folder of its own, so that writing it does not show up when snapshots of
  // the game folder are compared.
  TempFolder reports;

  // The rows come from a real recovery run instead of hand-written SQL, so verifying them compares
  // the program with its own output. The checks are EXPECT because gtest's ASSERT macros cannot be
  // used in a constructor; after a failure here the test still goes on.
  VerifiedGame() {
    ksh = AddChartFile(game, "ksh/chart.ksh", ChipChartKsh(10));
    binary = AddChartFile(game, "bin/chart.fxm", ChipChartBinary(8));
    IndexCharts(game, {ksh, binary});
    // The three ratings are crit, near and miss, and their sum is the chart's number of chips: 10
    // + 0 + 0 and 6 + 3 + 1 for the KSH chart of 10, 6 + 2 + 0 and 3 + 1 + 4 for the binary one of
    // 8. Keep the sums equal when changing either side.
    replays = {game.WriteReplay("replays/" + ksh.hash + "/a.urf", Ratings(10, 0, 0)),
               game.WriteReplay("replays/" + ksh.hash + "/b.urf", Ratings(6, 3, 1)),
               game.WriteReplay("replays/" + binary.hash + "/a.urf", Ratings(6, 2, 0)),
               game.WriteReplay("replays/" + binary.hash + "/b.urf", Ratings(3, 1, 4))};
    const ProgramRun run = game.Run({"--no-wait"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(ReadScores(game.File("maps.db")).size(), 4u) << game.LogText();
    DbFile db(game.File("maps.db"));
    // The copy is a TEMP table, which belongs to this connection and never becomes part of
    // maps.db.
    db.Exec("CREATE TEMP TABLE Rows AS SELECT * FROM Scores");
    db.Exec("DELETE FROM Scores");
    // The last five characters of a path are "a.urf" or "b.urf", so both a replays come first, one
    // of each chart, then both b replays. Sorting by chart_hash within each pair makes the charts
    // alternate.
    db.Exec("INSERT INTO Scores SELECT * FROM Rows ORDER BY substr(replay, -5), chart_hash");
  }

  ProgramRun Verify(std::vector<std::string> arguments = {}) const {
    // The fixed arguments go in front of the caller's. The report path is the same for each call,
    // and --no-wait is left to the caller: without it the log's last line ends with the request to
    // press Enter.
    arguments.insert(arguments.begin(), {"--verify", "--report", ReportPath()});
    return game.Run(arguments);
  }
  std::string ReportPath() const { return reports.File("verify.csv"); }
};

TEST(VerifyRunEndToEnd, RowsARecoveryRunWroteAllAgreeAndNothingChanges) {
  VerifiedGame verified;
  const GameFolder& game = verified.game;
  {
    // A row that names no replay is counted apart.
    DbFile db(game.File("maps.db"));
    db.Exec(
        "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,"
        "user_name,user_id,local_score) VALUES(9000000,9,1,0,1.0,0,'',1600000000,'" +
        verified.ksh.hash + "','','',1)");
  }
  // Nothing is written, so the game folder's lock is not taken either.
  fs::remove(FileSystemPath(game.File("score-recovery.lock")));
  // Taken once the added row is in and the lock file is gone, so whatever differs afterwards was
  // done by the verify run itself.
  const auto before = Snapshot(game);
  const ProgramRun run = verified.Verify({"--verbose"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(Changed(before, Snapshot(game)), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(game.File("score-recovery.lock")));

  const auto rows = ReportRows(ReadFileBytes(verified.ReportPath()));
  ASSERT_EQ(rows.size(), 4u);
  // In the order of verified.replays: score, crit, near, miss. A near counts half a crit and a
  // full score is 10,000,000, so 6 crit and 3 near of 10 chips give (6 + 3 / 2) / 10 = 0.75, or
  // 7,500,000, and 3 crit and 1 near of 8 give 3.5 / 8, or 4,375,000.
  const std::vector<std::vector<std::string>> values = {{"10000000", "10", "0", "0"},
                                                        {"7500000", "6", "3", "1"},
                                                        {"8750000", "6", "2", "0"},
                                                        {"4375000", "3", "1", "4"}};
  for (std::size_t i = 0; i < verified.replays.size(); ++i) {
    SCOPED_TRACE(verified.replays[i]);
    const std::vector<std::string>& row = rows.at(verified.replays[i]);
    EXPECT_EQ(row[1], i < 2 ? verified.ksh.hash : verified.binary.hash);
    EXPECT_EQ(row[2], "agrees");
    // Both ranges exclude their end: columns 3 to 6 are the stored values and 7 to 10 the
    // recomputed ones. For a row that agrees they must be the same four texts.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 3, row.begin() + 7), values[i]);
    EXPECT_EQ(std::vector<std::string>(row.begin() + 7, row.begin() + 11), values[i]);
    EXPECT_EQ(row[11], "");
  }
  const std::string log = game.LogText();
  // The rows are read by replay path, so each chart is loaded once though their rowids alternate.
  EXPECT_EQ(CountOccurrences(log, "Starting task \"Load Beatmap\""), 2) << log;
  EXPECT_EQ(CountOccurrences(log, "Not checked, since they name no replay file: 1\n"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "[Warning]") + CountOccurrences(log, "[Error]"), 0) << log;
  EXPECT_TRUE(
      log.ends_with("[Normal] Verified 4 stored scores: 4 agree with their replays, 0 "
                    "differ, 0 could not be checked. press enter to exit.\n"))
      << log;

  // Without waiting, the last line does not ask for Enter.
  ASSERT_EQ(verified.Verify({"--no-wait", "--quiet"}).exitStatus, 0);
  EXPECT_TRUE(game.LogText().ends_with("could not be checked.\n")) << game.LogText();
}

// Each case applies one edit to a fresh game and verifies it. The rows listed in affected must get
// the case's outcome and reason while the remaining ones still agree, which shows that one bad row
// does not spill over to its neighbours.
TEST(VerifyRunEndToEnd, EachEditIsFoundAndTheOtherRowsStillAgree) {
  struct Case {
    const char* what;
    std::function<void(VerifiedGame&)> edit;
    std::vector<std::size_t> affected;  // replays of the edit
    const char* outcome;                // theirs
    const char* reason;                 // the start of their reason
    std::function<std::string(const VerifiedGame&)> logLine;
    // An empty argument is a placeholder for the songs/ksh folder, whose path is known only once
    // the case's game folder exists; the loop below fills it in.
    std::vector<std::string> arguments = {};
    int logLines = -1;  // how many times logLine is logged; -1: once per affected row
  };
  // The returned lambda captures set by value because it runs long after this call's argument is
  // gone. It edits replays[1], stored as 7,500,000 with 6 crit, 3 near and 1 miss; a new value
  // must differ from these, or the row would still agree.
  auto update = [](const std::string& set) {
    return [set](VerifiedGame& g) {
      DbFile(g.game.File("maps.db"))
          .Exec("UPDATE Scores SET " + set + " WHERE replay = '" + g.replays[1] + "'");
    };
  };
  auto differs = [](const VerifiedGame& g) {
    return "[Warning] Stored score differs from its replay: " + g.replays[1] + ": stored ";
  };
  auto removeChartRow = [](VerifiedGame& g) {
    DbFile(g.game.File("maps.db")).Exec("DELETE FROM Charts WHERE hash = '" + g.ksh.hash + "'");
  };
  // The reason is compared as a prefix, so "differs in score" alone would also accept a longer
  // list of fields. The case with three edited fields leaves near untouched and so pins how a list
  // that skips a field is worded.
  const std::vector<Case> cases = {
      {"a score edited", update("score = score + 1"), {1}, "differs", "differs in score", differs},
      {"crit edited", update("crit = crit - 1"), {1}, "differs", "differs in crit", differs},
      {"near edited", update("near = 0"), {1}, "differs", "differs in near", differs},
      {"miss edited", update("miss = 7"), {1}, "differs", "differs in miss", differs},
      {"three fields edited",
       update("score = 1, crit = 1, miss = 5"),
       {1},
       "differs",
       "differs in score, crit and miss",
       differs},
      {"a replay deleted",
       [](VerifiedGame& g) { fs::remove(FileSystemPath(g.replays[1])); },
       {1},
       "replay-missing",
       "no replay file at",
       [](const VerifiedGame& g) { return "[Warning] Replay file not found: " + g.replays[1]; }},
      {"a replay damaged",
       [](VerifiedGame& g) {
         // The file claims 11 hits but holds 6 + 3 + 1 = 10 records, one fewer than its count.
         g.game.WriteReplayWithCount("replays/" + g.ksh.hash + "/b.urf", 11, Ratings(6, 3, 1));
       },
       {1},
       "replay-damaged",
       "the hit count is larger",
       [](const VerifiedGame& g) {
         return "[Warning] Damaged replay file (its hit count is larger than the records it "
                "holds): " +
                g.replays[1] + "\n";
       }},
      {"a chart gone from maps.db",
       removeChartRow,
       {0, 1},
       "no-chart",
       "no chart with this hash",
       [](const VerifiedGame& g) { return "[Warning] No chart found for: " + g.ksh.hash + "\n"; }},
      {"a chart gone from maps.db, found under --songs",
       removeChartRow,
       {},
       "",
       "",
       nullptr,
       {"--songs", ""}},
      {"a chart file deleted",
       [](VerifiedGame& g) { fs::remove(FileSystemPath(g.ksh.path)); },
       {0, 1},
       "chart-unreadable",
       "could not open the chart file",
       [](const VerifiedGame& g) {
         return "[Warning] Could not open chart: " + g.ksh.path + "\n";
       }},
      // A changed chart is never taken for a changed score: one Warning for the chart.
      {"a chart file rewritten since it was indexed",
       [](VerifiedGame& g) { WriteFileBytes(g.ksh.path, ChipChartKsh(20)); },
       {0, 1},
       "chart-changed",
       "the chart file",
       [](const VerifiedGame& g) {
         return "[Warning] Chart file " + g.ksh.path + " changed since the game indexed it: ";
       },
       {},
       1},
      {"a chart file rewritten, the version played kept under --songs",
       [](VerifiedGame& g) {
         // The copy has to be made before the next line overwrites the chart, since it reads the
         // very bytes that are about to be replaced. Both rows then agree through the kept
         // version, so affected is empty.
         WriteFileBytes(g.game.File("songs/ksh/kept/chart.ksh"), ReadFileBytes(g.ksh.path));
         WriteFileBytes(g.ksh.path, ChipChartKsh(20));
       },
       {},
       "",
       "",
       nullptr,
       {"--songs", ""}},
#ifndef _WIN32
      {"a replay that is a FIFO",
       [](VerifiedGame& g) {
         // The replay must go first, because mkfifo fails when the path exists. Opening a FIFO for
         // reading normally waits for a writer, so this case also shows that the run ends instead
         // of hanging on it.
         fs::remove(FileSystemPath(g.replays[1]));
         ASSERT_EQ(::mkfifo(g.replays[1].c_str(), 0644), 0);
       },
       {1},
       "replay-unreadable",
       "could not open the replay file",
       [](const VerifiedGame& g) {
         return "[Warning] Could not open replay file: " + g.replays[1] + "\n";
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new game for each case keeps the edits from adding up, at the price of one recovery run
    // per case.
    VerifiedGame verified;
    c.edit(verified);
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments)
      if (argument.empty()) argument = verified.game.File("songs/ksh");
    const auto before = Snapshot(verified.game);
    const ProgramRun run = verified.Verify(arguments);
    EXPECT_EQ(Changed(before, Snapshot(verified.game)), std::vector<std::string>());
    const bool differ = std::string(c.outcome) == "differs";
    // Only a row that differs makes the status 1. Rows that could not be checked leave it at 0, so
    // a caller has to read the report or the log to learn of them.
    EXPECT_EQ(run.exitStatus, differ ? 1 : 0) << run.output;

    const auto rows = ReportRows(ReadFileBytes(verified.ReportPath()));
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < verified.replays.size(); ++i) {
      SCOPED_TRACE(verified.replays[i]);
      const std::vector<std::string>& row = rows.at(verified.replays[i]);
      const bool affected = std::find(c.affected.begin(), c.affected.end(), i) != c.affected.end();
      EXPECT_EQ(row[2], affected ? c.outcome : "agrees");
      if (affected) {
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix; a reason that merely contains the text gives npos and fails.
        EXPECT_EQ(row[11].rfind(c.reason, 0), 0u) << row[11];
      }
      // Recomputed values stand beside the stored ones exactly when the replay was scored.
      EXPECT_EQ(row[7].empty(), affected && !differ);
    }
    const std::string log = verified.game.LogText();
    // Once per row, as the recovery run logs a failure once per replay.
    if (c.logLine) {
      EXPECT_EQ(CountOccurrences(log, c.logLine(verified)),
                c.logLines >= 0 ? c.logLines : static_cast<int>(c.affected.size()))
          << log;
    }
    // A case has either differing or unchecked rows, not both. A chart gone from maps.db gives 2
    // unchecked, 0 differing and 4 - 2 = 2 agreeing. The single differing row is fixed at 1, so a
    // "differs" case that affects two rows would need this changed.
    const int unchecked = differ ? 0 : static_cast<int>(c.affected.size());
    const int differing = differ ? 1 : 0;
    EXPECT_EQ(
        CountOccurrences(
            log, "Verified 4 stored scores: " + std::to_string(4 - unchecked - differing) +
                     " agree with their replays, " + std::to_string(differing) + " differ, " +
                     std::to_string(unchecked) + " could not be checked. press enter to exit.\n"),
        1)
        << log;
    if (differ) {
      // The report lists the row with both values.
      EXPECT_EQ(CountOccurrences(log, "[Normal]   " + verified.replays[1] + ": stored score "), 1)
          << log;
    }
  }
}

// Players move game folders: a row naming a replay where it no longer is is checked against the
// same <chart hash>/<name>.urf in the folder verified.
TEST(VerifyRunEndToEnd, ReplaysOfAMovedGameFolderAreFoundInTheFolderVerified) {
  VerifiedGame verified;
  GameFolder moved;
  fs::copy(FileSystemPath(verified.game.File("replays")), FileSystemPath(moved.File("replays")),
           fs::copy_options::recursive);
  fs::copy(FileSystemPath(verified.game.File("songs")), FileSystemPath(moved.File("songs")),
           fs::copy_options::recursive);
  fs::copy_file(FileSystemPath(verified.game.File("maps.db")),
                FileSystemPath(moved.File("maps.db")));
  {
    DbFile db(moved.File("maps.db"));
    // Only the chart paths are moved to the new folder. The replay column of Scores keeps the old
    // paths on purpose, as finding those replays is what the test is about.
    db.Exec("UPDATE Charts SET path = replace(path, '" + verified.game.Path() + "', '" +
            moved.Path() + "')");
  }
  // With the old replays gone, a row can agree only by reading the copy in the moved folder.
  fs::remove_all(FileSystemPath(verified.game.File("replays")));
  const std::string report = verified.reports.File("moved.csv");
  const ProgramRun run = moved.Run({"--verify", "--no-wait", "--report", report});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const auto rows = ReportRows(ReadFileBytes(report));
  ASSERT_EQ(rows.size(), 4u);
  for (const std::string& replay : verified.replays) {
    SCOPED_TRACE(replay);
    // The row keeps the path it names; the reason says which file was read.
    EXPECT_EQ(rows.at(replay)[2], "agrees");
    EXPECT_NE(rows.at(replay)[11].find(moved.File("replays")), std::string::npos);
  }
}

TEST(VerifyRunEndToEnd, AQuietVerifyPrintsTheFirstWarningOfAKindAndNamesTheFirstRows) {
  VerifiedGame verified;
  fs::remove_all(FileSystemPath(verified.game.File("replays")));
  const ProgramRun run = verified.Verify({"--no-wait", "--quiet"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "[Warning] Replay file not found: "), 1) << run.output;
  // The rows are read in the order of their replay paths.
  std::vector<std::string> replays = verified.replays;
  // The fixture lists the replays by chart format, while the run goes by path, where the chart
  // hashes decide. Sorting gives the order in which the log names its first three of four rows.
  std::sort(replays.begin(), replays.end());
  const std::string log = verified.game.LogText();
  EXPECT_EQ(CountOccurrences(log,
                             "replay-missing: 4 warnings, only the first shown (--quiet); the "
                             "first rows: " +
                                 replays[0] + ", " + replays[1] + ", " + replays[2] +
                                 "; the report lists every one\n"),
            1)
      << log;
  const auto rows = ReportRows(ReadFileBytes(verified.ReportPath()));
  ASSERT_EQ(rows.size(), 4u);
  // --quiet shortens the log and the output but not the report, which still holds all four rows.
  for (const auto& [replay, row] : rows) EXPECT_EQ(row[2], "replay-missing") << replay;
}

TEST(VerifyRunEndToEnd, ADatabaseThatCannotBeVerifiedIsLeftAsItWasWithStatusThree) {
  struct Case {
    const char* what;
    std::function<void(GameFolder&)> make;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no maps.db", [](GameFolder&) {}, "does not exist"},
      {"an empty maps.db", [](GameFolder& game) { WriteFileBytes(game.File("maps.db"), ""); },
       "is an empty file"},
      {"not a database",
       [](GameFolder& game) { WriteFileBytes(game.File("maps.db"), std::string(4096, '\x7f')); },
       "maps.db is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    c.make(game);
    game.WriteReplay("replays/0123456789abcdef0123456789abcdef01234567/1.urf", Ratings(2, 0, 0));
    // A maps.db created by the run would count as a change too, so the first case also proves that
    // verifying a folder without a database does not make one.
    const auto before = Snapshot(game);
    const ProgramRun run = game.Run({"--verify", "--no-wait"});
    EXPECT_EQ(run.exitStatus, 3) << run.output;
    EXPECT_EQ(Changed(before, Snapshot(game)), std::vector<std::string>());
    const std::string log = game.LogText();
    EXPECT_EQ(CountOccurrences(log, "Nothing was verified"), 1) << log;
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    // The closing summary is logged even when nothing could be read, with all its counts at zero;
    // the status 3 is what tells this from a database without scores to check.
    EXPECT_TRUE(
        log.ends_with("Verified 0 stored scores: 0 agree with their replays, 0 differ, 0 "
                      "could not be checked.\n"))
        << log;
  }
}

// As the dry run previews it: through an upgraded copy in the temporary folder.
TEST(VerifyRunEndToEnd, AnOlderDatabaseIsVerifiedThroughAnUpgradedCopyAndLeftAsItWas) {
  GameFolder game;
  WriteVersion13Database(game, {AddChartFile(game, "chart.ksh", ChipChartKsh(10))});
  // Its one score (9,000,000: 9 crit, 1 near) names "old.urf", a path relative to the game
  // folder; the replay gives 9,500,000.
  game.WriteReplay("old.urf", Ratings(9, 1, 0));
  const auto before = Snapshot(game);
  TempFolder reports;
  const ProgramRun run =
      game.Run({"--verify", "--no-wait", "--quiet", "--report", reports.File("old.csv")});
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_EQ(Changed(before, Snapshot(game)), std::vector<std::string>());
  const auto rows = ReportRows(ReadFileBytes(reports.File("old.csv")));
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string>& row = rows.begin()->second;
  EXPECT_EQ(row[0], "old.urf");
  EXPECT_EQ(row[2], "differs");
  // Nine fields, from the stored score to the reason. With 9 crit and 1 near of 10 the replay
  // gives 9.5 / 10, or 9,500,000, against the stored 9,000,000. The counts are equal on both
  // sides, so the reason names the score alone.
  EXPECT_EQ(std::vector<std::string>(row.begin() + 3, row.end()),
            (std::vector<std::string>{"9000000", "9", "1", "0", "9500000", "9", "1", "0",
                                      "differs in score"}));
  const std::string log = game.LogText();
  EXPECT_EQ(CountOccurrences(log, "verified through an upgraded copy in the temporary folder"), 1)
      << log;
}

// As a dry run: the previous log is kept once, and beside a run that holds the game folder no log
// is written, so that the other run's stays.
TEST(VerifyRunEndToEnd, TheLogsOfOtherRunsAreKept) {
  VerifiedGame verified;
  const GameFolder& game = verified.game;
  // The log of the recovery run made by the fixture's constructor. The first verify must move it
  // to the previous log, and the second one, beside the held lock, must leave it there.
  const std::string runLog = game.LogText();
  ASSERT_EQ(verified.Verify({"--no-wait"}).exitStatus, 0);
  const std::string previous =
      "log_" + fs::path(game.Executable()).filename().string() + ".previous.txt";
  EXPECT_EQ(ReadFileBytes(game.File(previous)), runLog);
  const std::string verifyLog = game.LogText();

  FileLock other;
  ASSERT_EQ(other.Acquire(game.File("score-recovery.lock"), nullptr), FileLockResult::Acquired);
  const ProgramRun beside = verified.Verify({"--no-wait"});
  EXPECT_EQ(beside.exitStatus, 0) << beside.output;
  EXPECT_NE(beside.output.find("writes no log file"), std::string::npos) << beside.output;
  EXPECT_NE(beside.output.find("Verified 4 stored scores: 4 agree"), std::string::npos)
      << beside.output;
  EXPECT_EQ(game.LogText(), verifyLog);
  // Had the run beside the lock rotated the logs, this file would now hold verifyLog instead.
  EXPECT_EQ(ReadFileBytes(game.File(previous)), runLog);
}

TEST(VerifyRunEndToEnd, VerifyWithDryRunIsABadCommandLine) {
  GameFolder game;
  const ProgramRun run = game.Run({"--verify", "--dry-run"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.output.find("--verify and --dry-run exclude each other"), std::string::npos)
      << run.output;
  // The command line is rejected before anything in the folder is opened, so neither a database
  // nor a log appears.
  EXPECT_FALSE(fs::exists(game.File("maps.db")));
  EXPECT_FALSE(fs::exists(game.File(LogName(game))));
}

}  // namespace
