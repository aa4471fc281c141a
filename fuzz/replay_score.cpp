// Fuzz target: a replay file of arbitrary bytes read as the recovery run reads one, its hits
// counted and scored against a small fixed chart of chips, a hold and a laser. Properties: the
// reader accepts exactly the files whose count field and records are all there, keeps one record
// per announced hit, and the counts and the score stay within what the records can give.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/BeatmapPlayback.h"
#include "beatmap/ScoreCalculator.h"
#include "fuzz/FuzzSupport.h"
#include "recovery/ReplayRecords.h"
#include "shared/MemoryStream.h"

namespace {

const char kChart[] =
    "title=Fixed\r\nartist=Fuzz\r\nt=120\r\n--\r\n"
    "1000|00|0-\r\n0100|00|:-\r\n0020|00|o-\r\n0020|00|--\r\n--\r\n"
    "0001|20|--\r\n0000|00|-0\r\n1111|00|-o\r\n0000|02|--\r\n--\r\n";

std::uint32_t FixedChartMaxHitScore() {
  static const std::uint32_t maxHitScore = [] {
    MemoryReader reader(kChart, sizeof kChart - 1);
    Beatmap beatmap;
    FUZZ_CHECK(beatmap.Load(reader, false));
    BeatmapPlayback playback(beatmap);
    FUZZ_CHECK(playback.Reset(0));
    const ScoreCalculator calculator(playback);
    FUZZ_CHECK(calculator.IsScorable() && calculator.MaxHitScore() > 0);
    return calculator.MaxHitScore();
  }();
  return maxHitScore;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QuietLogging();
  const std::uint32_t maxHitScore = FixedChartMaxHitScore();

  MemoryReader reader(data, size);
  std::vector<HitRecord> records;
  const bool read = ReadHitRecords(reader, records);

  std::uint32_t count = 0;
  if (size >= 4) std::memcpy(&count, data, 4);
  const bool complete = size >= 4 && (size - 4) / sizeof(HitRecord) >= count;
  FUZZ_CHECK(read == complete);
  if (!read) {
    FUZZ_CHECK(records.empty());
    return 0;
  }
  FUZZ_CHECK(records.size() == count);
  if (count > 0)
    FUZZ_CHECK(std::memcmp(records.back().rest, data + 4 + 20 * (count - 1) + 1, 19) == 0);

  const HitCounts counts = CountHits(records);
  FUZZ_CHECK(std::uint64_t{counts.near} + counts.crit <= records.size());
  const std::int32_t score = ScoreCalculator::ScoreFor(counts.hitScore, maxHitScore);
  FUZZ_CHECK(score >= 0);
  if (counts.hitScore <= maxHitScore) FUZZ_CHECK(score <= ScoreCalculator::MaxScore);
  return 0;
}
