// Micro-benchmarks of the pieces a recovery run spends its time in: loading a KSH chart (parse and
// conversion), loading a binary map, working out a chart's maximum hit score, reading a replay's
// hit records, SHA-1, and the serial walk of the replays folder. Inputs come from the game-folder
// generator, so they have the size and mix of the benchmark folder's charts and replays.
//
//   micro-benchmarks [--hash-file=PATH] [--scan-folder=PATH] [Google Benchmark flags]
//
// --hash-file names the file that the SHA-1 benchmarks hash (the bench script runs sha1sum on the
// same file); without it they hash a generated file of 64 MiB. --scan-folder names the replays
// folder the walk lists (the bench script gives its first folder's); without it that benchmark
// is skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/BeatmapPlayback.h"
#include "beatmap/ScoreCalculator.h"
#include "beatmap/ksh/KShootMap.h"
#include "database/ChartHash.h"
#include "recovery/ChartScorer.h"
#include "recovery/ReplayRecords.h"
#include "shared/DiskFile.h"
#include "shared/FileScan.h"
#include "shared/FileStream.h"
#include "shared/Logger.h"
#include "shared/MemoryStream.h"
#include "tools/KshWriter.h"
#include "tools/SeededRandom.h"

namespace {

std::string hashFilePath;
std::string scanFolderPath;
std::string generatedHashFile;  // written by HashFile() when no file was named

// A chart of the benchmark folder's kind: about 2.5 minutes at 160 BPM, level 16.
const std::string& ChartText() {
  static const std::string text = [] {
    KshChartPlan plan;
    plan.title = "Benchmark";
    plan.artist = "Bench";
    plan.effector = "Bench";
    plan.illustrator = "Bench";
    plan.difficulty = "extended";
    plan.level = 16;
    plan.tempo = 160;
    plan.peakTempo = 200;
    plan.measures = 100;
    SeededRandom random(1);
    return WriteKshChart(plan, random);
  }();
  return text;
}

const std::vector<std::uint8_t>& BinaryMap() {
  static const std::vector<std::uint8_t> bytes = [] {
    Beatmap beatmap;
    MemoryReader reader(ChartText());
    MemoryWriter writer;
    if (!beatmap.LoadKsh(reader, false) || !beatmap.SerializeBinary(writer)) std::abort();
    return writer.Bytes();
  }();
  return bytes;
}

std::string TempPath(const char* name) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/" + name;
}

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
  DiskFile file;
  return file.OpenWrite(path) && file.Write(data, static_cast<std::uint32_t>(size)) == size;
}

