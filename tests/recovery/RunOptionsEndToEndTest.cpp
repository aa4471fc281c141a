// End-to-end runs with command-line options.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "recovery/BuildVersion.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

// Regular files only, by full path and with their bytes; folders are not recorded. The name in
// except is skipped at any depth, which leaves out the log that a dry run writes.
std::map<std::string, std::string> Snapshot(const std::string& folder, const std::string& except) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file() || item.path().filename() == except) continue;
    files[item.path().string()] = ReadFileBytes(item.path().string());
  }
  return files;
}

// Built from the executable's name, so a log written with --game-dir can be found in one folder
// under the name of a program from another.
std::string LogName(const GameFolder& game) {
  return "log_" + fs::path(game.Executable()).filename().string() + ".txt";
}

// replay -> outcome, from a CSV report.
std::map<std::string, std::string> ReportOutcomes(const std::string& csv, int* lines = nullptr) {
  // Splits at plain commas, so replay paths must not contain one. The columns after the outcome
  // are not looked at, so quoted titles or artists do no harm.
  std::map<std::string, std::string> outcomes;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  // Pins the exact header: new columns belong at the end, since readers such as this one find the
  // outcome by its position.
  EXPECT_EQ(line,
            "replay,chart_hash,outcome,score,crit,near,miss,reason,title,artist,difficulty,"
            "played_at");
  int count = 0;
  while (std::getline(in, line)) {
    // Lines are counted apart from the map, because a replay listed twice would overwrite its own
    // entry and go unnoticed in the map's size.
    ++count;
    // The outcome is the third column, between the second and the third comma: from
    // "a.urf,hash,stored,..." this takes "stored".
    const std::size_t first = line.find(',');
    const std::size_t second = line.find(',', first + 1);
    const std::size_t third = line.find(',', second + 1);
    outcomes[line.substr(0, first)] = line.substr(second + 1, third - second - 1);
  }
  // The count is optional; a caller that needs just the outcomes passes no pointer.
  if (lines) *lines = count;
  return outcomes;
}

// A game folder with one scorable chart, one unparsable chart and replays of several outcomes.
struct MixedGame {
  // Declared first, because the constructor writes the charts and replays into it. Tests reach the
  // expected paths through the hashes kept in good and broken.
  GameFolder game;
  ChartRow good, broken;
  MixedGame() {
    good = AddChartFile(game, "good.ksh", ChipChartKsh(10));
    broken = AddChartFile(game, "broken.ksh", "not a chart\r\n", "Broken", "Chart");
    // The broken chart is indexed as well, so its replay finds a record and fails at parsing.
    // Without the record it would count as having no chart.
    IndexCharts(game, {good, broken});
    // Ten ratings for a chart of ten notes: the one replay here that is stored.
    game.WriteReplay("replays/" + good.hash + "/1.urf", std::vector<std::int8_t>(10, 2));
    // Twelve ratings are more than the ten the chart has, so the outcome is too-large.
    game.WriteReplay("replays/" + good.hash + "/2.urf", std::vector<std::int8_t>(12, 2));
    // The file announces 9 ratings and holds one, which makes it damaged and not merely short.
    game.WriteReplayWithCount("replays/" + good.hash + "/3.urf", 9, {2});
    game.WriteReplay("replays/" + broken.hash + "/1.urf", {2});
    game.WriteReplay("replays/0000000000000000000000000000000000000000/1.urf", {2});
  }
};

