/*
 * Runs the game folder's executable through the shell under a chosen restriction and returns its
 * exit status and output. Each helper supplies a shell prefix, which the shared runner puts before
 * the quoted program and arguments. Under root, HandOver must precede Run so the unprivileged user
 * owns the folder.
 */
#ifndef _WIN32
#include "tests/robustness/RestrictedRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

ProgramRun RunShellCommand(const std::string& prefix, const std::string& executable,
                           const std::vector<std::string>& arguments) {
  TempFolder output;
  const std::string outputFile = output.File("output.txt");
  std::string command = "cd / && " + prefix + ShellQuote(executable);
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  command += " </dev/null >" + ShellQuote(outputFile) + " 2>&1";
  const int status = std::system(command.c_str());
  ProgramRun run;
  // -1 means the shell could not be started or did not exit normally, for example when a signal
  // ended it.
  run.exitStatus = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  run.output = ReadFileBytes(outputFile);
  return run;
}

namespace {

ProgramRun RunShell(const std::string& prefix, const GameFolder& game,
                    const std::vector<std::string>& arguments) {
  return RunShellCommand(prefix, game.Executable(), arguments);
}

}  // namespace

namespace unprivileged {

bool Possible() { return geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") == 0; }

bool HandOver(const GameFolder& game) {
  return geteuid() != 0 ||
         std::system(("chown -R 65534:65534 " + ShellQuote(game.Path())).c_str()) == 0;
}

ProgramRun Run(const GameFolder& game, const std::vector<std::string>& arguments) {
  return RunShell(geteuid() != 0 ? "" : "setpriv --reuid=65534 --regid=65534 --clear-groups ", game,
                  arguments);
}

}  // namespace unprivileged

// The environment text is pasted into the command unquoted, so the caller must quote its value.
ProgramRun RunWithFileSizeLimit(const GameFolder& game, std::uint64_t bytes,
                                const std::vector<std::string>& arguments,
                                const std::string& environment) {
  // An ignored signal stays ignored across exec.
  const std::string exports = environment.empty() ? "" : "export " + environment + "; ";
  // By default SIGXFSZ would kill the program at the limit; ignored, the write fails with "File
  // too large" instead.
  return RunShell(exports + "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(bytes) + " ",
                  game, arguments);
}

// Standard input, output and error count too: a limit of 6 leaves at most descriptors 3 to 5.
ProgramRun RunWithDescriptorLimit(const GameFolder& game, int descriptors,
                                  const std::vector<std::string>& arguments) {
  return RunShell("exec prlimit --nofile=" + std::to_string(descriptors) + " ", game, arguments);
}
#endif