void LoadKshFromMemory(benchmark::State& state) {
  const std::string& text = ChartText();
  std::size_t objects = 0;
  for (auto _ : state) {
    Beatmap beatmap;
    MemoryReader reader(text);
    if (!beatmap.Load(reader, false)) state.SkipWithError("the chart does not load");
    objects = beatmap.GetObjects().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(LoadKshFromMemory);

// Through the buffered FileReader, a stream that does not hold the whole text: the parser copies
// it out first.
void LoadKshFromFile(benchmark::State& state) {
  const std::string path = TempPath("micro-benchmark-chart.ksh");
  const std::string& text = ChartText();
  if (!WriteFile(path, text.data(), text.size())) state.SkipWithError("cannot write the chart");
  for (auto _ : state) {
    DiskFile file;
    file.OpenRead(path);
    FileReader reader(file);
    Beatmap beatmap;
    if (!beatmap.Load(reader, false)) state.SkipWithError("the chart does not load");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  std::remove(path.c_str());
}
BENCHMARK(LoadKshFromFile);

// The run's own route for a chart: ScoreChartFile opens the file, reads it whole, takes its SHA-1,
// loads it and works out its maximum hit score.
void ScoreChart(benchmark::State& state) {
  const std::string path = TempPath("micro-benchmark-scored-chart.ksh");
  const std::string& text = ChartText();
  if (!WriteFile(path, text.data(), text.size())) state.SkipWithError("cannot write the chart");
  for (auto _ : state) {
    const ChartScore score = ScoreChartFile(path);
    if (score.outcome != ChartLoadOutcome::Scored) state.SkipWithError("the chart does not score");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  std::remove(path.c_str());
}
BENCHMARK(ScoreChart);

// The text parser alone, without the conversion into a Beatmap.
void ParseKsh(benchmark::State& state) {
  const std::string& text = ChartText();
  for (auto _ : state) {
    KShootMap map;
    MemoryReader reader(text);
    if (!map.Load(reader, false)) state.SkipWithError("the chart does not parse");
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseKsh);

void LoadBinaryMap(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = BinaryMap();
  for (auto _ : state) {
    Beatmap beatmap;
    MemoryReader reader(bytes);
    if (!beatmap.Load(reader, false)) state.SkipWithError("the map does not load");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(LoadBinaryMap);

void MaxHitScore(benchmark::State& state) {
  Beatmap beatmap;
  MemoryReader reader(ChartText());
  if (!beatmap.Load(reader, false)) state.SkipWithError("the chart does not load");
  std::uint32_t maxHitScore = 0;
  for (auto _ : state) {
    BeatmapPlayback playback(beatmap);
    playback.Reset(0);
    const ScoreCalculator calculator(playback);
    maxHitScore = calculator.MaxHitScore();
  }
  state.counters["maxHitScore"] = maxHitScore;
}
BENCHMARK(MaxHitScore);

// Opening, reading and counting one replay of a typical chart (2,000 records, 40 KB).
void ReadReplay(benchmark::State& state) {
  constexpr std::uint32_t kRecords = 2000;
  std::vector<std::uint8_t> bytes(4 + kRecords * HitRecordSize);
  std::memcpy(bytes.data(), &kRecords, 4);
  for (std::uint32_t i = 0; i < kRecords; ++i) bytes[4 + i * HitRecordSize] = i % 17 ? 2 : 1;
  const std::string path = TempPath("micro-benchmark-replay.urf");
  if (!WriteFile(path, bytes.data(), bytes.size())) state.SkipWithError("cannot write the replay");
  for (auto _ : state) {
    DiskFile file;
    file.OpenRead(path);
    HitCounts counts;
    if (!CountHitRecords(file, file.GetSize(), counts))
      state.SkipWithError("the replay does not read");
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  std::remove(path.c_str());
}
BENCHMARK(ReadReplay);

// The file that both SHA-1 benchmarks hash: --hash-file, or 64 MiB of chart text.
const std::string& HashFile() {
  static const std::string path = [] {
    if (!hashFilePath.empty()) return hashFilePath;
    const std::string generated = TempPath("micro-benchmark-sha1.bin");
    std::string bytes;
    while (bytes.size() < 64u << 20) bytes += ChartText();
    if (!WriteFile(generated, bytes.data(), bytes.size())) std::abort();
    generatedHashFile = generated;
    return generated;
  }();
  return path;
}

// As the run and the upgrade hash a chart: HashChartFile over an open DiskFile.
void Sha1ChartFile(benchmark::State& state) {
  std::uint64_t size = 0;
  for (auto _ : state) {
    DiskFile file;
    if (!file.OpenRead(HashFile())) state.SkipWithError("cannot open the file to hash");
    size = file.GetSize();
    benchmark::DoNotOptimize(HashChartFile(file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(Sha1ChartFile)->Unit(benchmark::kMillisecond);

// The compression alone, over bytes already in memory.
void Sha1Memory(benchmark::State& state) {
  const std::string& text = ChartText();
  for (auto _ : state) benchmark::DoNotOptimize(HashBytes(text.data(), text.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Sha1Memory);

// The portable compression alone, as on a processor without SHA instructions.
void Sha1PortableMemory(benchmark::State& state) {
  const std::string& text = ChartText();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (auto _ : state) {
    std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    sha1::PortableCompress()(h, bytes, text.size() / 64);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (text.size() / 64 * 64)));
}
BENCHMARK(Sha1PortableMemory);

// The run's walk of the replays folder, before any work starts (while it lasts no worker has
// anything to do), on 1 and on 16 threads: per replay, the time in microseconds.
void ScanReplayFolder(benchmark::State& state) {
  if (scanFolderPath.empty()) {
    state.SkipWithError("no --scan-folder given");
    return;
  }
  std::size_t files = 0;
  for (auto _ : state) {
    const std::vector<FileEntry> entries =
        ScanFilesRecursive(scanFolderPath, ".urf", nullptr, static_cast<int>(state.range(0)));
    files = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(ScanReplayFolder)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--hash-file=", 12) == 0) {
      hashFilePath = argv[i] + 12;
    } else if (std::strncmp(argv[i], "--scan-folder=", 14) == 0) {
      scanFolderPath = argv[i] + 14;
    } else {
      arguments.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(arguments.size());
  // As in a run: the loaders' Info lines are below the level and dropped.
  Logger::Instance().SetLogLevel(LogSeverity::Warning);
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!generatedHashFile.empty()) std::remove(generatedHashFile.c_str());
  return 0;
}
