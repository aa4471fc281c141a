#include "tests/support/GameFolder.h"

#include <cstdlib>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <filesystem>
#include <functional>

#ifdef _WIN32
#include "shared/platform/Utf.h"
#endif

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

#ifdef _WIN32
// Quotes a word for cmd.exe and for the C runtime's parsing of the command line: inside double
// quotes, backslashes count only before a quote, where they are doubled.
static std::string CommandQuote(const std::string& word) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}
#endif

std::string GameFolder::LogText() const {
  return ReadFileBytes(folder.File("log_" + fs::path(executable).filename().string() + ".txt"));
}

std::string GameFolder::WriteReplayWithCount(const std::string& relative, std::uint32_t count,
                                             const std::vector<std::int8_t>& ratings) const {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<char>((count >> shift) & 0xFF));
  // The rest of a record carries data this program ignores but which tells one recording from
  // another (the hit times): here it is made of the file's name, so that two files written
  // apart are two plays, as a player's replays are.
  const std::uint64_t mark = std::hash<std::string>{}(relative);
  for (std::int8_t rating : ratings) {
    std::string record(20, '\x5A');
    record[0] = static_cast<char>(rating);
    for (int at = 0; at < 8; ++at) record[1 + at] = static_cast<char>((mark >> (8 * at)) & 0xFF);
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

ProgramRun GameFolder::Run(const std::vector<std::string>& arguments,
                           const std::string& input) const {
  const std::string inputFile = elsewhere.File("stdin.txt");
  const std::string outputFile = elsewhere.File("stdout.txt");
  WriteFileBytes(inputFile, input);
  ProgramRun run;
#ifdef _WIN32
  // std::system runs cmd.exe, whose exit status is the program's own.
  std::string command =
      "cd /d " + CommandQuote(elsewhere.Path()) + " && " + CommandQuote(executable);
  for (const std::string& argument : arguments) command += " " + CommandQuote(argument);
  command += " < " + CommandQuote(inputFile) + " > " + CommandQuote(outputFile) + " 2>&1";
  const std::u16string wide = Utf8ToWide(command);
  run.exitStatus = _wsystem(reinterpret_cast<const wchar_t*>(wide.c_str()));
#else
  std::string command = "cd " + ShellQuote(elsewhere.Path()) + " && " + ShellQuote(executable);
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  command += " < " + ShellQuote(inputFile) + " > " + ShellQuote(outputFile) + " 2>&1";
  const int status = std::system(command.c_str());
  run.exitStatus = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
#endif
  run.output = ReadFileBytes(outputFile);
  return run;
}

namespace {

std::string& OwnTemporaryFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

void SetTemporaryFolder(const std::string& folder) {
  const std::string& chosen = folder.empty() ? OwnTemporaryFolder() : folder;
#ifdef _WIN32
  _putenv_s("TMP", chosen.c_str());
  _putenv_s("TEMP", chosen.c_str());
#else
  if (chosen.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", chosen.c_str(), 1);
  }
#endif
}

void UseOwnTemporaryFolder(const std::string& folder) {
  OwnTemporaryFolder() = folder;
  SetTemporaryFolder(folder);
}
