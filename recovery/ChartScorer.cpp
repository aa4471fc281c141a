#include "recovery/ChartScorer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/BeatmapPlayback.h"
#include "beatmap/ScoreCalculator.h"
#include "database/ChartHash.h"
#include "shared/DiskFile.h"
#include "shared/MemoryStream.h"

namespace {

// Reads the open file from its start to its end into bytes. A read cut short (the file shrank,
// or a read failed) keeps what was read: its hash then tells that it is not the chart.
void ReadWhole(DiskFile& file, std::uint64_t size, std::vector<std::uint8_t>& bytes) {
  bytes.resize(static_cast<std::size_t>(size));
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint32_t ask =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, 1u << 30));
    const std::uint64_t read = file.Read(bytes.data() + done, ask);
    if (read == 0 || read > ask) break;
    done += read;
  }
  bytes.resize(static_cast<std::size_t>(done));
}

}  // namespace

bool SameChartHash(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

ChartScore ScoreChartFile(const std::string& path, const std::string* requiredHash) {
  ChartScore result;
  DiskFile file;
  if (!file.OpenRead(path)) {
    result.openError = file.LastError();
    return result;
  }
  const std::uint64_t size = file.GetSize();
  if (size > LargestChartFileSize) {
    result.outcome = ChartLoadOutcome::TooLarge;
    result.fileSize = size;
    return result;
  }
  // Read once and parsed from memory: the bytes hashed are the bytes scored, whatever happens
  // to the file meanwhile.
  std::vector<std::uint8_t> bytes;
  ReadWhole(file, size, bytes);
  file.Close();
  result.hash = HashBytes(bytes.data(), bytes.size());
  if (requiredHash && !SameChartHash(result.hash, *requiredHash)) {
    result.outcome = ChartLoadOutcome::Changed;
    return result;
  }
  Beatmap beatmap;
  {
    MemoryReader reader(bytes);
    if (!beatmap.Load(reader, false)) {
      result.outcome = ChartLoadOutcome::ParseFailed;
      return result;
    }
  }
  // The model is built: the text is no longer needed while the playback is set up.
  bytes = {};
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
