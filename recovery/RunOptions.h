// The command line. With no arguments the run is the plain recovery of the game folder beside the
// executable; every option only adds to that. Parsing touches nothing on disk.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  std::string gameDir;     // empty: the executable's folder
  bool dryRun = false;     // open maps.db read-only and change nothing
  bool verify = false;     // check the stored scores against their replays instead of recovering
  bool undo = false;       // put back the copy of maps.db that the last run left to undo itself
  bool salvage = false;    // rebuild a damaged maps.db from what can still be read, then recover
  bool noWait = false;     // do not wait for Enter at the end
  bool quiet = false;      // only warnings, errors and the report
  bool verbose = false;    // everything down to Debug
  std::string reportPath;  // CSV report of every replay, when set
  std::string songsDir;    // chart files to fall back on when maps.db lacks a chart
  int jobs = 0;            // worker threads; 0: DefaultJobs(), 1: none (serial)
};

// The largest --jobs accepted.
inline constexpr int LargestJobs = 64;
// The workers of a run without --jobs: the machine's hardware threads, at most 16.
int DefaultJobs();

enum class CommandLineAction { Run, Help, Version, Error };

struct CommandLine {
  CommandLineAction action = CommandLineAction::Run;
  RunOptions options;
  std::string error;  // for Error: one line that says what is wrong
};

// Reads the arguments after the program name. Relative paths are resolved against
// workingDirectory, as a shell user expects of paths typed on a command line.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const std::string& workingDirectory);

// The usage text printed by --help and after a command-line error.
std::string UsageText();
// The version line printed by --version and first in the log of every run:
// "score-recovery <version> (commit <id>)".
std::string VersionText();
