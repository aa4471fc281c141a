#include "recovery/StoredReplays.h"

#include <algorithm>
#include <new>

#include "database/ChartDatabase.h"
#include "shared/TextKey.h"

namespace {

std::uint64_t KeyOf(const std::string& keyPath) { return TextKey::Of(keyPath); }

std::uint64_t ReplayKey(const std::string& path) { return KeyOf(ReplayKeyPath(path)); }

std::uint64_t PlayKey(const std::string& chartHash, std::int64_t timestamp, std::int32_t score,
                      std::int32_t crit, std::int32_t near, std::int32_t miss) {
  TextKey hash;
  hash.Add(chartHash);
  for (std::int64_t value :
       {timestamp, std::int64_t{score}, std::int64_t{crit}, std::int64_t{near}, std::int64_t{miss}})
    hash.Add(static_cast<std::uint64_t>(value));
  return hash.Finish();
}

std::uint64_t PlayKey(const ScoreRecord& score) {
  return PlayKey(score.chart_hash, score.timestamp, score.score, score.crit, score.near,
                 score.miss);
}

bool SamePlay(const StoredScoreRow& row, const ScoreRecord& score) {
  return row.chartHash == score.chart_hash && row.timestamp == score.timestamp &&
         row.score == score.score && row.crit == score.crit && row.near == score.near &&
         row.miss == score.miss;
}

}  // namespace

std::string ReplayKeyPath(const std::string& path, char separator) {
  const std::string normal = PathUtil::Normalize(path, separator);
  const bool foldCase = separator == '\\';
  std::vector<std::string> components;
  for (std::size_t start = 0; start <= normal.size();) {
    std::size_t end = normal.find(separator, start);
    if (end == std::string::npos) end = normal.size();
    if (end > start) components.push_back(normal.substr(start, end - start));
    start = end + 1;
  }
  if (foldCase) {
    for (std::string& component : components)
      for (char& c : component)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::size_t first = components.size() >= 2 ? components.size() - 2 : 0;
  for (std::size_t i = components.size() >= 1 ? components.size() - 1 : 0; i-- > 0;) {
    // Case folding has already made "Replays" equal to "replays" where names ignore case.
    if (components[i] == "replays") {
      first = i + 1;
      break;
    }
  }
  std::string key;
  for (std::size_t i = first; i < components.size(); ++i) {
    if (!key.empty()) key += '/';
    key += components[i];
  }
  return key;
}

bool StoredReplays::Load() {
  byReplay.clear();
  byPlay.clear();
  // Room for every row at once: growing by doubling would hold the old and the new array at
  // the same time, half as much again at the peak.
  std::int64_t rows = 0;
  if (!database.CountStoredScores(rows)) return false;
  byReplay.reserve(static_cast<std::size_t>(rows));
  byPlay.reserve(static_cast<std::size_t>(rows));
  const bool read = database.VisitStoredScores([this](const StoredScoreRow& row) {
    if (!row.replay.empty()) byReplay.push_back({ReplayKey(row.replay), row.rowid});
    byPlay.push_back(
        {PlayKey(row.chartHash, row.timestamp, row.score, row.crit, row.near, row.miss),
         row.rowid});
  });
  if (!read) return false;
  std::sort(byReplay.begin(), byReplay.end());
  std::sort(byPlay.begin(), byPlay.end());
  return true;
}

bool StoredReplays::HoldsReplay(const std::string& path) {
  const std::string keyPath = ReplayKeyPath(path);
  const std::uint64_t key = KeyOf(keyPath);
  StoredScoreRow row;
  for (auto it = std::lower_bound(byReplay.begin(), byReplay.end(), Entry{key, INT64_MIN});
       it != byReplay.end() && it->key == key; ++it) {
    if (database.FindStoredScore(it->rowid, row) && ReplayKeyPath(row.replay) == keyPath)
      return true;
  }
  return false;
}

bool StoredReplays::HoldsPlay(const ScoreRecord& score) {
  const std::uint64_t key = PlayKey(score);
  StoredScoreRow row;
  auto confirmed = [&](std::int64_t rowid) {
    return database.FindStoredScore(rowid, row) && SamePlay(row, score);
  };
  for (auto it = std::lower_bound(byPlay.begin(), byPlay.end(), Entry{key, INT64_MIN});
       it != byPlay.end() && it->key == key; ++it) {
    if (confirmed(it->rowid)) return true;
  }
  const auto [begin, end] = addedByPlay.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    if (confirmed(it->second)) return true;
  }
  return unstoredByPlay.count(key) != 0;
}

void StoredReplays::Add(std::int64_t rowid, const ScoreRecord& score) {
  // The row is stored already: running out of memory here must not make it look unstored (only
  // a copy of this play met later in the same run would then be stored as well).
  try {
    addedByPlay.emplace(PlayKey(score), rowid);
  } catch (const std::bad_alloc&) {
  }
}

void StoredReplays::AddUnstored(const ScoreRecord& score) { unstoredByPlay.insert(PlayKey(score)); }
