// A temporary game folder for end-to-end tests: a copy of the built executable (copied, not
// linked, since the program finds its folder through its own path), and helpers to lay out
// replays and charts, run the program from another working directory with Enter on standard
// input, and read back its output and log file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

struct ProgramRun {
  int exitStatus = -1;
  std::string output;  // standard output and standard error
};

class GameFolder {
 public:
  GameFolder();

  const std::string& Path() const { return folder.Path(); }
  std::string File(const std::string& relative) const { return folder.File(relative); }
  std::string Executable() const { return executable; }
  std::string LogText() const;

  // Writes a replay file: a uint32 count, then one 20-byte record per rating. The bytes after
  // each rating depend on relative: replays written under different names are different
  // recordings, not byte copies.
  std::string WriteReplay(const std::string& relative,
                          const std::vector<std::int8_t>& ratings) const;
  // As WriteReplay, with the count field set independently of the records that follow.
  std::string WriteReplayWithCount(const std::string& relative, std::uint32_t count,
                                   const std::vector<std::int8_t>& ratings) const;

  // Runs the copied executable with the arguments (already split), standard input from the text,
  // from a working directory that is not the game folder.
  ProgramRun Run(const std::vector<std::string>& arguments = {},
                 const std::string& input = "\n") const;

 private:
  TempFolder folder;
  TempFolder elsewhere;  // the working directory of the runs
  std::string executable;
};

// Points the system's temporary folder of the runs started from here at folder (empty: back to
// the test process's own, see UseOwnTemporaryFolder).
void SetTemporaryFolder(const std::string& folder);
// Makes folder the temporary folder of this test process and of every run it starts, so that
// what another test process's runs leave or make there (a dry run's preview, removed by the next
// run as a leftover, which logs it) never shows in this one's logs.
void UseOwnTemporaryFolder(const std::string& folder);

// Quotes a word for the POSIX shell.
std::string ShellQuote(const std::string& word);
