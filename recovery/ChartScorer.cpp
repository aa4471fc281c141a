#include "recovery/ChartScorer.h"

#include "beatmap/Beatmap.h"
#include "beatmap/BeatmapPlayback.h"
#include "beatmap/ScoreCalculator.h"
#include "shared/DiskFile.h"
#include "shared/FileStream.h"

ChartScore ScoreChartFile(const std::string& path) {
  ChartScore result;
  DiskFile file;
  if (!file.OpenRead(path)) {
    result.openError = file.LastError();
    return result;
  }
  if (file.GetSize() > LargestChartFileSize) {
    result.outcome = ChartLoadOutcome::TooLarge;
    result.fileSize = file.GetSize();
    return result;
  }
  Beatmap beatmap;
  {
    FileReader reader(file);
    if (!beatmap.Load(reader, false)) {
      result.outcome = ChartLoadOutcome::ParseFailed;
      return result;
    }
  }
  result.title = beatmap.settings.title;
  result.artist = beatmap.settings.artist;
  BeatmapPlayback playback(beatmap);
  playback.Reset(0);
  const ScoreCalculator calculator(playback);
  if (!calculator.IsScorable()) {
    result.outcome = ChartLoadOutcome::Unscorable;
    result.reason = calculator.UnscorableReason();
    return result;
  }
  result.outcome = ChartLoadOutcome::Scored;
  result.maxHitScore = calculator.MaxHitScore();
  return result;
}
