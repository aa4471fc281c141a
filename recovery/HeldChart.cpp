#include "recovery/HeldChart.h"

#include "database/ChartDatabase.h"
#include "recovery/ChartScorer.h"
#include "recovery/ReplayPipeline.h"
#include "recovery/SongLibrary.h"
#include "shared/DiskFile.h"
#include "shared/FileStream.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"

namespace {

void Fail(ReplayResult& result, ReplayOutcome outcome, std::string reason) {
  result.outcome = outcome;
  result.reason = std::move(reason);
}

// In a quiet run, what the lower layers say while a replay or a chart is read (the reason of
// each failure, every line of a damaged chart) is not printed: the run's own warning says it.
class QuietDetails {
 public:
  explicit QuietDetails(bool quiet) : level(Logger::Instance().GetLogLevel()), quiet(quiet) {
    if (quiet) Logger::Instance().SetLogLevel(LogSeverity::Error);
  }
  ~QuietDetails() {
    if (quiet) Logger::Instance().SetLogLevel(level);
  }
  QuietDetails(const QuietDetails&) = delete;
  QuietDetails& operator=(const QuietDetails&) = delete;

 private:
  const LogSeverity level;
  const bool quiet;
};

// Loads and scores the held chart unless that is done already. False when it cannot be used:
// then it is no longer held.
bool ScoreHeldChart(HeldChart& held, ReplayResult& result, const ReplayWarning& warn, bool quiet,
                    ReplayPipeline* pipeline) {
  if (held.scored) return true;
  // maps.db may hold a path relative to the game folder: never resolve it against the working
  // directory.
  const std::string& named = held.record->path;
  ChartScore chart;
  {
    QuietDetails details(quiet);
    const ChartWork* work = held.plan ? &held.plan->Work() : nullptr;
    if (work && !work->NeedsRedo()) {
      work->log.Replay();
      chart = work->score;
    } else {
      // Redone here; the workers step aside only for memory (a capture that overflowed needs none
      // of theirs).
      if (work && work->outOfMemory && pipeline) pipeline->StopWorkers();
      chart = ScoreChartFile(PathUtil::MakeAbsolute(named));
    }
  }
  switch (chart.outcome) {
    case ChartLoadOutcome::OpenFailed:
      warn(ReplayOutcome::ChartUnreadable, result.replay,
           FormatString("Could not open chart: %s", named));
      Fail(result, ReplayOutcome::ChartUnreadable, "could not open the chart file " + named);
      break;
    case ChartLoadOutcome::TooLarge:
      warn(
          ReplayOutcome::ChartUnreadable, result.replay,
          FormatString(
              "Chart file %s is %llu bytes, larger than a chart can be (%llu MiB); it was not read",
              named, static_cast<unsigned long long>(chart.fileSize),
              static_cast<unsigned long long>(LargestChartFileSize >> 20)));
      Fail(result, ReplayOutcome::ChartUnreadable,
           "the chart file " + named + " is larger than 64 MiB");
      break;
    case ChartLoadOutcome::ParseFailed:
      warn(ReplayOutcome::ChartUnparsable, result.replay,
           FormatString("Could not parse chart: %s", named));
      Fail(result, ReplayOutcome::ChartUnparsable, "could not parse the chart file " + named);
      break;
    case ChartLoadOutcome::Unscorable:
      warn(ReplayOutcome::ChartUnscorable, result.replay,
           FormatString("Could not score chart %s: %s", named, chart.reason));
      Fail(result, ReplayOutcome::ChartUnscorable, chart.reason);
      break;
    case ChartLoadOutcome::Scored:
      // A chart found under --songs has no record: it is named by its own metadata. A record is
      // named by its title and artist, even empty ones.
      if (held.fromSongs) {
        held.record->title = chart.title;
        held.record->artist = chart.artist;
      }
      held.scored = true;
      held.maxHitScore = chart.maxHitScore;
      return true;
  }
  held = HeldChart();
  return false;
}

}  // namespace

