// End-to-end runs with --report aimed at the game's own data, and at earlier reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

// Every file under the folder with its bytes, and every folder.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // Keyed by path, so two snapshots compare equal only if no entry was added, removed or renamed
  // and no file's bytes changed. The order in which the iterator meets the entries doesn't matter,
  // and file times are not compared.
  std::map<std::string, std::string> entries;
  for (const auto& item : fs::recursive_directory_iterator(FileSystemPath(folder))) {
    const std::string path = item.path().string();
    // The marker gives a folder an entry of its own, so a newly created empty folder shows up as a
    // difference too.
    entries[path] = item.is_regular_file() ? ReadFileBytes(path) : std::string("(folder)");
  }
  return entries;
}

// A current maps.db with one chart, one replay of it and an earlier backup.
struct ReportGame {
  GameFolder game;
  ChartRow chart;
  std::string replay;
  // The order matters: the replay's folder is named after the hash that AddChartFile returns, and
  // the backup copies maps.db, so it has to come after IndexCharts.
  ReportGame() {
    chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(4));
    IndexCharts(game, {chart});
    replay = game.WriteReplay("replays/" + chart.hash + "/1.urf", {2, 2, 2, 2});
    WriteFileBytes(game.File("maps.db_2020-01-01_00-00-00.bak"),
                   ReadFileBytes(game.File("maps.db")));
    // These two files serve the refusal cases: one has content that is not a report, the other has
    // no content at all. Both must survive a run whose report is aimed at them.
    WriteFileBytes(game.File("notes.txt"), "my own notes\n");
    WriteFileBytes(game.File("empty.csv"), "");
  }
};

// Each target is tried in a real run, a dry run and a verify run, and each must end the same way:
// exit status 2, one message about the report and a game folder identical to the one before. As
// the snapshot covers the whole folder, a log file left by the refused run would fail the test as
// well.
TEST(ReportTargetEndToEnd, ReportOnTheGamesDataIsABadCommandLineThatTouchesNothing) {
  struct Case {
    const char* what;
    // A function rather than a string, because the path depends on a game folder and a chart hash
    // that exist only once the loop has built them. The link cases also use the call to create
    // their link, in elsewhere, so that the link itself is not part of the game folder's snapshot.
    std::function<std::string(const ReportGame&, const TempFolder& elsewhere)> path;
  };
  const std::vector<Case> cases = {
      {"maps.db", [](const ReportGame& g, const TempFolder&) { return g.game.File("maps.db"); }},
      {"maps.db through ..",
       [](const ReportGame& g, const TempFolder&) {
         // The replay's folder exists, so the path climbs two levels from it back to the game
         // folder and names maps.db itself. Comparing the path's text with that of maps.db would
         // not find the match.
         return g.game.File("replays/" + g.chart.hash + "/../../maps.db");
       }},
      {"its journal, not there yet",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("maps.db-journal"); }},
      {"its write-ahead log",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("maps.db-wal"); }},
      {"its shared memory",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("maps.db-shm"); }},
      {"a backup",
       [](const ReportGame& g, const TempFolder&) {
         return g.game.File("maps.db_2020-01-01_00-00-00.bak");
       }},
      {"the name of a coming backup",
       [](const ReportGame& g, const TempFolder&) {
         // No file has this name yet, so there is no content to judge by: the form of the name has
         // to be enough for the refusal.
         return g.game.File("maps.db_2030-01-01_00-00-00.bak");
       }},
      {"the name of a coming undo copy",
       [](const ReportGame& g, const TempFolder&) {
         return g.game.File("maps.db_2030-01-01_00-00-00.before-recovery");
       }},
      {"a replay", [](const ReportGame& g, const TempFolder&) { return g.replay; }},
      {"a new file in the replays folder",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("replays/report.csv"); }},
      {"a new file deeper in the replays folder",
       [](const ReportGame& g, const TempFolder&) {
         return g.game.File("replays/" + g.chart.hash + "/r.csv");
       }},
      {"the log",
       [](const ReportGame& g, const TempFolder&) {
         // The log is named after the executable's whole file name, extension included, so the
         // expected name is built from Executable() instead of being written out.
         return g.game.File("log_" + fs::path(g.game.Executable()).filename().string() + ".txt");
       }},
      {"the previous run's log",
       [](const ReportGame& g, const TempFolder&) {
         return g.game.File("log_" + fs::path(g.game.Executable()).filename().string() +
                            ".previous.txt");
       }},
      {"an existing file that is no report",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("notes.txt"); }},
      {"an existing empty file",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("empty.csv"); }},
      {"a folder", [](const ReportGame& g, const TempFolder&) { return g.game.File("songs"); }},
      {"a missing folder",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("missing/report.csv"); }},
#ifdef _WIN32
      {"maps.db in other letters",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("MAPS.DB"); }},
      {"a new file in the replays folder in other letters",
       [](const ReportGame& g, const TempFolder&) { return g.game.File("REPLAYS\\r.csv"); }},
