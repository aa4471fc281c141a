#include "recovery/PreloadedCharts.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/SqlDatabase.h"
#include "shared/PathUtil.h"

namespace {

// Loads queued and not yet done, per worker: enough that no worker runs dry while the oldest is
// waited for, few enough that what is left once queueing stops is done in a moment.
constexpr std::size_t kLoadsAheadPerWorker = 8;

}  // namespace

namespace {

// A chart record of the first hashes, and whether a stored score names its hash.
struct Candidate {
  std::string path;
  std::string hash;
  bool played = false;
};

struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Rows of Scores read between two questions whether the records are still wanted.
constexpr int kRowsBetweenChecks = 1024;

// The records of the first most hashes (the first record of each) whose hash some stored score
// names, in the order of their hashes; fewer when wanted() stops saying so or a read fails.
std::vector<Candidate> PlayedCharts(const std::string& databasePath, std::size_t most,
                                    const std::function<bool()>& wanted) {
  std::vector<Candidate> charts;
  SqlDatabase connection;
  // A small page cache: each page is read once.
  if (!connection.OpenReadOnly(databasePath) || !connection.TryExec("PRAGMA cache_size = 16"))
    return charts;
  // Two plain scans rather than one query with the hashes of Scores as a subquery: SQLite
  // would first build an index of every row's hash, which takes about as long as the sort that
  // the loads are meant to overlap.
  {
    SqlStatement records =
        connection.TryQuery("SELECT path, hash FROM Charts ORDER BY hash, rowid LIMIT ?1");
    if (!records.IsValid()) return charts;
    // Twice as many records as hashes: a second record of a hash is passed over below.
    records.BindInt64(1, static_cast<std::int64_t>(2 * most));
    while (charts.size() < most && records.StepRow()) {
      const std::string_view hash = records.TextColumnView(1);
      // A second record of one hash: the lookup finds the first, as here.
      if (!charts.empty() && charts.back().hash == hash) continue;
      charts.push_back({std::string(records.TextColumnView(0)), std::string(hash)});
    }
    if (records.StepFailed()) return {};
  }
  std::unordered_map<std::string, std::size_t, ViewHash, std::equal_to<>> byHash;
  for (std::size_t i = 0; i < charts.size(); ++i) byHash.emplace(charts[i].hash, i);
  SqlStatement scores = connection.TryQuery("SELECT chart_hash FROM Scores");
  if (!scores.IsValid()) return {};
  std::string last;  // consecutive rows mostly name one chart: it is looked up once
  for (int row = 1; scores.StepRow(); ++row) {
    if (row % kRowsBetweenChecks == 0 && !wanted()) return {};
    const std::string_view hash = scores.TextColumnView(0);
    if (hash == last) continue;
    last.assign(hash);
    const auto found = byHash.find(hash);
    if (found != byHash.end()) charts[found->second].played = true;
  }
  if (scores.StepFailed()) return {};
  charts.erase(std::remove_if(charts.begin(), charts.end(),
                              [](const Candidate& chart) { return !chart.played; }),
               charts.end());
  return charts;
}

}  // namespace

void PreloadedCharts::Queue(const std::string& databasePath, WorkerPool& workers, std::size_t most,
                            const std::function<bool()>& wanted, bool aheadBounded) {
  if (most == 0) return;
  // The records first, so that no read of maps.db stays open while the charts load.
  const std::vector<Candidate> charts = PlayedCharts(databasePath, most, wanted);
  const std::size_t ahead =
      kLoadsAheadPerWorker * static_cast<std::size_t>(std::max(1, workers.ThreadCount()));
  std::deque<std::shared_ptr<WorkerPool::Job>> pending;
  // All at once, they are handed over a few at a time, as a burst.
  std::optional<WorkerPool::Burst> burst;
  if (!aheadBounded) burst.emplace(workers);
  for (const Candidate& chart : charts) {
    if (!wanted()) break;
    if (aheadBounded && pending.size() >= ahead) {
      workers.Wait(pending.front());
      pending.pop_front();
    }
    // As the pipeline makes the path of a chart it loads.
    std::string path = PathUtil::MakeAbsolute(chart.path);
    Load& load = loads[chart.hash];
    load.path = path;
    load.queued = QueueChartLoad(workers, std::move(path), chart.hash);
    if (aheadBounded) pending.push_back(load.queued.job);
  }
}

QueuedChartLoad PreloadedCharts::Take(const std::string& path, const std::string& hash) {
  const auto found = loads.find(hash);
  if (found == loads.end()) return {};
  QueuedChartLoad queued;
  if (found->second.path == path) queued = std::move(found->second.queued);
  loads.erase(found);
  return queued;
}