// Five replays with five different outcomes, so a mix-up between any two of them shows.
TEST(RunOptionsEndToEnd, ReportListsEveryReplayOnceWithItsOutcome) {
  MixedGame mixed;
  const std::string report = mixed.game.File("report.csv");
  const ProgramRun run = mixed.game.Run({"--report", report});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  int lines = 0;
  const auto outcomes = ReportOutcomes(ReadFileBytes(report), &lines);
  // Together with the five different paths looked up below, five lines mean that no replay is
  // missing or listed twice.
  EXPECT_EQ(lines, 5);
  const std::string goodFolder = mixed.game.File("replays/" + mixed.good.hash + "/");
  EXPECT_EQ(outcomes.at(goodFolder + "1.urf"), "stored");
  EXPECT_EQ(outcomes.at(goodFolder + "2.urf"), "too-large");
  EXPECT_EQ(outcomes.at(goodFolder + "3.urf"), "replay-damaged");
  EXPECT_EQ(outcomes.at(mixed.game.File("replays/" + mixed.broken.hash + "/1.urf")),
            "chart-unparsable");
  EXPECT_EQ(outcomes.at(mixed.game.File("replays/0000000000000000000000000000000000000000/1.urf")),
            "no-chart");
  const std::string log = mixed.game.LogText();
  // The newline belongs to the pattern: without it "Stored: 1" would also match a count such as 10
  // or 13.
  EXPECT_EQ(CountOccurrences(log, "Stored: 1\n"), 1) << log;
  EXPECT_EQ(CountOccurrences(log, "Without a chart: 1\n"), 1) << log;
  // The advice may stand at the start of a sentence or inside one, so both spellings are added up.
  // The sum must be 1: given, and given once.
  EXPECT_EQ(
      CountOccurrences(log, "start the game once") + CountOccurrences(log, "Start the game once"),
      1)
      << log;
}

// The report names what came back: the chart's title, artist and difficulty after the columns
// of before, and the play's time as local date and time; the end of the run lists the charts
// with the most scores, ten at most, and counts the rest.
TEST(RunOptionsEndToEnd, TheReportAndTheSummaryNameTheChartsThatCameBack) {
  GameFolder game;
  std::vector<ChartRow> charts;
  // Chart i has 10 + i notes, which gives the twelve charts different bytes and so different
  // hashes. The comma in the artist forces the report to put that field in quotes.
  for (int i = 0; i < 12; ++i)
    charts.push_back(AddChartFile(game, std::to_string(i) + ".ksh", ChipChartKsh(10 + i),
                                  "Song " + std::to_string(i), "Artist, Band"));
  IndexCharts(game, charts);
  {
    // The difficulty is made from the row's number, which starts at 1, so chart 3 becomes "EXH 4"
    // and chart 7 "EXH 8". The block ends this connection's scope before the tool runs.
    DbFile db(game.File("maps.db"));
    db.Exec("UPDATE Charts SET diff_name = 'EXH ' || rowid");
  }
  constexpr std::int64_t kPlayed = 1700000000;
  for (int i = 0; i < 12; ++i) {
    const std::string replay = game.WriteReplay("replays/" + charts[i].hash + "/1.urf",
                                                std::vector<std::int8_t>(10 + i, 2));
    // The time of play in the report comes from the replay file's last write time, so it is set to
    // a known value.
    SetLastWriteTime(replay, kPlayed);
  }
  // A second replay for chart 7 makes it the one chart with two scores. Its best stays 10000000,
  // from the replay above.
  game.WriteReplay("replays/" + charts[7].hash + "/2.urf", Ratings(8, 0, 9));
  const std::string report = game.File("report.csv");
  const ProgramRun run = game.Run({"--no-wait", "--report", report});
  ASSERT_EQ(run.exitStatus, 0) << run.output;

  // The report gives local time, so the expected text is converted in the zone of the machine that
  // runs the test instead of being written out as a constant.
  std::tm local{};
  const std::time_t played = static_cast<std::time_t>(kPlayed);
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the reverse of localtime_r.
  localtime_s(&local, &played);
#else
  localtime_r(&played, &local);
#endif
  // The formatted text has 19 characters and a terminating zero, so 32 bytes are enough.
  char playedAt[32];
  std::strftime(playedAt, sizeof playedAt, "%Y-%m-%d %H:%M:%S", &local);
  const std::string csv = ReadFileBytes(report);
  // Chart 3 has 10 + 3 = 13 notes, all hit at full rating: 13 crit, 0 near, 0 miss and 10000000
  // points. The two commas in a row are the empty reason of a stored replay.
  EXPECT_NE(csv.find(game.File("replays/" + charts[3].hash + "/1.urf") + "," + charts[3].hash +
                     ",stored,10000000,13,0,0,,Song 3,\"Artist, Band\",EXH 4," + playedAt + "\n"),
            std::string::npos)
      << csv;

  const std::string log = game.LogText();
  // Twelve charts with one replay each and the second one of chart 7 make 13.
  const std::size_t stored = log.find("[Normal] Stored: 13\n");
  ASSERT_NE(stored, std::string::npos) << log;
  // Song 7 has two scores and comes first, right after the count; nine of the others follow.
  const std::size_t next = log.find('\n', stored + 1) + 1;
  // substr(10) cuts off the time, which has the form [HH:MM:SS] and differs from run to run.
  EXPECT_EQ(log.substr(next, log.find('\n', next) - next).substr(10),
            "[Normal]   Song 7 [EXH 8]: 2 scores, best 10000000")
      << log;
  // The singular "1 score" is part of the check, and the newline ensures that nothing follows the
  // best score.
  EXPECT_EQ(CountOccurrences(log, "]: 1 score, best 10000000\n"), 9) << log;
  EXPECT_EQ(CountOccurrences(log, "[Normal]   Song "), 10) << log;
  // Twelve charts less the ten listed leave 2.
  EXPECT_EQ(CountOccurrences(log, "[Normal]   and 2 more charts"), 1) << log;
}

