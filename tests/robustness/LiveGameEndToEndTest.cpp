// End-to-end runs of the built executable beside a live game: another connection reading maps.db
// (the game, a score viewer) for a moment or past the program's wait, a disk that fills up during
// the run (a file size limit), and a second run started on the same game folder. Whatever
// happens, the CSV's "stored" lines, the summary's count and the rows added are the same number;
// when maps.db stops taking scores one Error says why and the exit status is 4.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "shared/FileLock.h"
#include "tests/support/GameFixtures.h"

namespace {

constexpr char kWaitNotice[] = "maps.db is in use (is the game running?); waiting";

// A game folder with a few indexed charts and `replays` replays spread over them.
struct ManyReplaysGame {
  GameFolder game;
  int replays;

  explicit ManyReplaysGame(int replays) : replays(replays) { WriteManyReplays(game, replays); }
  std::string Database() const { return game.File("maps.db"); }
  std::string Report() const { return game.File("report.csv"); }
  ProgramRun Run() const { return game.Run({"--no-wait", "--report", Report()}); }
  int Rows() const { return std::stoi(QueryText(Database(), "SELECT COUNT(*) FROM Scores")); }
};

// Outcome word -> number of CSV lines.
std::map<std::string, int> CsvOutcomes(const std::string& csv) {
  std::map<std::string, int> outcomes;
  std::istringstream stream(csv);
  std::string line;
  std::getline(stream, line);  // header
  while (std::getline(stream, line)) {
    const std::size_t first = line.find(',');
    const std::size_t second = line.find(',', first + 1);
    ++outcomes[line.substr(second + 1, line.find(',', second + 1) - second - 1)];
  }
  return outcomes;
}

const auto Lines = LinesContaining;

// The summary's count, read from the last line, which the summary must be (without the request
// for Enter in a run that does not wait).
int SummaryCount(const std::string& output, int total) {
  const std::regex summary("\\[Normal\\] Recovered scores from ([0-9]+)/" + std::to_string(total) +
                           " replays\\.( press enter to exit\\.)?\n$");
  std::smatch match;
  if (!std::regex_search(output, match, summary)) return -1;
  return std::stoi(match[1]);
}

// The three counts that must agree after any run.
void ExpectStoredCountsAgree(const ManyReplaysGame& setup, const ProgramRun& run, int expected) {
  const std::map<std::string, int> csv = CsvOutcomes(ReadFileBytes(setup.Report()));
  const int stored = csv.count("stored") ? csv.at("stored") : 0;
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(setup.Rows(), expected);
  EXPECT_EQ(SummaryCount(run.output, setup.replays), expected)
      << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
  int lines = 0;
  for (const auto& [outcome, count] : csv) lines += count;
  EXPECT_EQ(lines, setup.replays);
}

// Another program reading maps.db the way the game does: a read transaction held open, either
// once until released or in short bursts every 50 ms. Its own statements wait for the program's
// commits, as a game's would.
class GameReader {
 public:
  enum class Mode { HoldUntilReleased, Poll };
  GameReader(const std::string& database, Mode mode) {
    thread = std::thread([this, database, mode] {
      sqlite3* db = nullptr;
      sqlite3_open(database.c_str(), &db);
      sqlite3_busy_timeout(db, 20000);
      auto readInTransaction = [db] {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const int result =
            sqlite3_exec(db, "SELECT COUNT(*) FROM Scores", nullptr, nullptr, nullptr);
        EXPECT_EQ(result, SQLITE_OK) << sqlite3_errmsg(db);
      };
      if (mode == Mode::HoldUntilReleased) {
        readInTransaction();
        holding = true;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      } else {
        while (!released) {
          readInTransaction();
          holding = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
      }
      sqlite3_close(db);
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GameReader() { Release(); }
  void Release() {
    released = true;
    if (thread.joinable()) thread.join();
  }
  // Releases the transaction after a delay, from another thread.
  std::thread ReleaseAfter(std::chrono::milliseconds delay) {
    return std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      released = true;
    });
  }

 private:
  std::thread thread;
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
};

TEST(LiveGame, ReadersOfMapsDbAreWaitedForAndNothingIsLost) {
  struct Case {
    const char* name;
    GameReader::Mode mode;
    int notices;  // -1: any number
  };
  const Case cases[] = {
      {"a read transaction held for 3 s", GameReader::Mode::HoldUntilReleased, 1},
      {"a reader polling every 50 ms", GameReader::Mode::Poll, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManyReplaysGame setup(1500);
    GameReader reader(setup.Database(), c.mode);
    std::thread release = reader.ReleaseAfter(std::chrono::milliseconds(3000));
    const ProgramRun run = setup.Run();
    release.join();
    reader.Release();

    EXPECT_EQ(run.exitStatus, 0) << run.output.substr(0, 2000);
    EXPECT_EQ(Lines(run.output, "[Error]").size(), 0u);
    if (c.notices >= 0) {
      EXPECT_EQ(Lines(run.output, kWaitNotice).size(), c.notices) << run.output.substr(0, 2000);
    }
    ExpectStoredCountsAgree(setup, run, setup.replays);
  }
}

// Takes the Error apart: "... Not stored: the N scores waiting for the next commit, and the M
// remaining replays." Returns {N, M}; parts left out count 0.
std::pair<int, int> NotStoredCounts(const std::string& error) {
  std::pair<int, int> counts{0, 0};
  std::smatch match;
  if (std::regex_search(error, match,
                        std::regex("the ([0-9]+) scores waiting for the next commit")))
    counts.first = std::stoi(match[1]);
  if (std::regex_search(error, match, std::regex("the ([0-9]+) remaining replays")))
    counts.second = std::stoi(match[1]);
  return counts;
}

// What every stopped run shows: one Error naming maps.db with the reason in plain words, no
// flood, every replay not stored reported so, and the summary still the last line.
void ExpectStoppedRun(const ManyReplaysGame& setup, const ProgramRun& run,
                      const std::string& reason, std::size_t warnings) {
  EXPECT_EQ(run.exitStatus, 4);
  const auto errors = Lines(run.output, "[Error]");
  ASSERT_EQ(errors.size(), 1u) << run.output;
  EXPECT_NE(errors[0].find(setup.Database() + " stopped taking scores: " + reason),
            std::string::npos)
      << errors[0];
  EXPECT_EQ(errors[0].find("not an error"), std::string::npos) << errors[0];
  EXPECT_EQ(Lines(run.output, "[Warning]").size(), warnings) << run.output;

  const int stored = setup.Rows();
  const auto [lost, untried] = NotStoredCounts(errors[0]);
  // A score is logged as recovered only once it is committed; those of the batch that failed are
  // counted in the Error instead.
  EXPECT_EQ(static_cast<int>(Lines(run.output, "[Normal] Recovered score ").size()), stored)
      << errors[0];
  EXPECT_EQ(stored + lost + untried, setup.replays) << errors[0];
  const std::map<std::string, int> csv = CsvOutcomes(ReadFileBytes(setup.Report()));
  EXPECT_EQ(csv.count("not-stored") ? csv.at("not-stored") : 0, lost + untried);
  EXPECT_EQ(Lines(run.output, "[Normal] Not stored (storing stopped, see the error above): " +
                                  std::to_string(lost + untried))
                .size(),
            1u)
      << run.output;
  ExpectStoredCountsAgree(setup, run, stored);
  EXPECT_EQ(QueryText(setup.Database(), "PRAGMA integrity_check"), "ok");
}

TEST(LiveGame, ALockHeldPastTheWaitStopsStoringWithOneError) {
  ManyReplaysGame setup(700);
  GameReader reader(setup.Database(), GameReader::Mode::HoldUntilReleased);
  const ProgramRun run = setup.Run();
  reader.Release();
  // The only Warning is the wait's notice; no line claims one of the scores that could not be
  // committed.
  ExpectStoppedRun(setup, run, "another program holds maps.db (is the game running?)", 1);
  EXPECT_EQ(Lines(run.output, kWaitNotice).size(), 1u);
  EXPECT_EQ(setup.Rows(), 0);
  EXPECT_EQ(Lines(run.output, "Recovered score ").size(), 0u) << run.output.substr(0, 2000);
  EXPECT_GT(NotStoredCounts(Lines(run.output, "[Error]").at(0)).first, 0);
  // Nothing was stored, so nothing is to be undone: no copy of maps.db is left, none is named.
  for (const auto& entry : std::filesystem::directory_iterator(setup.game.Path()))
    EXPECT_EQ(entry.path().string().find(".before-recovery"), std::string::npos) << entry.path();
  EXPECT_EQ(run.output.find("To undo this run"), std::string::npos) << run.output;

  // Once the game is closed, a rerun recovers everything.
  const ProgramRun rerun = setup.Run();
  EXPECT_EQ(rerun.exitStatus, 0);
  ExpectStoredCountsAgree(setup, rerun, setup.replays);
}

// Lowers this process's file size limit (which the program inherits) for the object's life, with
// SIGXFSZ ignored, so that a write past the limit fails as on a full disk instead of killing.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &original);
    previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = original;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &original);
    signal(SIGXFSZ, previousHandler);
  }

