// Loads one chart file and works out its maximum hit score, for scoring the replays played on it.
// The file is read once, whole, and its SHA-1 taken over those bytes before they are parsed, so
// that a chart is scored only when the bytes parsed are the chart the replays name.
#pragma once

#include <cstdint>
#include <string>

enum class ChartLoadOutcome { Scored, OpenFailed, TooLarge, Changed, ParseFailed, Unscorable };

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
  std::string hash;             // the SHA-1 of the bytes read (empty when none were)
};

// Opens the chart (a failure is logged by the file layer), refuses a file larger than
// LargestChartFileSize (TooLarge, nothing read), reads it whole and hashes it. With
// requiredHash, bytes whose SHA-1 is not that hash (letter case aside) are Changed and not
// parsed. Otherwise loads them in either format, resets a playback to time 0 and computes the
// maximum hit score. Logs nothing of its own.
ChartScore ScoreChartFile(const std::string& path, const std::string* requiredHash = nullptr);

// Whether two chart hashes name the same digest: equal but for the letter case of hex digits.
bool SameChartHash(const std::string& a, const std::string& b);
