/*
 * Turns the argument words into a CommandLine: an action, the options, and an error message when
 * parsing fails. One pass over the words splits off inline values, sets flags and resolves paths
 * against the working directory; help, version and the first error end it at once. Rules about
 * combinations and folders are checked after the pass, so the order in which options are given
 * does not matter to them.
 */
#include "recovery/RunOptions.h"

#include <algorithm>
#include <thread>

#include "recovery/BuildVersion.h"
#include "shared/FormatString.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

// Fixes a relative path to the given working directory at parse time, so that what is stored in
// the options no longer depends on a current directory.
std::string Resolve(const std::string& path, const std::string& workingDirectory) {
  return PathUtil::Normalize(PathUtil::MakeAbsoluteFrom(path, workingDirectory));
}

// A whole number from 1 to LargestJobs, or 0.
int ParseJobs(const std::string& text) {
  // Two digits at most keep value at 99 or below, so the sum cannot overflow. "08" gives 8, while
  // "008" is refused for its length.
  if (text.empty() || text.size() > 2) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  // Zero typed by the user gives the same 0 as a malformed number, so the caller refuses both with
  // one test.
  return value <= LargestJobs ? value : 0;
}

}  // namespace

int DefaultJobs() {
  const unsigned threads = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which the clamp raises to 1; 32
  // threads become 16.
  return std::clamp(static_cast<int>(threads), 1, 16);
}

std::string VersionText() {
  return "score-recovery " + BuildVersion() + " (commit " + BuildCommit() + ")";
}

