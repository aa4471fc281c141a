#include "recovery/RunOptions.h"

#include "shared/PathUtil.h"

namespace {

std::string Resolve(const std::string& path, const std::string& workingDirectory) {
  return PathUtil::Normalize(PathUtil::MakeAbsoluteFrom(path, workingDirectory));
}

}  // namespace

std::string VersionText() { return "score-recovery 1.0.0"; }

std::string UsageText() {
  return "Usage: score-recovery [options]\n"
         "Recovers the scores of every replay under ./replays into maps.db, both beside the\n"
         "executable (or in the folder given with --game-dir).\n"
         "\n"
         "Options:\n"
         "  --game-dir DIR   use the game folder DIR instead of the executable's folder\n"
         "  --dry-run        change nothing on disk; report what would be recovered\n"
         "  --no-wait        do not wait for Enter at the end\n"
         "  --quiet          print only warnings, errors and the final report\n"
         "  --verbose        print everything, down to debugging messages\n"
         "  --report FILE    write one CSV line per replay (outcome, score, reason) to FILE\n"
         "  --songs DIR      look for charts missing from maps.db among the chart files under DIR\n"
         "  --help           print this text\n"
         "  --version        print the version\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const std::string& workingDirectory) {
  CommandLine result;
  RunOptions& options = result.options;
  auto fail = [&result](const std::string& message) {
    result.action = CommandLineAction::Error;
    result.error = message;
    return result;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string* valueTarget = nullptr;
    if (argument == "--help" || argument == "-h") {
      result.action = CommandLineAction::Help;
      return result;
    } else if (argument == "--version") {
      result.action = CommandLineAction::Version;
      return result;
    } else if (argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "--no-wait") {
      options.noWait = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--game-dir") {
      valueTarget = &options.gameDir;
    } else if (argument == "--report") {
      valueTarget = &options.reportPath;
    } else if (argument == "--songs") {
      valueTarget = &options.songsDir;
    } else {
      return fail("unknown option: " + argument);
    }
    if (valueTarget) {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        return fail("option " + argument + " needs a value");
      *valueTarget = Resolve(arguments[++i], workingDirectory);
    }
  }
  if (options.quiet && options.verbose) return fail("--quiet and --verbose exclude each other");
  if (!options.gameDir.empty() && !PathUtil::IsFolder(options.gameDir))
    return fail("the game folder is not a folder: " + options.gameDir);
  if (!options.songsDir.empty() && !PathUtil::IsFolder(options.songsDir))
    return fail("the songs folder is not a folder: " + options.songsDir);
  return result;
}
