// End-to-end runs that check what a player is told and left with: what was done to maps.db, the
// copy that undoes a run, dry-run previews that foresee the real run, quiet runs that fit a
// screen, advice that points at the cause, the command line as people type it and the logs kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "shared/FileLock.h"
#include "shared/PathUtil.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

// Forty digits, the length of a SHA-1 in hex, so it can name a replay folder like a real chart
// hash. No test here indexes a chart under it, so replays placed there are the ones that end
// without a chart.
const std::string kUnknownHash = "0000000000000000000000000000000000000000";

// The log is named after the executable that ran, extension included, because filename() keeps it:
// an executable tool.exe gives log_tool.exe.txt. The file itself lies in the game folder.
std::string LogName(const GameFolder& game) {
  return "log_" + fs::path(game.Executable()).filename().string() + ".txt";
}

// Must differ from LogName only by the .previous part, since the tests compare the bytes of the
// two files before and after runs.
std::string PreviousLogName(const GameFolder& game) {
  return "log_" + fs::path(game.Executable()).filename().string() + ".previous.txt";
}

// The last line without its end (Windows' console output ends lines with CR LF).
std::string LastLine(const std::string& text) {
  // Line ends are stripped first, or the text after the last newline would be empty. For
  // "a\nb\r\n" the trimmed text is "a\nb", the last newline is at 1 and the result is "b".
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  // Without a newline rfind gives npos, and npos + 1 wraps to 0, so a text of one line comes back
  // whole.
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

// Counts line ends, so a last line without one is not counted.
int LineCount(const std::string& text) { return CountOccurrences(text, "\n"); }

// Files of the game folder whose names end with end.
std::vector<std::string> FilesNamed(const GameFolder& game, const std::string& end) {
  // Returns full paths, ready for ReadFileBytes and QueryText. The size test comes first in the
  // condition because name.size() - end.size() is unsigned and would wrap for a name shorter than
  // the ending.
  std::vector<std::string> files;
  for (const std::string& name : EntriesOf(game.Path()))
    if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
      files.push_back(game.File(name));
  return files;
}

// Every file of the folder but the logs, with its bytes.
std::map<std::string, std::string> Snapshot(const GameFolder& game) {
  // Keyed by full path, so two snapshots are equal only if the same entries exist with the same
  // bytes. A file added, removed or altered between them makes the maps differ.
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(game.Path())) {
    const std::string name = item.path().filename().string();
    // A dry run writes its log and moves the one before it to the .previous name, so both have to
    // be left out when a test claims that the folder did not change.
    if (name == LogName(game) || name == PreviousLogName(game)) continue;
    // Folders are recorded with an empty text: one that a run creates or removes shows up even if
    // it holds no file.
    files[item.path().string()] = item.is_regular_file() ? ReadFileBytes(item.path().string()) : "";
  }
  return files;
}

// outcome -> count, and replay -> reason, from a CSV report.
struct Csv {
  // Incremented through operator[], so an outcome that never occurred reads as 0 rather than
  // throwing.
  std::map<std::string, int> outcomes;
  // Holds the rest of the line from the reason column on, with title, artist, difficulty and time
  // still attached and any quotes kept. Search it with find instead of comparing it whole.
  std::map<std::string, std::string> reasons;
};
// A small reader for these tests, not a full CSV parser: it splits at plain commas and knows
// nothing of quotes. That works as long as the first seven columns contain no comma, which
// includes the replay's path.
Csv ReadCsv(const std::string& path) {
  Csv csv;
  std::istringstream in(ReadFileBytes(path));
  std::string line;
  // The header line is read and dropped, or it would be counted as an outcome of its own.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The seven columns split here are replay, chart_hash, outcome, score, crit, near and miss, so
    // fields[0] is the replay and fields[2] the outcome. After the seventh, start is at the first
    // character of the reason.
    for (int i = 0; i < 7; ++i) {
      const std::size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma - start));
      start = comma + 1;
    }
    ++csv.outcomes[fields[2]];
    csv.reasons[fields[0]] = line.substr(start);
  }
  return csv;
}