ChartLookup LookUpChart(ChartDatabase& database, SongLibrary* songs, const std::string& chartHash) {
  ChartLookup lookup;
  lookup.record = database.FindChartByHash(chartHash, &lookup.readFailed);
  if (lookup.readFailed) {
    lookup.cause = database.LastFailure();
    lookup.record.reset();
    return lookup;
  }
  if (!lookup.record && songs) {
    const std::string path = songs->FindChart(chartHash);
    if (!path.empty()) {
      lookup.record = std::make_unique<ChartRecord>();
      lookup.record->path = path;
      lookup.record->hash = chartHash;
      lookup.fromSongs = true;
    }
  }
  return lookup;
}

ChartSearch HoldPlannedChart(PlannedReplay& plan, SongLibrary* songs, HeldChart& held,
                             ReplayResult& result, const ReplayWarning& warn) {
  if (held.record && held.record->hash == plan.chartHash) return ChartSearch::Found;
  held = HeldChart();
  // The lookup ran once for the whole run of replays of this hash: its lines are logged once,
  // even when the chart is held again after a replay that failed.
  CapturedLog lookupLog = std::move(plan.chart->lookupLog);
  plan.chart->lookupLog = CapturedLog();
  lookupLog.Replay();
  const ChartLookup& lookup = plan.chart->lookup;
  if (lookup.readFailed) return ChartSearch::ReadFailed;
  if (lookup.record) {
    held.record = std::make_unique<ChartRecord>(*lookup.record);
    held.fromSongs = lookup.fromSongs;
    held.plan = plan.chart;
    return ChartSearch::Found;
  }
  warn(ReplayOutcome::NoChart, result.replay,
       FormatString("No chart found for: %s", plan.chartHash));
  Fail(result, ReplayOutcome::NoChart,
       songs ? "no chart with this hash, not in maps.db nor under " + songs->Folder()
             : std::string("no chart with this hash in maps.db"));
  return ChartSearch::NoChart;
}

bool ScoreReplayWithHeldChart(const std::string& replayPath, HeldChart& held, HitCounts& counts,
                              ReplayResult& result, const ReplayWarning& warn, bool quiet,
                              PlannedReplay* plan, ReplayPipeline* pipeline) {
  // Read ahead by a worker, unless that could not be completed: then read here, as it goes.
  const ReplayHits* hits = plan ? &plan->Hits() : nullptr;
  if (hits && hits->NeedsRedo()) {
    if (hits->outOfMemory && pipeline) pipeline->StopWorkers();
    hits = nullptr;
  }
  DiskFile replayFile;
  bool opened = false;
  std::uint64_t replaySize = 0;
  {
    QuietDetails details(quiet);
    if (hits) {
      hits->openLog.Replay();
      opened = hits->opened;
      replaySize = hits->fileSize;
    } else {
      opened = replayFile.OpenRead(replayPath);
      if (opened) replaySize = replayFile.GetSize();
    }
  }
  if (!opened) {
    warn(ReplayOutcome::ReplayUnreadable, replayPath,
         FormatString("Could not open replay file: %s", replayPath));
    Fail(result, ReplayOutcome::ReplayUnreadable, "could not open the replay file");
    held = HeldChart();
    return false;
  }
  // Refused unread, and before its chart is loaded for it; the held chart stays for the next.
  if (replaySize > LargestReplayFileSize) {
    warn(
        ReplayOutcome::ReplayUnreadable, replayPath,
        FormatString(
            "Replay file %s is %llu bytes, larger than a replay can be (%llu MiB); it was not read",
            replayPath, static_cast<unsigned long long>(replaySize),
            static_cast<unsigned long long>(LargestReplayFileSize >> 20)));
    Fail(result, ReplayOutcome::ReplayUnreadable, "the replay file is larger than 64 MiB");
    return false;
  }
  if (!ScoreHeldChart(held, result, warn, quiet, pipeline)) return false;
  bool counted = false;
  {
    QuietDetails details(quiet);
    if (hits) {
      hits->countLog.Replay();
      counted = hits->counted;
      if (counted) counts = hits->counts;
    } else {
      FileReader reader(replayFile);
      counted = CountHitRecords(reader, counts);
    }
  }
  if (!counted) {
    warn(ReplayOutcome::ReplayDamaged, replayPath,
         FormatString("Damaged replay file (its hit count is larger than the records it holds): %s",
                      replayPath));
    Fail(result, ReplayOutcome::ReplayDamaged,
         "the hit count is larger than the records in the file");
    return false;
  }
  return true;
}
