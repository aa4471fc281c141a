// End-to-end runs of the built executable where what it writes could land on the player's data
// or be cut short: a report that cannot be created or written to the end, and an upgrade whose
// replay files cannot be written. The player's files stay byte-identical in every case, and the
// failure is one line naming the file and the system's reason with its own exit status.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "database/DatabaseUpgrade.h"
#include "tests/robustness/RestrictedRun.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> LogLines(const std::string& log, const std::string& severity) {
  std::vector<std::string> lines;
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);)
    if (line.find("[" + severity + "]") != std::string::npos) lines.push_back(line);
  return lines;
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    entries[item.path().string()] =
        item.is_regular_file() ? ReadFileBytes(item.path().string()) : std::string("(not a file)");
  return entries;
}

// A current maps.db with one chart and enough replays that their report is tens of KiB.
struct ManyReplays {
  GameFolder game;
  explicit ManyReplays(int replays = 200) {
    const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(4));
    IndexCharts(game, {chart});
    for (int i = 0; i < replays; ++i) {
      const std::string replay = game.WriteReplay(
          "replays/" + chart.hash + "/replay-with-a-longer-name-" + std::to_string(i) + ".urf",
          {2, 2, 1, 0});
      // Distinct plays: the same result on one chart in the same second is one play.
      SetLastWriteTime(replay, 1600000000 + i);
    }
  }
};

