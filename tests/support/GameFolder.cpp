#include "tests/support/GameFolder.h"

#include <cstdlib>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <filesystem>

namespace fs = std::filesystem;

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

GameFolder::GameFolder() {
  const fs::path built(SCORE_RECOVERY_EXE);
  executable = folder.File(built.filename().string());
  fs::copy_file(built, executable, fs::copy_options::overwrite_existing);
  fs::permissions(executable, fs::perms::owner_all, fs::perm_options::add);
}

std::string GameFolder::LogText() const {
  return ReadFileBytes(folder.File("log_" + fs::path(executable).filename().string() + ".txt"));
}

std::string GameFolder::WriteReplayWithCount(const std::string& relative, std::uint32_t count,
                                             const std::vector<std::int8_t>& ratings) const {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((count >> shift) & 0xFF));
  for (std::int8_t rating : ratings) {
    std::string record(20, '\x5A');  // the rest of a record carries data this program ignores
    record[0] = static_cast<char>(rating);
    bytes += record;
  }
  const std::string path = folder.File(relative);
  WriteFileBytes(path, bytes);
  return path;
}

std::string GameFolder::WriteReplay(const std::string& relative,
                                    const std::vector<std::int8_t>& ratings) const {
  return WriteReplayWithCount(relative, static_cast<std::uint32_t>(ratings.size()), ratings);
}

ProgramRun GameFolder::Run(const std::vector<std::string>& arguments, const std::string& input) const {
  const std::string inputFile = elsewhere.File("stdin.txt");
  const std::string outputFile = elsewhere.File("stdout.txt");
  WriteFileBytes(inputFile, input);
  std::string command = "cd " + ShellQuote(elsewhere.Path()) + " && " + ShellQuote(executable);
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  command += " < " + ShellQuote(inputFile) + " > " + ShellQuote(outputFile) + " 2>&1";
  ProgramRun run;
  const int status = std::system(command.c_str());
  run.exitStatus = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  run.output = ReadFileBytes(outputFile);
  return run;
}