// A game folder with one indexed chart and replays of it.
struct IndexedGame {
  // The folder must be declared before anything that uses it. The constructor writes the chart
  // file first, since the hash it yields names the replay folder, and then indexes it in maps.db.
  GameFolder game;
  ChartRow chart;
  // Replay i has 10 - i ratings of 2, so the default two replays have ten and nine and differ in
  // content. More than eleven replays would turn 10 - i negative, which as a vector size throws.
  explicit IndexedGame(int replays = 2, const std::string& title = "Song",
                       const std::string& artist = "Artist") {
    chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(10), title, artist);
    IndexCharts(game, {chart});
    for (int i = 0; i < replays; ++i)
      game.WriteReplay("replays/" + chart.hash + "/" + std::to_string(i) + ".urf",
                       std::vector<std::int8_t>(10 - i, 2));
  }
};

// The run gets no --no-wait, so its last line ends with the prompt to press Enter. The replay has
// no chart, which makes the final count 0/1.
TEST(RunExplanationEndToEnd, ANewDatabaseIsSaidToBeCreatedAfterItsSpecifiedError) {
  GameFolder game;
  game.WriteReplay("replays/" + kUnknownHash + "/1.urf", {2});
  const ProgramRun run = game.Run();
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = game.LogText();
  // Both positions are taken from the log and not from the console, since their order is what is
  // checked: first the failed version query, then the explanation that the file was missing and
  // has been created.
  const std::size_t error =
      log.find("[Error] Failed to compile statement:\nSELECT version FROM `Database`");
  const std::size_t created = log.find(
      "[Normal] There was no maps.db: a new, empty maps.db was created at " + game.File("maps.db"));
  ASSERT_NE(error, std::string::npos) << log;
  ASSERT_NE(created, std::string::npos) << log;
  EXPECT_LT(error, created);
  // Console and log have to end with the same line, its time included, so a player who reads
  // either one sees the same result.
  EXPECT_EQ(LastLine(run.output), LastLine(log));
  EXPECT_NE(LastLine(log).find("Recovered scores from 0/1 replays. press enter to exit."),
            std::string::npos);
  // A new file has nothing to undo.
  EXPECT_TRUE(FilesNamed(game, ".before-recovery").empty());
}

// There are no replays in the folder, so the upgrade is the one change to undo. The advice must
// then point at the upgrade's own .bak file, and --quiet must not hide it.
TEST(RunExplanationEndToEnd, AnUpgradeNamesItsBackupEvenWhenQuiet) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--no-wait"}, std::vector<std::string>{"--no-wait", "--quiet"}}) {
    // The last argument tells the two rounds apart: --no-wait alone, or --quiet after it.
    SCOPED_TRACE(arguments.back());
    GameFolder game;
    const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(10));
    WriteVersion13Database(game, {chart});
    const ProgramRun run = game.Run(arguments, "");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    // The exact backup name is not known beforehand, so it is found by its ending. The count is
    // asserted first because backups[0] is used in the messages expected below.
    const std::vector<std::string> backups = FilesNamed(game, ".bak");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_NE(run.output.find("[Normal] " + game.File("maps.db") +
                              " was upgraded; the file as it was before is kept as " + backups[0]),
              std::string::npos)
        << run.output;
    // The undo advice gives the bare file name, while the upgrade message above gives the full
    // path.
    EXPECT_NE(run.output.find("To undo this run: close the game, then run this tool with --undo "
                              "(it puts back " +
                              fs::path(backups[0]).filename().string() + ")."),
              std::string::npos);
    // The .bak already holds the state from before the run, so the copy that otherwise precedes
    // the first stored score is not made as well.
    EXPECT_TRUE(FilesNamed(game, ".before-recovery").empty());
  }
}

