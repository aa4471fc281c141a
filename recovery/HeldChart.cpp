#include "recovery/HeldChart.h"

#include "database/ChartDatabase.h"
#include "recovery/ChartScorer.h"
#include "recovery/ReplayPipeline.h"
#include "recovery/SongLibrary.h"
#include "shared/DiskFile.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

void Fail(ReplayResult& result, ReplayOutcome outcome, std::string reason) {
  result.outcome = outcome;
  result.reason = std::move(reason);
}

// The machine had too few open files or too little memory left to open path: the file is not
// at fault, and nothing after it could be opened either.
void FailShortOfResources(ReplayResult& result, const std::string& path, std::uint32_t error) {
  Fail(result, ReplayOutcome::NotStored,
       "the machine ran short of open files or memory to open " + path + " (" +
           SystemErrorText(error) + ")");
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

// The Warning for a chart file that is not the chart its replays name, in the player's words.
std::string ChangedChartWarning(const HeldChart& held, const std::string& named) {
  const std::string& hash = held.record->hash;
  if (held.fromSongs) {
    return FormatString(
        "Chart file %s changed while this run read it: it no longer is the chart %s, so its "
        "replays are not scored. Run the tool again once the file stays as it is.",
        named, hash);
  }
  std::string text = FormatString(
      "Chart file %s changed since the game indexed it: it no longer is the chart %s that its "
      "replays were played on, so they are not scored. Start the game once so that it indexes "
      "it again, or give --songs with the folder that holds the version you played",
      named, hash);
  if (held.songs) text += FormatString(" (%s does not hold it)", held.songs->Folder());
  return text + ".";
}

// Loads and scores the held chart unless that is done already. False when it cannot be used:
// then it is no longer held.
bool ScoreHeldChart(HeldChart& held, ReplayResult& result, const ReplayWarning& warn, bool quiet,
                    ReplayPipeline* pipeline) {
  if (held.scored) return true;
  // maps.db may hold a path relative to the game folder: never resolve it against the working
  // directory.
  std::string named = held.record->path;
  const std::string& hash = held.record->hash;
  ChartScore chart;
  {
    QuietDetails details(quiet);
    const ChartWork* work = held.plan ? &held.plan->Work() : nullptr;
    // What the workers' load logged, said once it is known that no copy under --songs takes
    // the file's place: a moved songs folder would otherwise warn of every chart it recovers.
    const CapturedLog* loadLog = nullptr;
    if (work && !work->NeedsRedo()) {
      loadLog = &work->log;
      chart = work->score;
    } else {
      // Redone here; the workers step aside only when the machine ran short (a capture that
      // overflowed needs none of their memory or open files).
      if (work && work->MachineShort() && pipeline) pipeline->StopWorkers();
      chart = ScoreChartFile(PathUtil::MakeAbsolute(named), &hash);
    }
    // The file maps.db names is gone or is another version of the chart: the version played
    // may be under --songs (a moved songs folder, an older copy kept).
    const bool notTheChart =
        chart.outcome == ChartLoadOutcome::Changed || chart.outcome == ChartLoadOutcome::OpenFailed;
    const std::string found =
        notTheChart && !held.fromSongs && held.songs ? held.songs->FindChart(hash) : std::string();
    if (found.empty()) {
      if (loadLog) loadLog->Replay();
    } else {
      Logf("Chart file %s %s; the replays of %s are scored with %s, found under %s",
           LogSeverity::Info, named,
           chart.outcome == ChartLoadOutcome::Changed ? "is not the chart the game indexed"
                                                      : "could not be opened",
           hash, found, held.songs->Folder());
      named = found;
      chart = ScoreChartFile(found, &hash);
    }
  }
  switch (chart.outcome) {
    case ChartLoadOutcome::OpenFailed:
      if (Platform::IsResourceShortageError(chart.openError)) {
        FailShortOfResources(result, named, chart.openError);
        break;
      }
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
    case ChartLoadOutcome::Changed: {
      // Named as read: a path relative to the game folder would leave the player guessing.
      const std::string read = PathUtil::Normalize(PathUtil::MakeAbsolute(named));
      // One Warning for the chart, not one for each of its replays.
      if (!held.plan || !held.plan->changeWarned) {
        warn(ReplayOutcome::ChartChanged, result.replay, ChangedChartWarning(held, read));
        if (held.plan) held.plan->changeWarned = true;
      }
      Fail(result, ReplayOutcome::ChartChanged,
           FormatString("the chart file %s is not the chart of this hash (its SHA-1 is %s)", read,
                        chart.hash));
      break;
    }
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
    held.songs = songs;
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
    if (hits->MachineShort() && pipeline) pipeline->StopWorkers();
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
    const std::uint32_t error = hits ? hits->openError : replayFile.LastError();
    if (Platform::IsResourceShortageError(error)) {
      FailShortOfResources(result, replayPath, error);
      held = HeldChart();
      return false;
    }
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
      counted = CountHitRecords(replayFile, replaySize, counts);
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
