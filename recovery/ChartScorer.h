// Loads one chart file and works out its maximum hit score, for scoring the replays played on it.
#pragma once

#include <cstdint>
#include <string>

enum class ChartLoadOutcome { Scored, OpenFailed, ParseFailed, Unscorable };

struct ChartScore {
  ChartLoadOutcome outcome = ChartLoadOutcome::OpenFailed;
  std::uint32_t maxHitScore = 0;
  std::string title;   // the chart's own metadata, for a chart that maps.db does not describe
  std::string artist;
  std::string reason;  // for Unscorable: why
};

// Opens the chart (a failure is logged by the file layer), loads it in either format, resets a
// playback to time 0 and computes the maximum hit score. Logs nothing of its own.
ChartScore ScoreChartFile(const std::string& path);
