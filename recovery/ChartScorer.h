// Loads one chart file and works out its maximum hit score, for scoring the replays played on it.
#pragma once

#include <cstdint>
#include <string>

enum class ChartLoadOutcome { Scored, OpenFailed, TooLarge, ParseFailed, Unscorable };

// The largest chart file that is read. Real charts are under 2 MiB; loading one costs several
// times its size in memory, so a larger file is refused before anything of it is read.
inline constexpr std::uint64_t LargestChartFileSize = 64ull << 20;

struct ChartScore {
  ChartLoadOutcome outcome = ChartLoadOutcome::OpenFailed;
  std::uint32_t maxHitScore = 0;
  std::string title;  // the chart's own metadata, for a chart that maps.db does not describe
  std::string artist;
  std::string reason;           // for Unscorable: why
  std::uint64_t fileSize = 0;   // for TooLarge
  std::uint32_t openError = 0;  // for OpenFailed: the system's code
};

// Opens the chart (a failure is logged by the file layer), refuses a file larger than
// LargestChartFileSize (TooLarge, nothing read), loads it in either format, resets a
// playback to time 0 and computes the maximum hit score. Logs nothing of its own.
ChartScore ScoreChartFile(const std::string& path);