// Runs the preview and then the real thing in the same folder, and compares their reports replay
// by replay. This covers failures as well as successes, since the mixed folder holds both.
TEST(RunOptionsEndToEnd, DryRunChangesNothingAndForeseesTheRealRun) {
  MixedGame mixed;
  // The dry run writes its own log, so that file is left out of the comparison.
  const std::string logName = LogName(mixed.game);
  const auto before = Snapshot(mixed.game.Path(), logName);
  // Written outside the game folder, because a report inside it would itself be a change to the
  // snapshot.
  const std::string dryReport = mixed.game.File("../dry.csv");
  const ProgramRun dry = mixed.game.Run({"--dry-run", "--report", dryReport});
  ASSERT_EQ(dry.exitStatus, 0) << dry.output;
  EXPECT_EQ(Snapshot(mixed.game.Path(), logName), before);
  EXPECT_NE(mixed.game.LogText().find("Would recover score 10000000 for Song - Artist"),
            std::string::npos);

  const std::string realReport = mixed.game.File("../real.csv");
  ASSERT_EQ(mixed.game.Run({"--report", realReport}).exitStatus, 0);
  auto foreseen = ReportOutcomes(ReadFileBytes(dryReport));
  // The one permitted difference is the word for a replay that would be stored. Binding by
  // reference changes the map in place, and the other outcomes must then match exactly.
  for (auto& [replay, outcome] : foreseen)
    if (outcome == "would-store") outcome = "stored";
  EXPECT_EQ(foreseen, ReportOutcomes(ReadFileBytes(realReport)));
  fs::remove(dryReport);
  fs::remove(realReport);
}

