// Runs of the built executable under restrictions that GameFolder::Run does not apply: without
// privileges, and with a limit on the size of every file it writes. POSIX only.
#pragma once
#ifndef _WIN32

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/GameFolder.h"

// Runs executable with the arguments (a shell command prefix before it, or empty) from the
// working directory "/", standard input /dev/null, standard output and error captured.
ProgramRun RunShellCommand(const std::string& prefix, const std::string& executable,
                           const std::vector<std::string>& arguments);

// Permissions do not stop root. Where the test runs as root, the program is run as the
// unprivileged user "nobody" (setpriv), after HandOver has given that user the game folder.
namespace unprivileged {

bool Possible();
bool HandOver(const GameFolder& game);
// From the working directory "/", standard input /dev/null.
ProgramRun Run(const GameFolder& game, const std::vector<std::string>& arguments);

}  // namespace unprivileged

// Runs the program with every file it writes limited to that many bytes (prlimit): what a full
// disk looks like to a writer. SIGXFSZ is ignored, so that a write past the limit fails (EFBIG)
// instead of killing the program. Same working directory and input as unprivileged::Run.
// environment: NAME=VALUE assignments (shell-quoted values) the program is started with.
ProgramRun RunWithFileSizeLimit(const GameFolder& game, std::uint64_t bytes,
                                const std::vector<std::string>& arguments,
                                const std::string& environment = std::string());
// Runs the program with at most that many file descriptors open at once (prlimit --nofile): a
// machine short of open files. Same working directory and input as unprivileged::Run.
ProgramRun RunWithDescriptorLimit(const GameFolder& game, int descriptors,
                                  const std::vector<std::string>& arguments);

#endif