// A refusal means exit status 3, an unchanged maps.db and a remedy that fits the cause: salvage
// for a file that is no database, and a note on the tool's age for one with a higher version.
TEST(RunExplanationEndToEnd, ARefusedDatabaseNamesTheLikelyCauseAndTheRemedy) {
  struct Case {
    const char* what;
    std::function<void(const GameFolder&)> make;
    const char* remedy;
  };
  const Case cases[] = {
      {"random bytes",
       [](const GameFolder& g) { WriteFileBytes(g.File("maps.db"), std::string(8192, '\x5a')); },
       "run the tool again with --salvage"},
      {"a newer game's file",
       [](const GameFolder& g) {
         // The tables are those of version 14 and just the stored number says 15, so the refusal
         // can come from nothing but that number.
         DbFile db(g.File("maps.db"));
         CreateSchema(db, 14);
         db.Exec("UPDATE Database SET version=15");
       },
       "this tool is older than the game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    c.make(game);
    const std::string before = ReadFileBytes(game.File("maps.db"));
    const ProgramRun run = game.Run({"--no-wait"}, "");
    EXPECT_EQ(run.exitStatus, 3);
    std::istringstream lines(run.output);
    // Keeps the first line with [Error] and ignores later ones: the remedy has to stand in the
    // very first error a player reads.
    std::string first;
    for (std::string line; std::getline(lines, line);)
      if (first.empty() && line.find("[Error]") != std::string::npos) first = line;
    EXPECT_NE(first.find(c.remedy), std::string::npos) << run.output;
    // The bytes are compared, not the rows, because the first case is no database that could be
    // queried.
    EXPECT_EQ(ReadFileBytes(game.File("maps.db")), before);
  }
}

// Checks when the copy is made as well as what it holds: not by a dry run, once by the run that
// stores two scores, and not again by a run that finds nothing new.
TEST(RunExplanationEndToEnd, TheFirstStoredScoreIsPrecededByAByteIdenticalUndoCopy) {
  IndexedGame indexed;
  GameFolder& game = indexed.game;
  // A dry run and a run that stores nothing leave no copy.
  ASSERT_EQ(game.Run({"--dry-run", "--no-wait"}, "").exitStatus, 0);
  EXPECT_TRUE(FilesNamed(game, ".before-recovery").empty());
  // Read after the dry run and right before the real one, so it is exactly the state that the copy
  // has to reproduce.
  const std::string before = ReadFileBytes(game.File("maps.db"));

  const ProgramRun run = game.Run({"--no-wait"}, "");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  ASSERT_EQ(ReadScores(game.File("maps.db")).size(), 2u);
  const std::vector<std::string> copies = FilesNamed(game, ".before-recovery");
  ASSERT_EQ(copies.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a test for the prefix
  // maps.db_.
  EXPECT_EQ(fs::path(copies[0]).filename().string().rfind("maps.db_", 0), 0u);
  EXPECT_EQ(ReadFileBytes(copies[0]), before);
  EXPECT_NE(run.output.find("To undo this run: close the game, then run this tool with --undo "
                            "(it puts back " +
                            fs::path(copies[0]).filename().string() + ")."),
            std::string::npos)
      << run.output;

  // Both replays are stored by now, so this run adds no score. The copy of the first run remains
  // the single one, and no undo is offered for a run that changed nothing.
  const ProgramRun again = game.Run({"--no-wait"}, "");
  ASSERT_EQ(again.exitStatus, 0);
  EXPECT_EQ(FilesNamed(game, ".before-recovery").size(), 1u);
  EXPECT_EQ(again.output.find("To undo this run"), std::string::npos) << again.output;
}

// In WAL mode a committed row can sit in maps.db-wal and be absent from maps.db itself. A plain
// copy of the main file would lose it, and undoing the run would then delete a score that the game
// had saved.
TEST(RunExplanationEndToEnd, TheUndoCopyOfADatabaseInWalModeHoldsWhatItsWalFileHolds) {
  IndexedGame indexed(1);
  GameFolder& game = indexed.game;
  // The game's own connection keeps the WAL file, and the row committed into it, while the run
  // goes.
  DbFile gameConnection(game.File("maps.db"));
  ASSERT_EQ(gameConnection.Text("PRAGMA journal_mode=WAL"), "wal");
  gameConnection.Exec(
      "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,"
      "user_name,user_id,local_score) VALUES(1,0,0,0,1,0,'elsewhere.urf',5,'" +
      indexed.chart.hash + "','','',1)");
  // Shows that the WAL file holds data before the run starts, which is the situation under test.
  ASSERT_GT(fs::file_size(game.File("maps.db-wal")), 0u);

  const ProgramRun run = game.Run({"--no-wait"}, "");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::vector<std::string> copies = FilesNamed(game, ".before-recovery");
  ASSERT_EQ(copies.size(), 1u) << run.output;
  // Exactly this one replay: the row from the WAL file is in the copy, and the score recovered by
  // the run is not, because the copy was made before it was stored.
  EXPECT_EQ(QueryText(copies[0], "SELECT group_concat(replay) FROM Scores"), "elsewhere.urf");
  EXPECT_EQ(QueryText(copies[0], "PRAGMA integrity_check"), "ok");
  // The row inserted above plus the one recovered replay, seen through the connection that stayed
  // open during the run.
  EXPECT_EQ(gameConnection.Int("SELECT COUNT(*) FROM Scores"), 2);
}

// The would-store count of a dry run, from its last line.
int WouldStore(const std::string& output) {
  const std::string line = LastLine(output);
  const std::size_t at = line.find("would recover scores from ");
  // 26 is the length of "would recover scores from ", so atoi starts at the count and stops at the
  // slash: "2/3" gives 2. A missing phrase gives -1, which no case expects.
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 26);
}

// Each case is run twice in the same folder with the same arguments, first with --dry-run and then
// for real. The preview must announce the count that the real run reaches, and must leave nothing
// behind.
TEST(RunExplanationEndToEnd, ADryRunPreviewsAnUpgradeOrANewDatabaseAndForeseesTheRealRun) {
  TempFolder temporary;  // the system's temporary folder, for the runs here (and the fixtures)
  // Set before any run, so that a leftover preview can be looked for in a folder that belongs to
  // this test.
  SetTemporaryFolder(temporary.Path());
  struct Case {
    const char* what;
    std::function<void(const GameFolder&)> make;
    std::vector<std::string> arguments;
    int stored;
  };
  // In both cases one replay has no chart, so the expected count is below the number of replays: 2
  // of 3 in the first case, 1 of 2 in the second.
  const Case cases[] = {
      {"a version-11 file with old scores and a relative chart path",
       [](const GameFolder& g) {
         const ChartRow chart = AddChartFile(g, "song/chart.ksh", ChipChartKsh(4));
         DbFile db(g.File("maps.db"));
         CreateSchema(db, 11);
         // The old scores refer to this row through diffid 1. Its path is relative to the game
         // folder, so it can be opened only if the preview resolves it there and not beside its
         // temporary copy.
         db.Exec("INSERT INTO Difficulties(rowid, path) VALUES(1, 'songs/song/chart.ksh')");
         for (int i = 0; i < 3; ++i)
           db.Exec(
               "INSERT INTO Scores(score, crit, near, miss, gauge, gameflags, diffid, hitstats, "
               "timestamp) "
               "VALUES(10000000, 4, 0, 0, 1.0, 0, 1, randomblob(80), " +
               std::to_string(1600000000 + i) + ")");
         g.WriteReplay("replays/" + chart.hash + "/new.urf", {2, 2, 2, 1});
         g.WriteReplay("replays/" + chart.hash + "/other.urf", {2, 1, 1, 1});
         g.WriteReplay("replays/" + kUnknownHash + "/lost.urf", {2});
       },
       // The migration leaves the charts for the game to index again: --songs finds them.
       {"--songs", "SONGS"},
       2},
      {"no maps.db, charts under --songs",
       [](const GameFolder& g) {
         // The chart is written straight to the songs folder and gets no record, as there is no
         // database. Its replay folder is named by the SHA-1 of the very bytes written, which is
         // how --songs can match the two.
         const std::string chart = ChipChartKsh(4, "Lost Song");
         WriteFileBytes(g.File("songs/lost/chart.ksh"), chart);
         g.WriteReplay("replays/" + Sha1Hex(chart) + "/1.urf", {2, 2, 2, 2});
         g.WriteReplay("replays/" + kUnknownHash + "/lost.urf", {2});
       },
       {"--songs", "SONGS"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    c.make(game);
    std::vector<std::string> arguments = {"--no-wait"};
    // SONGS is a placeholder because the cases are built before the game folder exists, and its
    // path is known only here.
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument == "SONGS" ? game.File("songs") : argument);
    // Taken after the case has set up its files and before the dry run, with the logs left out.
    const auto before = Snapshot(game);
    std::vector<std::string> dryArguments = arguments;
    dryArguments.push_back("--dry-run");
    const ProgramRun dry = game.Run(dryArguments, "");
    ASSERT_EQ(dry.exitStatus, 0) << dry.output;
    // This covers maps.db too: the upgrade or the creation that the preview works through must not
    // reach the game folder.
    EXPECT_EQ(Snapshot(game), before);
    EXPECT_EQ(WouldStore(dry.output), c.stored) << dry.output;
    // The copy's relative chart paths are read in the game folder.
    EXPECT_EQ(dry.output.find("Could not open chart file"), std::string::npos) << dry.output;
    // The preview's working files carry this text in their names. None may remain once the dry run
    // has ended.
    for (const std::string& name : EntriesOf(temporary.Path()))
      EXPECT_EQ(name.find("score-recovery-preview"), std::string::npos) << name;

    // Same arguments without --dry-run, on the folder that the preview left as it was, so the
    // counts can be compared directly.
    const ProgramRun real = game.Run(arguments, "");
    ASSERT_EQ(real.exitStatus, 0) << real.output;
    EXPECT_NE(LastLine(real.output).find("Recovered scores from " + std::to_string(c.stored) + "/"),
              std::string::npos)
        << real.output;
  }
  SetTemporaryFolder("");
}

// Checks that --quiet shortens what is printed without losing information: the console gets one
// example and a total, while the report still has each replay.
TEST(RunExplanationEndToEnd, AQuietRunOfThousandsOfReplaysWithoutAChartFitsAScreen) {
  IndexedGame indexed(1);
  GameFolder& game = indexed.game;
  constexpr int kLost = 3000;
  // Spreads the replays over 30 unknown hashes, made of 38 digits and a number from 10 to 39, with
  // 100 replays each. Repeated warnings must therefore be cut down across charts, not just within
  // one.
  for (int i = 0; i < kLost; ++i)
    game.WriteReplay("replays/" + kUnknownHash.substr(0, 38) + std::to_string(10 + i % 30) + "/" +
                         std::to_string(i) + ".urf",
                     {2});
  WriteFileBytes(game.File("songs/broken/1.ksh"), "not a chart\r\n");  // a chart with no record
  // Lies beside the game folder and not in it, so the fixture's folder does not contain it and the
  // test removes it itself.
  const std::string report = game.File("../quiet.csv");
  const ProgramRun quiet = game.Run({"--quiet", "--no-wait", "--report", report}, "");
  ASSERT_EQ(quiet.exitStatus, 0) << quiet.output.substr(0, 2000);
  EXPECT_LE(LineCount(quiet.output), 25) << quiet.output.substr(0, 4000);
  EXPECT_EQ(CountOccurrences(quiet.output, "No chart found for"), 1);
  EXPECT_NE(quiet.output.find("no-chart: 3000 warnings, only the first shown"), std::string::npos)
      << quiet.output;
  // The report is not shortened by --quiet.
  EXPECT_EQ(ReadCsv(report).outcomes["no-chart"], kLost);
  fs::remove(report);

  // Without --quiet every specified line stays.
  const ProgramRun plain = game.Run({"--no-wait"}, "");
  EXPECT_EQ(CountOccurrences(plain.output, "[Warning] No chart found for: "), kLost);
}

// Three situations with different causes: no replays folder at all, a chart found neither in
// maps.db nor under the given songs folder, and a replay that lies outside any chart's folder.
TEST(RunExplanationEndToEnd, AdviceAndReasonsPointAtTheCause) {
  {
    GameFolder game;  // maps.db without replays
    // The empty file makes this a folder that has a maps.db and no replays.
    WriteFileBytes(game.File("maps.db"), "");
    const ProgramRun run = game.Run({"--no-wait"}, "");
    EXPECT_NE(run.output.find("No replays folder was found in " + game.Path()), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("--game-dir"), std::string::npos);
    // With no replays the closing line still appears, as 0/0.
    EXPECT_NE(LastLine(run.output).find("Recovered scores from 0/0 replays."), std::string::npos);
  }
  // A record with an empty title and artist is named by them; --songs is not suggested when given.
  IndexedGame indexed(1, "", "");
  GameFolder& game = indexed.game;
  game.WriteReplay("replays/" + kUnknownHash + "/1.urf", {2});
  // Not in a folder named by a hash, so nothing tells which chart it belongs to. The returned path
  // is the key of its line in the report.
  const std::string loose = game.WriteReplay("replays/loose.urf", {2});
  // The folder exists, so --songs is valid, but it has no chart for the unknown hash.
  MakeFolders(game.File("songs"));
  const std::string report = game.File("../advice.csv");
  const ProgramRun run =
      game.Run({"--no-wait", "--songs", game.File("songs"), "--report", report}, "");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  // The two double spaces are intended: an empty title and an empty artist around " - " leave "for
  // -  :".
  EXPECT_NE(run.output.find("[Normal] Recovered score 10000000 for  -  : " + indexed.chart.hash),
            std::string::npos)
      << run.output;
  // The advice names the folder given, and suggests no option the player already used.
  EXPECT_EQ(run.output.find("--songs"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("neither in maps.db nor under " + game.File("songs")),
            std::string::npos)
      << run.output;
  const Csv csv = ReadCsv(report);
  // at() throws if the report has no line for this replay, so a missing line fails the test too.
  // The reason is searched with find because the later columns follow it.
  EXPECT_NE(csv.reasons.at(game.File("replays/" + kUnknownHash + "/1.urf"))
                .find("not in maps.db nor under " + game.File("songs")),
            std::string::npos);
  EXPECT_NE(csv.reasons.at(loose).find("directly in the replays folder"), std::string::npos);
  fs::remove(report);
}

// An older maps.db has no charts indexed after its upgrade: the advice gives the exact command
// with the songs folder beside maps.db, and the game folder when the tool lies elsewhere.
TEST(RunExplanationEndToEnd, TheAdviceForMissingChartsSpellsOutTheCommandWithTheSongsFolder) {
  IndexedGame indexed(1);
  GameFolder& game = indexed.game;
  game.WriteReplay("replays/" + kUnknownHash + "/1.urf", {2});
  // The command to type depends on what the test's executable is called, so the expected text is
  // built from its real name.
  const std::string name = fs::path(game.Executable()).filename().string();
  const std::string songs = " --songs \"" + game.File("songs") + "\"";
  // The path separator decides which console hint and which form of the command to expect.
  const bool windows = PathUtil::Separator == '\\';
  // The executable lies in the game folder here, so the command is the bare name, with ./ before
  // it outside Windows, where a shell does not search the current folder.
  const ProgramRun beside = game.Run({"--no-wait"}, "");
  ASSERT_EQ(beside.exitStatus, 0) << beside.output;
  const std::string console =
      windows ? "open the folder in Explorer, type cmd in its address bar and press Enter"
              : "open a terminal there";
  EXPECT_NE(beside.output.find("in a console in " + game.Path() + " (" + console +
                               "), type: " + (windows ? "" : "./") + name + songs),
            std::string::npos)
      << beside.output;

  // A second folder supplies just the executable. From there a bare name would not work, so the
  // advice must give its full path and name the game folder, both in quotes.
  GameFolder tool;
  const ProgramRun elsewhere = tool.Run({"--no-wait", "--game-dir", game.Path()}, "");
  ASSERT_EQ(elsewhere.exitStatus, 0) << elsewhere.output;
  EXPECT_NE(elsewhere.output.find("type: \"" + tool.Executable() + "\" --game-dir \"" +
                                  game.Path() + "\"" + songs),
            std::string::npos)
      << elsewhere.output;
}

// The first three rows must behave as if the value were a separate argument. The others must be
// refused with status 2: an empty value, a job count of 0, and a value for an option that takes
// none.
TEST(RunExplanationEndToEnd, OptionsTakeTheirValueAfterAnEqualsSign) {
  struct Case {
    std::vector<std::string> arguments;  // GAME and SONGS stand for the folders
    int exitStatus;
  };
  const Case cases[] = {
      {{"--game-dir=GAME", "--no-wait"}, 0},
      {{"--songs=SONGS", "--report=REPORT", "--no-wait"}, 0},
      {{"--jobs=2", "--no-wait"}, 0},
      {{"--report="}, 2},
      {{"--jobs="}, 2},
      {{"--jobs=0"}, 2},
      {{"--no-wait=yes"}, 2},
  };
  for (const Case& c : cases) {
    IndexedGame indexed(1);
    GameFolder installed;  // only its executable runs
    MakeFolders(indexed.game.File("songs"));
    std::vector<std::string> arguments;
    // Taken by value, because the placeholder is replaced inside it and the table has to stay as
    // it is.
    for (std::string argument : c.arguments) {
      // The words are in capitals and find is case-sensitive, so GAME does not match the "game" in
      // --game-dir, nor REPORT the "report" in --report.
      for (const auto& [word, path] :
           {std::pair<std::string, std::string>{"GAME", indexed.game.Path()},
            {"SONGS", indexed.game.File("songs")},
            {"REPORT", indexed.game.File("../equals.csv")}})
        if (const std::size_t at = argument.find(word); at != std::string::npos)
          argument.replace(at, word.size(), path);
      arguments.push_back(argument);
    }
    SCOPED_TRACE(arguments[0]);
    // With --game-dir the tool runs from a folder without a database. Run from the game folder it
    // would find maps.db beside itself, and the option would prove nothing.
    const GameFolder& runner =
        c.arguments[0].rfind("--game-dir", 0) == 0 ? installed : indexed.game;
    const ProgramRun run = runner.Run(arguments, "");
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
    // A refused command line stores no score and prints no summary, so the checks below do not
    // apply to it.
    if (c.exitStatus != 0) continue;
    EXPECT_EQ(ReadScores(indexed.game.File("maps.db")).size(), 1u);
    // --no-wait: the last line asks for nothing.
    EXPECT_EQ(LastLine(run.output), "[" + LastLine(run.output).substr(1, 8) +
                                        "][Normal] Recovered scores from 1/1 replays.");
    // Just one row writes this report; for the others remove finds no file and returns false
    // without an error.
    fs::remove(indexed.game.File("../equals.csv"));
  }
}

// Each run that writes a log first keeps the one before it under the .previous name. A run that is
// refused or that may not write must leave both files alone, or the record of the last real run
// would be lost.
TEST(RunExplanationEndToEnd, ThePreviousLogIsKeptOnceAndARefusedRunKeepsBoth) {
  IndexedGame indexed(1);
  GameFolder& game = indexed.game;
  ASSERT_EQ(game.Run({"--no-wait"}, "").exitStatus, 0);
  // Kept in memory because the next run moves this text to the other file name.
  const std::string realLog = game.LogText();
  ASSERT_NE(realLog.find("Recovered scores from 1/1"), std::string::npos);
  ASSERT_EQ(game.Run({"--no-wait", "--dry-run"}, "").exitStatus, 0);
  EXPECT_EQ(ReadFileBytes(game.File(PreviousLogName(game))), realLog);
  // From here on the current log is the dry run's and the previous one the real run's. Both must
  // survive the next two runs unchanged.
  const std::string dryLog = game.LogText();

  // While another run holds the game folder, a real run is refused and a dry run writes no log.
  FileLock other;
  // The lock is taken on the file that a run itself uses in the game folder, so the tool behaves
  // as if another run were at work.
  ASSERT_EQ(other.Acquire(game.File("score-recovery.lock"), nullptr), FileLockResult::Acquired);
  EXPECT_EQ(game.Run({"--no-wait"}, "").exitStatus, 3);
  // A dry run changes nothing in the game folder, so it may go on beside another run; it just says
  // that it keeps no log.
  const ProgramRun dry = game.Run({"--no-wait", "--dry-run"}, "");
  EXPECT_EQ(dry.exitStatus, 0) << dry.output;
  EXPECT_NE(dry.output.find("writes no log file"), std::string::npos) << dry.output;
  EXPECT_EQ(game.LogText(), dryLog);
  // Had the refused run moved the logs before it noticed the lock, this file would now hold the
  // dry run's text.
  EXPECT_EQ(ReadFileBytes(game.File(PreviousLogName(game))), realLog);
  // Must come before the last run, which would otherwise be refused with status 3 like the one
  // above.
  other.Release();

  // A log that cannot be created is said once, and the run goes on.
  fs::remove(game.File(LogName(game)));
  // A folder under the log's own name keeps a file from being created there. The log had to be
  // removed first, as a file and a folder cannot share a name.
  MakeFolders(game.File(LogName(game)));
  const ProgramRun unlogged = game.Run({"--no-wait"}, "");
  EXPECT_EQ(unlogged.exitStatus, 0);
  EXPECT_EQ(CountOccurrences(unlogged.output,
                             "the log file " + game.File(LogName(game)) + " cannot be created"),
            1)
      << unlogged.output;
}

}  // namespace
