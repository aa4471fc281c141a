// make-game-folder DIR [--demo] [--charts C] [--replays R] [--seed S]: writes a seeded game folder
// (charts, maps.db, replays) for the demo and the benchmark.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "shared/Logger.h"
#include "tools/GameFolderWriter.h"

namespace {

constexpr char kUsage[] =
    "usage: make-game-folder DIR [--demo] [--charts C] [--replays R] [--seed S]\n"
    "  Writes a game folder into DIR: songs/ with KSH charts and binary maps, maps.db indexing\n"
    "  them, and replays/<chart hash>/<n>.urf. DIR must be new,\n"
    "  empty, or hold only what this program wrote there before.\n"
    "  --demo        a handful of small charts, two or three replays each, one unknown chart\n"
    "  --charts C    number of charts of 2 to 3 minutes (default 500)\n"
    "  --replays R   replays per chart (default 20)\n"
    "  --seed S      seed of everything written (default 1)\n";

// For mistakes on the command line: prints the usage and gives exit code 2, while a failure in the
// folder work below exits with 1 and no usage.
int Fail(const std::string& message) {
  std::fprintf(stderr, "make-game-folder: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// The whole text must be a number: "12x" stops at the x and fails, and empty text needs its own
// test because it also ends at '\0'. Overflow saturates in strtoll and so fails the upper limit,
// which also keeps accepted values within int. value is overwritten even on failure.
bool ParseCount(const std::string& text, long long lowest, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= lowest && value <= 1'000'000;
}

}  // namespace

int main(int argc, char** argv) {
  GameFolderOptions options;
  std::string folderArgument;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    long long value = 0;
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argument == "--demo") {
      options.demo = true;
    } else if (argument == "--charts" || argument == "--replays" || argument == "--seed") {
      if (i + 1 >= arguments.size()) return Fail(argument + " needs a number");
      const long long lowest = argument == "--seed" ? 0 : 1;
      // The increment consumes the number, so the message below reads the refused text from
      // arguments[i], while argument still refers to the option before it.
      if (!ParseCount(arguments[++i], lowest, value))
        return Fail(argument + " takes a whole number from " + std::to_string(lowest) +
                    " to 1000000, not \"" + arguments[i] + "\"");
      if (argument == "--charts") options.charts = static_cast<int>(value);
      if (argument == "--replays") options.replaysPerChart = static_cast<int>(value);
      if (argument == "--seed") options.seed = static_cast<std::uint64_t>(value);
    } else if (!argument.empty() && argument[0] == '-') {
      return Fail("unknown option " + argument);
    } else if (folderArgument.empty()) {
      folderArgument = argument;
    } else {
      return Fail("one folder only, not also " + argument);
    }
  }
  if (folderArgument.empty()) return Fail("the folder to write is missing");

  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::absolute(folderArgument, error).lexically_normal();
  if (error) return Fail("cannot resolve " + folderArgument + ": " + error.message());
  // Normalising keeps a trailing slash, so "out/" would differ from "out". The loop trims it but
  // leaves a lone "/" as the root.
  std::string folderText = folder.string();
  while (folderText.size() > 1 && folderText.back() == '/') folderText.pop_back();

  // The chart loader reports its timings at Info; only trouble matters here.
  Logger::Instance().SetLogLevel(LogSeverity::Warning);
  if (!PrepareOutputFolder(folderText)) return 1;
  GameFolderSummary summary;
  const bool written = WriteGameFolder(folderText, options, summary);
  // Sealing stands first so that it runs even when writing failed: the marker then lists the
  // partial files and a later run can remove them. With the operands swapped, a failed write would
  // skip the seal, and the next PrepareOutputFolder() would refuse the unlisted files.
  if (!SealOutputFolder(folderText) || !written) return 1;
  std::printf("Wrote %s: %d songs, %d charts (%d binary maps, %.1f MB), %d replays (%.1f MB).\n",
              folderText.c_str(), summary.songs, summary.charts, summary.binaryCharts,
              summary.chartBytes / 1e6, summary.replays, summary.replayBytes / 1e6);
  return 0;
}