 private:
  rlimit original{};
  void (*previousHandler)(int) = SIG_DFL;
};

TEST(LiveGame, AFullDiskStopsStoringWithOneErrorAndEveryCountIsTrue) {
  // More replays than the first batch (2,000) holds, and a maps.db of 4 MiB, allowed to grow by
  // that batch or so: the log and the report stay far below the limit, which holds for every
  // file the program writes.
  ManyReplaysGame setup(4000);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(setup.Database().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(
                  db, "CREATE TABLE Padding(b BLOB); INSERT INTO Padding VALUES(zeroblob(4194304))",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(setup.Database()));
  ProgramRun run;
  {
    FileSizeLimit limit(size + 512 * 1024);
    run = setup.Run();
  }
  ExpectStoppedRun(setup, run, "the disk is full", 0);
  EXPECT_GT(setup.Rows(), 0);  // the batches that fitted were committed
  EXPECT_LT(setup.Rows(), setup.replays);
}

TEST(LiveGame, ASecondRunOnTheSameGameFolderRefusesBeforeTouchingIt) {
  ManyReplaysGame setup(20);
  const std::string before = ReadFileBytes(setup.Database());
  FileLock otherRun;
  std::uint32_t error = 0;
  ASSERT_EQ(otherRun.Acquire(setup.game.File("score-recovery.lock"), &error),
            FileLockResult::Acquired);

  const ProgramRun refused = setup.Run();
  EXPECT_EQ(refused.exitStatus, 3);
  EXPECT_NE(
      refused.output.find("another run of this tool is using the game folder " + setup.game.Path()),
      std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("press enter"), std::string::npos);  // it does not wait
  EXPECT_EQ(ReadFileBytes(setup.Database()), before);
  EXPECT_FALSE(std::filesystem::exists(setup.Report()));
  EXPECT_TRUE(setup.game.LogText().empty());  // the log belongs to the run holding the lock

  // A dry run changes nothing, so it neither needs the lock nor is kept out by it.
  const ProgramRun dryRun = setup.game.Run({"--no-wait", "--dry-run"});
  EXPECT_EQ(dryRun.exitStatus, 0) << dryRun.output;
  EXPECT_NE(dryRun.output.find("would recover scores from 20/20 replays"), std::string::npos);

  otherRun.Release();
  const ProgramRun run = setup.Run();
  EXPECT_EQ(run.exitStatus, 0);
  ExpectStoredCountsAgree(setup, run, setup.replays);
  EXPECT_TRUE(std::filesystem::exists(setup.game.File("score-recovery.lock")));
}

// A dry run or a verify run asks whether a run holds the game folder by taking its lock for a
// moment: a real run that starts at that moment waits for the question to end instead of
// refusing.
TEST(LiveGame, ARealRunWaitsOutAMomentaryHolderOfTheLock) {
  ManyReplaysGame setup(20);
  FileLock question;
  ASSERT_EQ(question.Acquire(setup.game.File("score-recovery.lock"), nullptr),
            FileLockResult::Acquired);
  std::thread release([&question] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    question.Release();
  });
  const ProgramRun run = setup.Run();
  release.join();
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  ExpectStoredCountsAgree(setup, run, setup.replays);
}

// True once the run in setup's game folder logs that it waits for maps.db (within 8 s): kept
// there by a reader, it is mid-run, with its lock, its log and its report open.
bool WaitsAtItsCommit(const ManyReplaysGame& setup) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (setup.game.LogText().find(kWaitNotice) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return setup.game.LogText().find(kWaitNotice) != std::string::npos;
}

TEST(LiveGame, ASecondRunStartedMidRunMakesTheFirstLoseNothing) {
  ManyReplaysGame setup(600);
  // The first run is kept waiting at its commit by a reader, so the second starts mid-run.
  GameReader reader(setup.Database(), GameReader::Mode::HoldUntilReleased);
  ProgramRun first;
  std::thread firstRun([&] { first = setup.Run(); });
  ASSERT_TRUE(WaitsAtItsCommit(setup));

  // Another copy of the program (same name, so the same log file name) on the same folder.
  GameFolder elsewhere;
  const ProgramRun second = elsewhere.Run({"--no-wait", "--game-dir", setup.game.Path()});
  reader.Release();
  firstRun.join();

  EXPECT_EQ(second.exitStatus, 3) << second.output;
  EXPECT_NE(second.output.find("another run of this tool is using the game folder"),
            std::string::npos)
      << second.output;
  EXPECT_EQ(first.exitStatus, 0) << first.output.substr(0, 2000);
  ExpectStoredCountsAgree(setup, first, setup.replays);
  // The first run's log is whole: from its first line to its summary.
  const std::string log = setup.game.LogText();
  EXPECT_EQ(Lines(log, "[Normal] Recovered score ").size(), 600u);
  EXPECT_EQ(SummaryCount(log, setup.replays), setup.replays);
}

// A second install that shares the history: its maps.db and replays are links to the first
// one's. Runs started together in both folders are runs on one maps.db: one stores every play
// once, the other refuses as a second run in one folder would.
TEST(LiveGame, RunsOnOneMapsDbThroughLinkedGameFoldersRefuseLikeASecondRun) {
  ManyReplaysGame setup(600);
  GameFolder linked;
  std::filesystem::create_symlink(setup.Database(), linked.File("maps.db"));
  std::filesystem::create_directory_symlink(setup.game.File("replays"), linked.File("replays"));
  // Whichever run takes the lock is then kept at its commit, so that the runs overlap.
  GameReader reader(setup.Database(), GameReader::Mode::HoldUntilReleased);
  ProgramRun runs[2];
  std::atomic<int> finished{0};
  const GameFolder* folders[2] = {&setup.game, &linked};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      runs[i] = folders[i]->Run({"--no-wait", "--report", folders[i]->File("report.csv")});
      ++finished;
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (finished == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  reader.Release();
  for (std::thread& thread : threads) thread.join();

  const int refused = runs[0].exitStatus == 3 ? 0 : 1;
  const ProgramRun& storing = runs[1 - refused];
  EXPECT_EQ(runs[refused].exitStatus, 3) << runs[refused].output;
  EXPECT_NE(runs[refused].output.find("another run of this tool is using the game folder"),
            std::string::npos)
      << runs[refused].output;
  EXPECT_EQ(storing.exitStatus, 0) << storing.output.substr(0, 2000);
  EXPECT_EQ(SummaryCount(storing.output, setup.replays), setup.replays);
  EXPECT_EQ(setup.Rows(), setup.replays);
  EXPECT_EQ(QueryText(setup.Database(), "SELECT COUNT(DISTINCT replay) FROM Scores"),
            std::to_string(setup.replays));
}

TEST(LiveGame, RunsGivenTheReportAnotherRunIsWritingLeaveItAlone) {
  ManyReplaysGame setup(600);
  // A killed run's leftover is no run's: the first run replaces it.
  const std::string temporary = setup.Report() + ".score-recovery-partial";
  WriteFileBytes(temporary, "left by a killed run\n");
  GameReader reader(setup.Database(), GameReader::Mode::HoldUntilReleased);
  ProgramRun first;
  std::thread firstRun([&] { first = setup.Run(); });
  ASSERT_TRUE(WaitsAtItsCommit(setup));
  EXPECT_NE(ReadFileBytes(temporary), "left by a killed run\n");

  // Another copy of the program given the same report: a real run, which the game folder's lock
  // would refuse later, and the runs that take no lock.
  GameFolder elsewhere;
  for (const std::string kind : {"", "--dry-run", "--verify"}) {
    std::vector<std::string> arguments = {"--no-wait", "--game-dir", setup.game.Path(), "--report",
                                          setup.Report()};
    if (!kind.empty()) arguments.push_back(kind);
    const ProgramRun second = elsewhere.Run(arguments);
    EXPECT_EQ(second.exitStatus, 2) << kind << second.output;
    EXPECT_NE(second.output.find("most likely by another run of this tool"), std::string::npos)
        << second.output;
  }
  EXPECT_TRUE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists(setup.Report()));
  reader.Release();
  firstRun.join();

  EXPECT_EQ(first.exitStatus, 0) << first.output.substr(0, 2000);
  ExpectStoredCountsAgree(setup, first, setup.replays);
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

}  // namespace
#endif
