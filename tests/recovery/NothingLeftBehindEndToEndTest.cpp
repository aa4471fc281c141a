// End-to-end runs that must leave nothing behind: a dry run's preview in the temporary folder is
// removed when the run is interrupted, the leftovers of a run killed outright go with the next
// dry run or verify run (never a live run's preview, never what a link in one leads to), and a
// folder that is not the game's gets nothing but the log.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "shared/platform/Platform.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace fs = std::filesystem;

namespace {

const std::string kUnknownHash = "0123456789abcdef0123456789abcdef01234567";

std::vector<std::string> PreviewsIn(const std::string& folder) {
  std::vector<std::string> previews;
  for (const std::string& name : EntriesOf(folder))
    if (name.rfind("score-recovery-preview-", 0) == 0) previews.push_back(name);
  return previews;
}

#ifndef _WIN32
// Starts the game's executable from the game folder with the arguments, its standard output and
// error going to a pipe that is not read until the caller drains it: once the pipe is full, the
// run waits in the middle of its work. Returns the process id; *output is the pipe's reading end.
pid_t StartWithOutputUnread(const GameFolder& game, const std::vector<std::string>& arguments,
                            int* output) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, STDIN_FILENO);
    ::close(pipeEnds[0]);
    std::vector<std::string> words = {game.Executable()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  *output = pipeEnds[0];
  return pid;
}

void Drain(int output) {
  char buffer[4096];
  while (::read(output, buffer, sizeof buffer) > 0) {
  }
  ::close(output);
}

// A dry run of an older maps.db previews against an upgraded copy in the temporary folder. The
// run is held in its walk over the replays (thousands of "No chart found" lines fill the unread
// pipe) and interrupted there: the preview goes, the signal ends the run, maps.db is untouched.
TEST(NothingLeftBehindEndToEnd, AnInterruptedDryRunRemovesItsPreview) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TempFolder temporary;  // of this case alone: only its own run's preview can appear there
    SetTemporaryFolder(temporary.Path());
    SCOPED_TRACE(strsignal(signal));
    // Started under nohup, the run ignores SIGHUP as it should.
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    GameFolder game;
    const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(8));
    WriteVersion13Database(game, {chart});
    for (int i = 0; i < 3000; ++i)
      game.WriteReplay("replays/" + kUnknownHash + "/" + std::to_string(i) + ".urf", {2});
    const std::string before = ReadFileBytes(game.File("maps.db"));

    int output = -1;
    const pid_t pid = StartWithOutputUnread(game, {"--dry-run", "--no-wait"}, &output);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PreviewsIn(temporary.Path()).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(PreviewsIn(temporary.Path()).size(), 1u);
    ::kill(pid, signal);
    Drain(output);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(PreviewsIn(temporary.Path()), std::vector<std::string>());
    EXPECT_EQ(ReadFileBytes(game.File("maps.db")), before);
    SetTemporaryFolder("");
  }
}
#endif

// The leftover of a run killed outright (no live marker) is removed by the next dry run and by
// the next verify run, the links in it removed and never followed; the preview of a live run (its
// marker in use) stays, and so does everything else in the temporary folder.
TEST(NothingLeftBehindEndToEnd, LeftoverPreviewsGoWithTheNextDryRunOrVerifyRun) {
  TempFolder temporary;
  TempFolder outside;  // what a link in a leftover leads to
  WriteFileBytes(outside.File("kept.txt"), "kept");
  SetTemporaryFolder(temporary.Path());
  const std::string live = temporary.File("score-recovery-preview-2-0");
  std::uint32_t error = 0;
  WriteFileBytes(live + "/maps.db", "live");
  const Platform::FileHandle marker =
      Platform::CreateNewFileInUse(live + "/run-in-progress", &error);
  ASSERT_NE(marker, Platform::InvalidFileHandle);
  WriteFileBytes(temporary.File("other/file.txt"), "other");

  for (const char* option : {"--dry-run", "--verify"}) {
    SCOPED_TRACE(option);
    const std::string leftover = temporary.File("score-recovery-preview-1-0");
    WriteFileBytes(leftover + "/maps.db", std::string(4096, 'x'));
    WriteFileBytes(leftover + "/maps.db-journal", "journal");
    WriteFileBytes(leftover + "/run-in-progress", "");
    WriteFileBytes(leftover + "/replays/" + kUnknownHash + "/1.urf", "replay");
    std::error_code linkError;
    fs::create_directory_symlink(FileSystemPath(outside.Path()),
                                 FileSystemPath(leftover + "/replays/linked"), linkError);

    GameFolder game;
    const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(8));
    IndexCharts(game, {chart});
    const ProgramRun run = game.Run({option, "--no-wait"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(PreviewsIn(temporary.Path()), std::vector<std::string>{"score-recovery-preview-2-0"});
    EXPECT_EQ(ReadFileBytes(live + "/maps.db"), "live");
    EXPECT_EQ(ReadFileBytes(outside.File("kept.txt")), "kept");
    EXPECT_EQ(ReadFileBytes(temporary.File("other/file.txt")), "other");
  }
  Platform::CloseFile(marker);
  SetTemporaryFolder("");
}

// Started where it was downloaded (neither maps.db nor a replays folder beside it), the tool
// creates nothing there but its log: no maps.db, no lock file. It keeps the warning of a missing
// replays folder, says in one line that this is not the game's folder and what to do, and ends
// with the usual last line, exit 0. The same with --songs: without replays nothing is recovered.
TEST(NothingLeftBehindEndToEnd, AFolderThatIsNotTheGamesGetsNothingButTheLog) {
  TempFolder songs;
  const std::string songChart = songs.File("chart.ksh");
  WriteFileBytes(songChart, ChipChartKsh(8));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* lastLine;
  };
  const Case cases[] = {
      {"a run", {"--no-wait"}, "Recovered scores from 0/0 replays."},
      {"a dry run",
       {"--no-wait", "--dry-run"},
       "Dry run: would recover scores from 0/0 replays; nothing was changed."},
      {"a run with --songs",
       {"--no-wait", "--songs", songs.Path()},
       "Recovered scores from 0/0 replays."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    const ProgramRun run = game.Run(c.arguments, "");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string executable = fs::path(FileSystemPath(game.Executable())).filename().string();
    std::vector<std::string> expected = {"log_" + executable + ".txt", executable};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(EntriesOf(game.Path()), expected);
    const std::string log = game.LogText();
    EXPECT_EQ(CountOccurrences(log, "[Warning] Can't run ScanFiles, \""), 1) << log;
    EXPECT_EQ(CountOccurrences(log, "Neither maps.db nor a replays folder is in " + game.Path() +
                                        ": this is not the game's folder, and nothing was "
                                        "created there."),
              1)
        << log;
    EXPECT_NE(log.find("--game-dir"), std::string::npos);
    EXPECT_TRUE(log.ends_with(std::string(c.lastLine) + "\n")) << log;
  }
}

}  // namespace