// The limit of 16 stated under --jobs repeats the clamp in DefaultJobs by hand: change both
// together.
std::string UsageText() {
  return "Usage: score-recovery [options]\n"
         "Recovers the scores of every replay under ./replays into maps.db, both beside the\n"
         "executable (or in the folder given with --game-dir). With --verify, checks every score\n"
         "stored in maps.db against its replay instead, and changes nothing.\n"
         "\n"
         "Options:\n"
         "  --game-dir DIR   use the game folder DIR instead of the executable's folder\n"
         "                   (an option's value may also follow it as --option=VALUE)\n"
         "  --dry-run        change nothing on disk; report what would be recovered\n"
         "  --verify         recompute every stored score from its replay and compare; change\n"
         "                   nothing on disk (exit status 1 when some differ)\n"
         "  --salvage        when maps.db is damaged, keep it as maps.db_<time>.damaged and\n"
         "                   rebuild maps.db from what can still be read, then recover as usual\n"
         "                   (with --dry-run: show what would be salvaged, change nothing)\n"
         "  --no-wait        do not wait for Enter at the end\n"
         "  --quiet          print only warnings, errors and the final report\n"
         "  --verbose        print everything, down to debugging messages\n"
         "  --report FILE    write one CSV line per replay (outcome, score, reason) to FILE; with\n"
         "                   --verify, one per stored score (both scores, reason)\n"
         "  --songs DIR      look for charts missing from maps.db, or whose file changed or is\n"
         "                   gone since the game indexed it, among the chart files under DIR\n"
         "  --jobs N         load and score on N threads (default: the hardware threads, at most\n"
         "                   16; 1: one thread); the results are the same for any N\n"
         "  --undo           put back the copy of maps.db that the last run made to undo itself,\n"
         "                   if the game has not changed maps.db since (with --dry-run: say what\n"
         "                   it would do); the replaced maps.db is kept as maps.db_<time>.undone\n"
         "  --help           print this text\n"
         "  --version        print the version and the commit it was built from\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const std::string& workingDirectory) {
  CommandLine result;
  RunOptions& options = result.options;
  // Returns a copy of result, so a failing command line still carries the options parsed before
  // the error.
  auto fail = [&result](const std::string& message) {
    result.action = CommandLineAction::Error;
    result.error = message;
    return result;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // "--option=value" is "--option value" as one word.
    std::string argument = arguments[i];
    std::string value;
    bool hasInlineValue = false;
    // Splits at the first "=", so "--report=a=b.csv" has the value "a=b.csv". Searching backwards
    // from position 0 can match only at the start, which makes rfind a prefix test; "-h=1" is
    // therefore not split and ends as an unknown option.
    if (const std::size_t equals = argument.find('=');
        argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = argument.substr(equals + 1);
      // The value has to be copied out before this cut. From here on argument is the bare option
      // name, as the comparisons and error messages below need it.
      argument.resize(equals);
      hasInlineValue = true;
    }
    // A value option takes the next word, or what follows its "=": a path for pathTarget, or the
    // number of jobs.
    std::string* pathTarget = nullptr;
    bool takesJobs = false;
    if (argument == "--help" || argument == "-h") {
      // Returns without reading later words or running the checks after the loop, so "--help
      // --bogus" still shows the help, whereas "--bogus --help" fails first.
      result.action = CommandLineAction::Help;
      return result;
    } else if (argument == "--version") {
      result.action = CommandLineAction::Version;
      return result;
    } else if (argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "--verify") {
      options.verify = true;
    } else if (argument == "--undo") {
      options.undo = true;
    } else if (argument == "--salvage") {
      options.salvage = true;
    } else if (argument == "--no-wait") {
      options.noWait = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--game-dir") {
      pathTarget = &options.gameDir;
    } else if (argument == "--report") {
      pathTarget = &options.reportPath;
    } else if (argument == "--songs") {
      pathTarget = &options.songsDir;
    } else if (argument == "--jobs") {
      takesJobs = true;
    } else {
      // There are no positional arguments: a plain word ends here too, as does an option in
      // another letter case.
      return fail("unknown option: " + argument);
    }
    if (pathTarget || takesJobs) {
      // Advancing i keeps the loop from reading the value as an option. The next word is taken
      // whatever it looks like, even one that starts with "--". An inline value is kept even when
      // empty, so "--report=" does not swallow the word after it; at the end of the arguments
      // value stays empty and is refused below.
      if (!hasInlineValue && i + 1 < arguments.size()) value = arguments[++i];
      if (takesJobs) {
        options.jobs = ParseJobs(value);
        // Since 0 is refused here, options.jobs is nonzero whenever --jobs was accepted, and the
        // --undo check below relies on that to tell whether it was given.
        if (options.jobs == 0)
          return fail(FormatString("option --jobs needs a whole number from 1 to %d", LargestJobs));
      } else {
        if (value.empty()) return fail("option " + argument + " needs a value");
        *pathTarget = Resolve(value, workingDirectory);
      }
    } else if (hasInlineValue) {
      // Tests the flag rather than the value, so that "--quiet=" with nothing after it is refused
      // as well.
      return fail("option " + argument + " takes no value");
    }
  }
  if (options.quiet && options.verbose) return fail("--quiet and --verbose exclude each other");
  // Each names what the run does, and the reports differ: the player must choose.
  if (options.verify && options.dryRun)
    return fail("--verify and --dry-run exclude each other (--verify changes nothing either)");
  // --dry-run is left out of this list because --undo accepts it, as the usage text says.
  if (options.undo && (options.verify || options.salvage || !options.reportPath.empty() ||
                       !options.songsDir.empty() || options.jobs != 0))
    return fail("--undo takes none of --verify, --salvage, --report, --songs and --jobs");
  if (options.verify && options.salvage)
    return fail("--verify and --salvage exclude each other (run --salvage first, then --verify)");
  // Both folder checks see resolved paths and ask the file system, after the combination rules, so
  // a contradictory command line is reported before a wrong folder.
  if (!options.gameDir.empty() && !Platform::IsFolder(options.gameDir))
    return fail("the game folder is not a folder: " + options.gameDir);
  if (!options.songsDir.empty() && !Platform::IsFolder(options.songsDir))
    return fail("the songs folder is not a folder: " + options.songsDir);
  return result;
}
