// Scoring replays against their chart, the steps that the recovery run and the verify run share,
// with the words both give for every failure: the chart is found by its hash (in maps.db, then
// under --songs) and held while consecutive replays share that hash, so that it is loaded and
// scored once for all of them; each replay's file is then opened and its hit records counted.
// A chart is scored only when the bytes loaded are the chart of the replays' hash: a file that
// changed since the game indexed it, or that is gone, is looked for by hash under --songs, and
// otherwise its replays are refused (ChartChanged, or the chart unreadable). Every failure is
// one Warning naming the file (a changed chart: one for all its consecutive replays), handed to
// the run's ReplayWarning, and sets the result's outcome and reason. Used from one thread; the
// database and the song library must outlive the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "database/ChartRecord.h"
#include "recovery/ReplayRecords.h"
#include "recovery/RunReport.h"

class ChartDatabase;
struct ChartLookup;
class PlannedChart;
class PlannedReplay;
class ReplayPipeline;
class SongLibrary;

// The chart of the previous replay, kept while consecutive replays share its hash, with its
// maximum hit score once the chart has been loaded.
struct HeldChart {
  std::unique_ptr<ChartRecord> record;
  bool fromSongs = false;  // found under --songs: no record, named by the chart file itself
  // Where the version played is looked for when the file of the record is gone or is not the
  // chart of its hash (--songs; null: nowhere).
  SongLibrary* songs = nullptr;
  // Where the chart's load was queued ahead (ReplayPipeline); none: it is loaded when needed.
  std::shared_ptr<PlannedChart> plan;
  bool scored = false;
  std::uint32_t maxHitScore = 0;
};

// How a run gives a per-replay Warning: of the kind of outcome, about the replay, with the text
// to log. The run logs it (a quiet run only the first of each kind) and counts it.
using ReplayWarning =
    std::function<void(ReplayOutcome kind, const std::string& replay, const std::string& text)>;

enum class ChartSearch { Found, NoChart, ReadFailed };

// The chart of chartHash: the record maps.db has, else a chart file under songs (may be null)
// with the hash. Nothing is logged; readFailed with the database's LastFailure() as the cause when
// maps.db could not be read. Run on the thread that owns the database.
ChartLookup LookUpChart(ChartDatabase& database, SongLibrary* songs, const std::string& chartHash);

// Makes held the chart of a replay planned by a ReplayPipeline: the one held already, else the one
// its lookup (done ahead) found; what the lookup logged is logged now. NoChart: warns "No chart
// found for" about result.replay and sets result. ReadFailed: plan's lookup holds the cause, and
// nothing is held.
ChartSearch HoldPlannedChart(PlannedReplay& plan, SongLibrary* songs, HeldChart& held,
                             ReplayResult& result, const ReplayWarning& warn);

// Opens the replay file at replayPath, loads and scores the held chart (found by HoldPlannedChart)
// unless that is done already, and counts the replay's hit records. False when the replay file
// cannot be opened or is damaged, or the chart cannot be opened, is not the chart of its hash
// (nor found under --songs), or cannot be parsed or scored; a chart or replay that could not be
// opened, and a chart that cannot be used, is no longer held. quiet: what the lower layers log
// meanwhile (the reason of each failure, every line of a damaged chart) stays below Error, since
// the warning says it.
// With plan (and its pipeline), the replay was read and the chart loaded ahead by workers, and
// what they logged is logged at the moment the same step would have logged it; a piece of work
// they could not complete (out of memory, too much to log) is done here, the workers stopped.
// A file that cannot be opened for want of open files or memory (the machine's limit, not the
// file's fault) gives NotStored, its reason naming the cause: the caller stops there.
bool ScoreReplayWithHeldChart(const std::string& replayPath, HeldChart& held, HitCounts& counts,
                              ReplayResult& result, const ReplayWarning& warn, bool quiet,
                              PlannedReplay* plan = nullptr, ReplayPipeline* pipeline = nullptr);
