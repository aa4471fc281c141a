// Fuzz target: a chart file of arbitrary bytes through Beatmap::Load, as the recovery run reads
// one (KSH text first, the binary map format otherwise or for a file that starts with "FXMM"),
// then scored like a replay's chart. Properties: a failed load keeps nothing; a loaded chart
// survives writing it as a binary map and reading that back, byte for byte.
#include <cstdint>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/BeatmapPlayback.h"
#include "beatmap/ScoreCalculator.h"
#include "fuzz/FuzzSupport.h"
#include "shared/MemoryStream.h"

namespace {

std::vector<std::uint8_t> WriteBinary(Beatmap& beatmap) {
  MemoryWriter writer;
  FUZZ_CHECK(beatmap.SerializeBinary(writer));
  return writer.Bytes();
}

void ScoreLikeTheRun(const Beatmap& beatmap) {
  BeatmapPlayback playback(beatmap);
  playback.Reset(0);
  const ScoreCalculator calculator(playback);
  if (!calculator.IsScorable()) {
    FUZZ_CHECK(calculator.MaxHitScore() == 0);
    return;
  }
  FUZZ_CHECK(calculator.CalculateScore(calculator.MaxHitScore()) ==
             (calculator.MaxHitScore() == 0 ? 0 : ScoreCalculator::MaxScore));
  calculator.CalculateScore(0xFFFFFFFFu);
  if (playback.IsReady()) {
    for (const std::int32_t time : {std::int32_t{-1}, 0, 1000, INT32_MAX, INT32_MIN})
      FUZZ_CHECK(playback.GetTimingPointAt(time) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QuietLogging();

  {
    MemoryReader reader(data, size);
    Beatmap header;
    header.Load(reader, true);
  }

  MemoryReader reader(data, size);
  Beatmap beatmap;
  if (!beatmap.Load(reader, false)) {
    FUZZ_CHECK(beatmap.GetTimingPoints().empty());
    FUZZ_CHECK(beatmap.GetObjects().empty());
    return 0;
  }
  ScoreLikeTheRun(beatmap);

  const std::vector<std::uint8_t> written = WriteBinary(beatmap);
  MemoryReader again(written);
  Beatmap copy;
  FUZZ_CHECK(copy.Load(again, false));
  FUZZ_CHECK(copy.GetObjects().size() == beatmap.GetObjects().size());
  FUZZ_CHECK(WriteBinary(copy) == written);
  ScoreLikeTheRun(copy);
  return 0;
}
