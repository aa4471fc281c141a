#include "recovery/ChartScorer.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "beatmap/Beatmap.h"
#include "beatmap/BeatmapPlayback.h"
#include "beatmap/ScoreCalculator.h"
#include "database/ChartHash.h"
#include "shared/DiskFile.h"
#include "shared/MemoryStream.h"

namespace {

// A chart of up to this size is read into a buffer that its thread keeps for the next chart, so
// that loading one costs no allocation and nothing cleared; a larger one (few real charts) gets a
// buffer of its own, released once the chart is parsed.
constexpr std::uint64_t KeptBufferBytes = 512 * 1024;

struct ChartBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};

// Reads the open file from its start to its end into bytes and returns the count read. A read
// cut short (the file shrank, or a read failed) keeps what was read: its hash then tells that it
// is not the chart.
std::uint64_t ReadWhole(DiskFile& file, std::uint64_t size, std::uint8_t* bytes) {
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint32_t ask =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, 1u << 30));
    const std::uint64_t read = file.Read(bytes + done, ask);
    if (read == 0 || read > ask) break;
    done += read;
  }
  return done;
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
  thread_local ChartBuffer kept;
  std::unique_ptr<std::uint8_t[]> own;
  std::uint8_t* bytes = nullptr;
  if (size <= KeptBufferBytes) {
    if (kept.capacity < size || !kept.bytes) {
      const auto capacity = static_cast<std::size_t>(std::max<std::uint64_t>(size, 64 * 1024));
      kept.bytes.reset();  // an allocation that fails leaves no buffer, and capacity 0
      kept.capacity = 0;
      kept.bytes.reset(new std::uint8_t[capacity]);
      kept.capacity = capacity;
    }
    bytes = kept.bytes.get();
  } else {
    own.reset(new std::uint8_t[static_cast<std::size_t>(size)]);
    bytes = own.get();
  }
  const std::uint64_t length = ReadWhole(file, size, bytes);
  file.Close();
  result.hash = HashBytes(bytes, static_cast<std::size_t>(length));
  if (requiredHash && !SameChartHash(result.hash, *requiredHash)) {
    result.outcome = ChartLoadOutcome::Changed;
    return result;
  }
  Beatmap beatmap;
  {
    MemoryReader reader(bytes, length);
    if (!beatmap.Load(reader, false)) {
      result.outcome = ChartLoadOutcome::ParseFailed;
      return result;
    }
  }
  // The model is built: a large chart's text is no longer needed while the playback is set up.
  own.reset();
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