TEST(OutputSafety, ReportThatCannotBeCreatedIsRefusedBeforeAnythingIsTouched) {
  if (!unprivileged::Possible()) GTEST_SKIP() << "running as root without setpriv";
  ManyReplays setup(1);
  TempFolder reports;
  ASSERT_TRUE(unprivileged::HandOver(setup.game));
  fs::permissions(reports.Path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::others_read | fs::perms::group_exec |
                                      fs::perms::others_exec);
  const auto before = Snapshot(setup.game.Path());
  const std::string report = reports.File("report.csv");  // a folder "nobody" may not write to

  const ProgramRun run = unprivileged::Run(setup.game, {"--no-wait", "--report", report});
  ASSERT_NE(run.exitStatus, -1);
  EXPECT_EQ(run.exitStatus, 2) << run.output;
  EXPECT_NE(run.output.find("the report " + report + " cannot be created: Permission denied"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Snapshot(setup.game.Path()), before);
  EXPECT_TRUE(fs::is_empty(reports.Path()));
}

TEST(OutputSafety, ReportCutShortByAFullDiskIsOneErrorExitFourAndTheEarlierReportStays) {
  ManyReplays setup;
  TempFolder reports;
  const std::string report = reports.File("report.csv");
  ASSERT_EQ(setup.game.Run({"--no-wait", "--dry-run", "--report", report}).exitStatus, 0);
  const std::string earlier = ReadFileBytes(report);
  ASSERT_GT(earlier.size(), 32u * 1024);

  // The dry run writes only its log and the report; the log stays small when quiet.
  const ProgramRun run = RunWithFileSizeLimit(
      setup.game, 16 * 1024, {"--no-wait", "--quiet", "--dry-run", "--report", report});
  EXPECT_EQ(run.exitStatus, 4) << run.output;
  const auto errors = LogLines(run.output, "Error");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_NE(errors[0].find("Could not write the report " + report + " (File too large)"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(LastLine(run.output).find("Dry run: would recover scores from 200/200 replays"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFileBytes(report), earlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(reports.Path()), fs::directory_iterator()), 1);
}

// One chart indexed in a maps.db larger than the file size limit of the runs below.
ChartRow IndexOneChartInALargeDatabase(const GameFolder& game) {
  const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(4));
  IndexCharts(game, {chart});
  DbFile db(game.File("maps.db"));
  db.Exec("CREATE TABLE Padding(data); INSERT INTO Padding VALUES(randomblob(300000))");
  return chart;
}

// The game folder holds what it held before (before: a Snapshot of it), apart from the lock
// file and the log, which every real run may leave.
void ExpectFolderAsBeforeButTheLockAndTheLog(const GameFolder& game,
                                             const std::map<std::string, std::string>& before) {
  const std::string log =
      game.File("log_" + fs::path(game.Executable()).filename().string() + ".txt");
  auto after = Snapshot(game.Path());
  after.erase(game.File("score-recovery.lock"));
  after.erase(log);
  auto expected = before;
  expected.erase(log);
  EXPECT_EQ(after, expected);
}

TEST(OutputSafety, AnUndoCopyThatCannotBeWrittenStoresNothingWithOneErrorAndExitFour) {
  GameFolder game;
  const ChartRow chart = IndexOneChartInALargeDatabase(game);
  game.WriteReplay("replays/" + chart.hash + "/1.urf", {2, 2, 2, 2});
  game.WriteReplay("replays/" + chart.hash + "/2.urf", {2, 2, 2, 1});
  const auto before = Snapshot(game.Path());

  const ProgramRun run = RunWithFileSizeLimit(game, 128 * 1024, {"--no-wait"});
  EXPECT_EQ(run.exitStatus, 4) << run.output;
  const auto errors = LogLines(run.output, "Error");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_NE(errors[0].find("that undoes this run cannot be written"), std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("File too large"), std::string::npos) << errors[0];
  EXPECT_NE(LastLine(run.output).find("Recovered scores from 0/2 replays."), std::string::npos);
  // maps.db untouched, and neither a copy nor its temporary left beside it.
  ExpectFolderAsBeforeButTheLockAndTheLog(game, before);
}

// A salvage that cannot finish (here its copy of the damaged file is cut short) replaces nothing.
TEST(OutputSafety, ASalvageCutShortLeavesTheDamagedFileAsItWasWithOneErrorAndExitThree) {
  GameFolder game;
  const ChartRow chart = IndexOneChartInALargeDatabase(game);
  std::string damaged = ReadFileBytes(game.File("maps.db"));
  std::fill_n(damaged.begin(), 100, '\0');
  WriteFileBytes(game.File("maps.db"), damaged);
  game.WriteReplay("replays/" + chart.hash + "/1.urf", {2, 2, 2, 2});
  const auto before = Snapshot(game.Path());

  const ProgramRun run = RunWithFileSizeLimit(game, 128 * 1024, {"--no-wait", "--salvage"});
  EXPECT_EQ(run.exitStatus, 3) << run.output;
  const auto errors = LogLines(run.output, "Error");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_NE(errors[0].find("Could not salvage"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("File too large"), std::string::npos) << errors[0];
  ExpectFolderAsBeforeButTheLockAndTheLog(game, before);
}

// A version-11 maps.db whose 20 old scores carry hit data, of one readable chart.
struct Version11Game {
  GameFolder game;
  std::string chartHash;
  static constexpr std::int64_t kFirstPlay = 1600000000;

  Version11Game() {
    const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(4));
    chartHash = chart.hash;
    DbFile db(game.File("maps.db"));
    CreateSchema(db, 11);
    db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, '" + chart.path + "')");
    for (int i = 0; i < 20; ++i)
      db.Exec(
          "INSERT INTO Scores(score, crit, near, miss, gauge, gameflags, diffid, hitstats, "
          "timestamp) "
          "VALUES(9000000, 4, 0, 0, 1.0, 0, 1, randomblob(4096), " +
          std::to_string(kFirstPlay + i) + ")");
  }
  std::string Database() const { return game.File("maps.db"); }
  std::string FirstReplay() const {
    return game.File("replays/" + chartHash + "/" + LocalTimeStamp(kFirstPlay) + ".urf");
  }
};

TEST(OutputSafety, UpgradeThatCannotWriteItsReplayFilesIsRolledBack) {
  struct Case {
    const char* what;
    std::function<void(const Version11Game&)> obstruct;
    bool unprivileged;
    const char* reason;  // the system's, in the Error; empty when the upgrade succeeds
  };
  const Case cases[] = {
      {"nothing in the way", [](const Version11Game&) {}, false, ""},
      {"replays is a plain file",
       [](const Version11Game& g) { WriteFileBytes(g.game.File("replays"), "not a folder"); },
       false, "is a file, not a folder"},
      {"replays is read-only",
       [](const Version11Game& g) {
         MakeFolders(g.game.File("replays"));
         fs::permissions(g.game.File("replays"), fs::perms::owner_read | fs::perms::owner_exec);
       },
       true, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unprivileged && !unprivileged::Possible()) continue;
    Version11Game setup;
    c.obstruct(setup);
    if (c.unprivileged) {
      ASSERT_TRUE(unprivileged::HandOver(setup.game));
    }
    const auto before = Snapshot(setup.game.Path());

    const ProgramRun run = c.unprivileged ? unprivileged::Run(setup.game, {"--no-wait"})
                                          : setup.game.Run({"--no-wait"});
    if (fs::exists(setup.game.File("replays")))
      fs::permissions(setup.game.File("replays"), fs::perms::owner_all);
    const std::string log = setup.game.LogText();
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(run.exitStatus, 0) << log;
      EXPECT_EQ(QueryText(setup.Database(), "SELECT COUNT(*) FROM Scores WHERE replay IS NOT NULL"),
                "20");
      EXPECT_EQ(ReadFileBytes(setup.FirstReplay()).size(), 4096u);
      continue;
    }
    EXPECT_EQ(run.exitStatus, 3) << log;
    const auto errors = LogLines(log, "Error");
    ASSERT_GE(errors.size(), 1u) << log;
    EXPECT_NE(errors[0].find("Could not upgrade database [" + setup.Database() + "]"),
              std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find("[" + setup.game.File("replays") + "]"), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    // maps.db byte-identical, no replay file and no backup left: the folder as it was, but the log
    // and the lock file every real run keeps.
    auto after = Snapshot(setup.game.Path());
    after.erase(
        setup.game.File("log_" + fs::path(setup.game.Executable()).filename().string() + ".txt"));
    after.erase(setup.game.File("score-recovery.lock"));
    EXPECT_EQ(after, before) << log;
  }
}

}  // namespace
#endif