#else
      {"a link to maps.db",
       [](const ReportGame& g, const TempFolder& elsewhere) {
         // The link's own name and folder have nothing to do with the game, so only following it
         // shows that the report would land on maps.db.
         fs::create_symlink(g.game.File("maps.db"), elsewhere.File("link.csv"));
         return elsewhere.File("link.csv");
       }},
      {"a hard link of maps.db",
       [](const ReportGame& g, const TempFolder& elsewhere) {
         // A hard link has no target to follow: hard.csv is simply another name of the same file,
         // and resolving the path does not lead to maps.db. Both temporary folders must be on one
         // file system, or create_hard_link throws.
         fs::create_hard_link(g.game.File("maps.db"), elsewhere.File("hard.csv"));
         return elsewhere.File("hard.csv");
       }},
      {"a new file in a link to a replays folder",
       [](const ReportGame& g, const TempFolder& elsewhere) {
         // The report file doesn't exist, but its parent does and is a link. The parent has to be
         // resolved to see that r.csv would be created among the replays.
         fs::create_directory_symlink(g.game.File("replays/" + g.chart.hash),
                                      elsewhere.File("dir"));
         return elsewhere.File("dir/r.csv");
       }},
      {"a new file beside maps.db reached through a link to the game folder",
       [](const ReportGame& g, const TempFolder& elsewhere) {
         // Here two things must come together: the link has to be resolved to the game folder, and
         // the name, which no file has yet, has to be recognized as belonging to maps.db.
         fs::create_directory_symlink(g.game.Path(), elsewhere.File("game"));
         return elsewhere.File("game/maps.db-journal");
       }},
#endif
  };
  for (const Case& c : cases) {
    // The empty string stands for a real run and is not passed on as an argument.
    for (const std::string mode : {"", "--dry-run", "--verify"}) {
      SCOPED_TRACE(std::string(c.what) + " " + mode);
      // Fresh folders for every mode keep one run's effects out of the next, and let the link
      // cases create their link again, which would throw if the name were taken.
      ReportGame setup;
      TempFolder elsewhere;
      const std::string report = c.path(setup, elsewhere);
      // Taken after the path is made and before the run, so that a difference can come only from
      // the run.
      const auto before = Snapshot(setup.game.Path());
      std::vector<std::string> arguments = {"--no-wait", "--report", report};
      if (!mode.empty()) arguments.push_back(mode);

      const ProgramRun run = setup.game.Run(arguments);
      EXPECT_EQ(run.exitStatus, 2) << run.output;
      EXPECT_EQ(CountOccurrences(run.output, "score-recovery: the report "), 1) << run.output;
      EXPECT_EQ(Snapshot(setup.game.Path()), before);
    }
  }
}

TEST(ReportTargetEndToEnd, AnEarlierReportIsReplacedWholeAndNoTemporaryStays) {
  ReportGame setup;
  // Beside maps.db is fine for a name not taken from it.
  const std::string report = setup.game.File("report.csv");
  // The first run stores the replay, which is what makes the later reports say already-stored.
  ASSERT_EQ(setup.game.Run({"--no-wait", "--report", report}).exitStatus, 0);
  const std::string first = ReadFileBytes(report);
  EXPECT_NE(first.find(",stored,"), std::string::npos) << first;

  const ProgramRun again = setup.game.Run({"--no-wait", "--report", report});
  ASSERT_EQ(again.exitStatus, 0) << again.output;
  const std::string second = ReadFileBytes(report);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // report begins with exactly this header.
  EXPECT_EQ(
      second.rfind("replay,chart_hash,outcome,score,crit,near,miss,reason,title,artist,difficulty,"
                   "played_at\n",
                   0),
      0u)
      << second;
  EXPECT_NE(second.find(",already-stored,"), std::string::npos) << second;
  // The commas make this exact: in ",already-stored," the word is preceded by a hyphen and doesn't
  // match. A first report kept in front of or behind the new one would still contain ",stored,"
  // and fail here.
  EXPECT_EQ(second.find(",stored,"), std::string::npos) << second;

  // A report of either kind replaces one of the other.
  ASSERT_EQ(setup.game.Run({"--no-wait", "--verify", "--report", report}).exitStatus, 0);
  const std::string verified = ReadFileBytes(report);
  EXPECT_EQ(verified.rfind("replay,chart_hash,outcome,stored_score,", 0), 0u) << verified;
  EXPECT_NE(verified.find(",agrees,"), std::string::npos) << verified;
  ASSERT_EQ(setup.game.Run({"--no-wait", "--report", report}).exitStatus, 0);
  // Byte equality holds because the database is in the same state as for the second report: the
  // verify run in between stored nothing, and the report contains nothing that varies from run to
  // run.
  EXPECT_EQ(ReadFileBytes(report), second);
  for (const auto& item : fs::directory_iterator(FileSystemPath(setup.game.Path())))
    EXPECT_EQ(item.path().string().find("partial"), std::string::npos) << item.path();
}

}  // namespace