// A missing and an empty maps.db both count as nothing to read yet: the preview succeeds with
// status 0, but it describes the two in different words.
TEST(RunOptionsEndToEnd, DryRunWithoutADatabaseSaysSoAndCreatesNothing) {
  GameFolder game;
  game.WriteReplay("replays/0000000000000000000000000000000000000000/1.urf", {2});
  const ProgramRun run = game.Run({"--dry-run"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(fs::exists(game.File("maps.db")));
  EXPECT_NE(game.LogText().find("does not exist; a real run would create it"), std::string::npos)
      << game.LogText();

  // An empty file is no database yet either, and is said to be one that exists.
  WriteFileBytes(game.File("maps.db"), "");
  EXPECT_EQ(game.Run({"--dry-run"}).exitStatus, 0);
  EXPECT_NE(game.LogText().find("is an empty file; a real run would create it"), std::string::npos)
      << game.LogText();
  // The real run would turn this file into a database; the preview must leave it empty.
  EXPECT_EQ(ReadFileBytes(game.File("maps.db")), "");
}

// Unlike a missing or empty file, one filled with other bytes is an error even for a preview, and
// its contents must stay as they are.
TEST(RunOptionsEndToEnd, DryRunOnAnUnusableDatabaseExitsThreeAndChangesNothing) {
  GameFolder game;
  const std::string garbage(4096, '\x7f');
  WriteFileBytes(game.File("maps.db"), garbage);
  const ProgramRun run = game.Run({"--dry-run"});
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(ReadFileBytes(game.File("maps.db")), garbage);
}

// Two folders are needed: the database, replays and log belong to one, and the executable runs
// from the other.
TEST(RunOptionsEndToEnd, GameDirServesAFolderAwayFromTheExecutable) {
  MixedGame mixed;
  GameFolder installed;  // only its executable is used
  ASSERT_EQ(installed.Run({"--game-dir", mixed.game.Path(), "--no-wait"}, "").exitStatus, 0);
  // Of the five replays in the mixed folder one can be stored.
  EXPECT_EQ(ReadScores(mixed.game.File("maps.db")).size(), 1u);
  // The log lies in the game folder, named after the executable that ran.
  EXPECT_TRUE(fs::exists(mixed.game.File(LogName(installed))));
  // The folder of the executable must not get a database of its own.
  EXPECT_FALSE(fs::exists(installed.File("maps.db")));
}

// Neither chart is in any database, so the hash of each file found under --songs is the sole link
// between a chart and its replays.
TEST(RunOptionsEndToEnd, SongsFolderRecoversScoresIntoAFreshDatabase) {
  GameFolder game;
  const std::string chart = ChipChartKsh(10, "Lost Song", "Lost Artist");
  const std::string hash = Sha1Hex(chart);
  // The extension is in capitals on purpose, so the search for charts must ignore case.
  WriteFileBytes(game.File("songs/pack/lost/chart.KSH"), chart);
  const std::string binary = ChipChartBinary(4, "Binary Lost");
  const std::string binaryHash = Sha1Hex(binary);
  WriteFileBytes(game.File("songs/pack/other/map.dat"),
                 binary);  // binary maps are known by their magic
  // A file that is no chart lies beside the binary one and must not get in the way.
  WriteFileBytes(game.File("songs/pack/other/notes.txt"), "not a chart");
  game.WriteReplay("replays/" + hash + "/1.urf", std::vector<std::int8_t>(10, 2));
  // The expected 6250000 follows from these ratings: they add up to 5, while four ratings of 2
  // would give 8, and 5/8 of 10000000 is 6250000.
  game.WriteReplay("replays/" + binaryHash + "/1.urf", {2, 2, 1, 0});

  const ProgramRun run = game.Run({"--songs", game.File("songs")});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const auto scores = ReadScores(game.File("maps.db"));
  ASSERT_EQ(scores.size(), 2u) << game.LogText();
  std::map<std::string, std::int64_t> byHash;
  for (const auto& score : scores) byHash[score.chartHash] = score.score;
  EXPECT_EQ(byHash[hash], 10000000);
  EXPECT_EQ(byHash[binaryHash], 6250000);
  // Charts found under --songs serve to score the replays and are not added to the table, which is
  // left for the game to fill.
  EXPECT_EQ(QueryText(game.File("maps.db"), "SELECT COUNT(*) FROM Charts"), "0");
  // Title and artist can only come from the chart file here, as the Charts table is empty.
  EXPECT_NE(game.LogText().find("Recovered score 10000000 for Lost Song - Lost Artist : " + hash),
            std::string::npos);
}

#ifndef _WIN32
// Replays that cannot be opened drop the held chart, in whatever order the folder lists them, so
// the chart is held again; but it was looked up once, and what the lookup said is said once.
TEST(RunOptionsEndToEnd, AChartHeldAgainIsNotLookedUpAgain) {
  GameFolder game;
  const std::string chart = ChipChartKsh(10, "Lost Song", "Lost Artist");
  const std::string hash = Sha1Hex(chart);
  WriteFileBytes(game.File("songs/lost/chart.ksh"), chart);
  game.WriteReplay("replays/" + hash + "/1.urf", std::vector<std::int8_t>(10, 2));
  // A named pipe has the right file name but is no regular file, so the tool lists it as a replay
  // and then fails to open it, without waiting for a writer.
  for (const char* name : {"/fifo1.urf", "/fifo2.urf"})
    ASSERT_EQ(::mkfifo(game.File("replays/" + hash + name).c_str(), 0644), 0);

  const ProgramRun run = game.Run({"--no-wait", "--songs", game.File("songs")});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = game.LogText();
  // Counts by searching again one character after each match.
  auto count = [&log](const std::string& part) {
    int found = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++found;
    return found;
  };
  EXPECT_NE(log.find("Recovered score 10000000 for Lost Song - Lost Artist"), std::string::npos);
  EXPECT_EQ(count("Could not open replay file"), 2) << log;
  // The songs folder is searched once for the run, although the chart is taken up more than once.
  EXPECT_EQ(count("Found 1 chart files under"), 1) << log;
}
#endif

// Covers unknown options, missing values, a folder that does not exist, options that exclude each
// other, and job counts that are out of range or not plain numbers. Each must be refused before a
// file is written.
TEST(RunOptionsEndToEnd, BadCommandLinesExitTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> badLines = {{"--frobnicate"},
                                                          {"--report"},
                                                          {"--game-dir", "/no/such/folder"},
                                                          {"--quiet", "--verbose"},
                                                          {"--jobs"},
                                                          {"--jobs", "0"},
                                                          {"--jobs", "65"},
                                                          {"--jobs", "-1"},
                                                          {"--jobs", "2x"},
                                                          {"--undo", "--verify"},
                                                          {"--undo", "--songs", "."}};
  for (const auto& arguments : badLines) {
    // A new folder for each line, so that a maps.db or log made by one cannot be blamed on
    // another.
    GameFolder game;
    const ProgramRun run = game.Run(arguments);
    EXPECT_EQ(run.exitStatus, 2) << arguments[0];
    EXPECT_NE(run.output.find("Usage: score-recovery"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(game.File("maps.db")));
    // Not even a log appears: the command line is judged before the log is opened.
    EXPECT_FALSE(fs::exists(game.File(LogName(game))));
  }
  // Asking for help is no error, so the status is 0, but it must not create a database either.
  GameFolder game;
  const ProgramRun help = game.Run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.output.find("--songs DIR"), std::string::npos);
  EXPECT_NE(help.output.find("--jobs N"), std::string::npos);
  EXPECT_FALSE(fs::exists(game.File("maps.db")));
}

// The mixed folder yields a stored score, a chart that cannot be parsed and a missing chart, so
// there is something to hide and something that must stay visible.
TEST(RunOptionsEndToEnd, QuietShowsOnlyProblemsAndTheReport) {
  MixedGame mixed;
  const ProgramRun run = mixed.game.Run({"--quiet", "--no-wait"}, "");
  ASSERT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output.find("[Normal] Recovered score 10000000"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[Info]"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[Warning] Could not parse chart"), std::string::npos) << run.output;
  // The closing figures are normal messages too, yet they have to survive --quiet, or a player
  // would not learn the result.
  EXPECT_NE(run.output.find("Stored: 1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Recovered scores from 1/5 replays."), std::string::npos) << run.output;
}

TEST(RunOptionsEndToEnd, VersionNamesTheBuildAndEveryLogBeginsWithIt) {
  GameFolder game;
  // Not const, because the carriage returns are erased from its output below.
  ProgramRun version = game.Run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // Windows' console output ends lines with CR LF.
  std::erase(version.output, '\r');
  // The build's version from git: a number first ("1.2.0-3-gabc1234", "0.0.0-abc1234"), and the
  // full commit id.
  const std::string commit = BuildCommit();
  // Has to stop the test when the version is empty, since the next line reads its first character.
  ASSERT_FALSE(BuildVersion().empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(BuildVersion()[0]))) << BuildVersion();
  EXPECT_TRUE(
      commit == "unknown" ||
      (commit.size() == 40 && commit.find_first_not_of("0123456789abcdef") == std::string::npos))
      << commit;
  // The whole output is compared, so --version may print nothing besides this one line.
  EXPECT_EQ(version.output, "score-recovery " + BuildVersion() + " (commit " + commit + ")\n");
  // Drops the final newline so the text can be searched for within a log line.
  const std::string line = version.output.substr(0, version.output.size() - 1);
  // Checked before the real runs below, which do write a log under this name.
  EXPECT_FALSE(fs::exists(game.File(LogName(game))));

  // The line opens the log of a real run, a dry run and a quiet one; the quiet console lacks it.
  const std::vector<std::vector<std::string>> runs = {
      {"--no-wait"}, {"--dry-run", "--no-wait"}, {"--quiet", "--no-wait"}};
  // The runs share one folder: the first creates maps.db there, and the dry run and the quiet run
  // then find it.
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments[0]);
    const ProgramRun run = game.Run(arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string log = game.LogText();
    const std::size_t firstEnd = log.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << log;
    // After the "[HH:MM:SS]" of the time.
    EXPECT_EQ(log.substr(0, firstEnd).substr(10), "[Normal] " + line) << log;
    // Compares two truths: the console must show the version line for the first two runs and must
    // lack it for the quiet one, while the log has it in each.
    EXPECT_EQ(run.output.find(line) != std::string::npos, arguments[0] != "--quiet") << run.output;
  }
}

}  // namespace
