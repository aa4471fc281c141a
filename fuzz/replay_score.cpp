// Fuzz target: a replay file of arbitrary bytes read as the recovery run reads one, its hits
// counted and scored against a small fixed chart of chips, a hold and a laser. Properties: the
// reader accepts exactly the files whose count field and records are all there, counts every
// announced record as the bytes say, and the counts and the score stay within what the records can
// give.
#include <cstdint>
#include <cstring>
#include <string>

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
  HitCounts counts;
  const bool read = CountHitRecords(reader, counts);

  std::uint32_t count = 0;
  if (size >= 4) std::memcpy(&count, data, 4);
  const bool complete = size >= 4 && (size - 4) / HitRecordSize >= count;
  FUZZ_CHECK(read == complete);
  if (!read) {
    FUZZ_CHECK(counts.near == 0 && counts.crit == 0 && counts.hitScore == 0);
    return 0;
  }
  // The same counts, taken record by record from the bytes themselves.
  HitCounts expected;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto rating = static_cast<std::int8_t>(data[4 + std::size_t{i} * HitRecordSize]);
    if (rating < 3) expected.hitScore += static_cast<std::uint32_t>(std::int32_t{rating});
    expected.near += rating == 1;
    expected.crit += rating == 2;
  }
  FUZZ_CHECK(counts.near == expected.near && counts.crit == expected.crit &&
             counts.hitScore == expected.hitScore);
  FUZZ_CHECK(std::uint64_t{counts.near} + counts.crit <= count);
  const std::int32_t score = ScoreCalculator::ScoreFor(counts.hitScore, maxHitScore);
  FUZZ_CHECK(score >= 0);
  if (counts.hitScore <= maxHitScore) FUZZ_CHECK(score <= ScoreCalculator::MaxScore);
  return 0;
}
