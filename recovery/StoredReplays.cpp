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
  std::string normal = PathUtil::Normalize(path, separator);
  if (separator == '\\') {
    for (char& c : normal)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Walks the components from the last: the key starts after the nearest folder named
  // "replays", or at the second last component when there is none. Case folding has already
  // made "Replays" equal to "replays" where names ignore case.
  std::size_t keyStart = 0;
  std::size_t end = normal.size();
  for (int index = 0;; ++index) {
    while (end > 0 && normal[end - 1] == separator) --end;
    if (end == 0) break;
    const std::size_t found = normal.rfind(separator, end - 1);
    const std::size_t begin = found == std::string::npos ? 0 : found + 1;
    if (index >= 1 && normal.compare(begin, end - begin, "replays") == 0) {
      keyStart = end;
      break;
    }
    if (index == 1) keyStart = begin;
    end = begin;
  }
  // The components from there, joined with '/'.
  std::string key;
  key.reserve(normal.size() - keyStart);
  for (std::size_t at = keyStart; at < normal.size(); ++at) {
    if (normal[at] != separator) {
      key += normal[at];
    } else if (!key.empty() && key.back() != '/') {
      key += '/';
    }
  }
  if (!key.empty() && key.back() == '/') key.pop_back();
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

bool StoredReplays::ReadRow(std::int64_t rowid, StoredScoreRow& row, bool& failed,
                            SqlFailure* readFailure) {
  bool readFailed = false;
  if (database.FindStoredScore(rowid, row, &readFailed)) return true;
  if (readFailed) {
    failed = true;
    if (readFailure) *readFailure = database.LastFailure();
  }
  return false;
}

bool StoredReplays::HoldsReplay(const std::string& path, SqlFailure* readFailure) {
  const std::string keyPath = ReplayKeyPath(path);
  const std::uint64_t key = KeyOf(keyPath);
  StoredScoreRow row;
  bool failed = false;
  for (auto it = std::lower_bound(byReplay.begin(), byReplay.end(), Entry{key, INT64_MIN});
       it != byReplay.end() && it->key == key && !failed; ++it) {
    if (ReadRow(it->rowid, row, failed, readFailure) && ReplayKeyPath(row.replay) == keyPath)
      return true;
  }
  return false;
}

bool StoredReplays::HoldsPlay(const ScoreRecord& score, SqlFailure* readFailure) {
  const std::uint64_t key = PlayKey(score);
  StoredScoreRow row;
  bool failed = false;
  auto confirmed = [&](std::int64_t rowid) {
    return ReadRow(rowid, row, failed, readFailure) && SamePlay(row, score);
  };
  for (auto it = std::lower_bound(byPlay.begin(), byPlay.end(), Entry{key, INT64_MIN});
       it != byPlay.end() && it->key == key && !failed; ++it) {
    if (confirmed(it->rowid)) return true;
  }
  const auto [begin, end] = addedByPlay.equal_range(key);
  for (auto it = begin; it != end && !failed; ++it) {
    if (confirmed(it->second)) return true;
  }
  return !failed && unstoredByPlay.count(key) != 0;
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
