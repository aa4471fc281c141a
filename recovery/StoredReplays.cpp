#include "recovery/StoredReplays.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "database/ChartDatabase.h"
#include "shared/ByteDigest.h"
#include "shared/SortedRuns.h"
#include "shared/TextKey.h"
#include "shared/platform/Platform.h"

namespace {

// Rows (rowids) each thread that loads the stored rows reads at least: fewer are read faster on
// one thread than a thread and a connection take to start.
constexpr std::int64_t kRowsPerLoadingThread = 8'192;

// The components of a replay path's key (ReplayKeyPath), found in the path itself without a copy:
// views of the path, the last component first. Walking from the end, each ".." takes away the
// nearest component before it that survives, as normalising does from the front.
class KeyParts {
 public:
  // False when the key has more components than fit here (the caller then builds the key text).
  bool Find(std::string_view path, char separator) {
    fold = separator == '\\';
    count = 0;
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    const bool absolute = !path.empty() && isSeparator(path[0]);
    std::size_t survivors = 0;  // components after normalising, counted from the last
    std::size_t climbs = 0;     // ".." met that no earlier component has taken away yet
    std::size_t end = path.size();
    for (bool more = !path.empty(); more;) {
      std::size_t begin = end;
      while (begin > 0 && !isSeparator(path[begin - 1])) --begin;
      const std::string_view part = path.substr(begin, end - begin);
      more = begin > 0;
      end = more ? begin - 1 : 0;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        ++climbs;
        continue;
      }
      if (climbs > 0) {
        --climbs;
        continue;
      }
      // The key starts after the nearest folder named "replays".
      if (survivors >= 1 && NamesReplays(part)) {
        count = survivors;
        return survivors <= kMost;
      }
      if (survivors < kMost) parts[survivors] = part;
      ++survivors;
    }
    // No such folder: the last two components. A relative path keeps the ".." that climb above
    // its start (they come first); a path that normalises to nothing is "." (or "" at a root).
    if (!absolute)
      for (; climbs > 0 && survivors < 2; --climbs) parts[survivors++] = "..";
    count = std::min<std::size_t>(survivors, 2);
    if (survivors == 0 && !absolute && !path.empty()) {
      parts[0] = ".";
      count = 1;
    }
    return true;
  }
  // Call after Find(...) is true: the part with its bytes as the key holds them.
  std::size_t Count() const { return count; }
  std::string_view Part(std::size_t index) const { return parts[count - 1 - index]; }
  char KeyByte(char c) const {
    return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }

 private:
  static constexpr std::size_t kMost = 16;
  bool NamesReplays(std::string_view part) const {
    constexpr std::string_view kReplays = "replays";
    if (part.size() != kReplays.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i)
      if (KeyByte(part[i]) != kReplays[i]) return false;
    return true;
  }
  std::string_view parts[kMost];
  std::size_t count = 0;
  bool fold = false;
};

// TextKey::Of of the key text that parts make.
std::uint64_t ReplayKeyOfParts(const KeyParts& key) {
  TextKey hash;
  std::uint64_t length = 0;
  for (std::size_t index = 0; index < key.Count(); ++index) {
    if (index > 0) {
      const char slash = '/';
      hash.Add(&slash, 1);
      ++length;
    }
    for (const char c : key.Part(index)) {
      const char byte = key.KeyByte(c);
      hash.Add(&byte, 1);
    }
    length += key.Part(index).size();
  }
  hash.Add(length);
  return hash.Finish();
}

bool SameParts(const KeyParts& first, const KeyParts& second) {
  if (first.Count() != second.Count()) return false;
  for (std::size_t index = 0; index < first.Count(); ++index) {
    const std::string_view a = first.Part(index);
    const std::string_view b = second.Part(index);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (first.KeyByte(a[i]) != second.KeyByte(b[i])) return false;
  }
  return true;
}

// The key path of one path, its parts found once for its key and for every comparison; the text
// of the key path built instead only where the parts do not fit (never for a replay's own path).
class PathKey {
 public:
  PathKey(std::string_view path, char separator)
      : path(path), separator(separator), inPlace(parts.Find(path, separator)) {}
  std::uint64_t Key() const { return inPlace ? ReplayKeyOfParts(parts) : TextKey::Of(Text(path)); }
  // ReplayKeyPath(other) == ReplayKeyPath(path).
  bool SameAs(std::string_view other) const {
    KeyParts otherParts;
    if (inPlace && otherParts.Find(other, separator)) return SameParts(parts, otherParts);
    return Text(other) == Text(path);
  }

 private:
  std::string Text(std::string_view of) const { return ReplayKeyPath(std::string(of), separator); }
  const std::string_view path;
  const char separator;
  KeyParts parts;
  const bool inPlace;
};

// The play's counts: what two recordings of one play share, whenever and under whatever name
// each was saved. Taken a word at a time (ByteDigest): every loaded row and every replay of the
// run takes one, and a key is only ever compared with keys made here.
std::uint64_t PlayKey(std::string_view chartHash, std::int32_t score, std::int32_t crit,
                      std::int32_t near, std::int32_t miss) {
  const std::uint32_t counts[4] = {
      static_cast<std::uint32_t>(score), static_cast<std::uint32_t>(crit),
      static_cast<std::uint32_t>(near), static_cast<std::uint32_t>(miss)};
  std::uint64_t z = ByteDigest(chartHash.data(), chartHash.size()) +
                    ByteDigest(counts, sizeof counts) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t PlayKey(const ScoreRecord& score) {
  return PlayKey(score.chart_hash, score.score, score.crit, score.near, score.miss);
}

bool SameCounts(const StoredScoreRow& row, const ScoreRecord& score) {
  return row.chartHash == score.chart_hash && row.score == score.score && row.crit == score.crit &&
         row.near == score.near && row.miss == score.miss;
}

// An open file for reading, closed when it goes; nothing is logged (a stored row's file that is
// gone is no fault of the run).
class ReadHandle {
 public:
  explicit ReadHandle(const std::string& path) {
    std::uint32_t error = 0;
    handle = Platform::OpenFileForReading(path, &error);
  }
  ~ReadHandle() {
    if (IsOpen()) Platform::CloseFile(handle);
  }
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  bool IsOpen() const { return handle != Platform::InvalidFileHandle; }
  Platform::FileHandle Get() const { return handle; }

 private:
  Platform::FileHandle handle = Platform::InvalidFileHandle;
};

enum class Comparison { Same, Different, Unreadable };

// Compares the bytes of two files, their sizes first. Unreadable when either cannot be opened or
// read to its end.
Comparison CompareFiles(const std::string& first, const std::string& second) {
  ReadHandle a(first);
  if (!a.IsOpen()) return Comparison::Unreadable;
  ReadHandle b(second);
  if (!b.IsOpen()) return Comparison::Unreadable;
  const std::uint64_t size = Platform::FileSize(a.Get());
  if (size != Platform::FileSize(b.Get())) return Comparison::Different;
  constexpr std::uint32_t kChunk = 16 * 1024;
  char left[kChunk];
  char right[kChunk];
  for (std::uint64_t done = 0; done < size;) {
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, size - done));
    if (Platform::FileRead(a.Get(), left, length) != length ||
        Platform::FileRead(b.Get(), right, length) != length)
      return Comparison::Unreadable;
    if (std::memcmp(left, right, length) != 0) return Comparison::Different;
    done += length;
  }
  return Comparison::Same;
}

}  // namespace

std::uint64_t ReplayKeyOf(std::string_view path, char separator) {
  return PathKey(path, separator).Key();
}

bool SameReplayKeyPath(std::string_view first, std::string_view second, char separator) {
  return PathKey(first, separator).SameAs(second);
}

std::string ReplayKeyPath(const std::string& path, char separator) {
  // Both separators split a stored path on every platform: the game may have written it on the
  // other one (a maps.db brought from Windows, the game under a compatibility layer).
  std::string slashed = path;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::string normal = PathUtil::Normalize(slashed, '/');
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
    while (end > 0 && normal[end - 1] == '/') --end;
    if (end == 0) break;
    const std::size_t found = normal.rfind('/', end - 1);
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
    if (normal[at] != '/') {
      key += normal[at];
    } else if (!key.empty() && key.back() != '/') {
      key += '/';
    }
  }
  if (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

void StoredReplays::BuildIndex(const std::vector<Entry>& entries, KeyIndex& index) {
  index.starts.clear();
  index.bits = 0;
  if (entries.size() >= UINT32_MAX) return;
  while (index.bits < 24 && (std::size_t{4} << index.bits) <= entries.size()) ++index.bits;
  index.starts.assign((std::size_t{1} << index.bits) + 1, 0);
  for (const Entry& entry : entries) ++index.starts[index.Bucket(entry.key) + 1];
  for (std::size_t bucket = 1; bucket < index.starts.size(); ++bucket)
    index.starts[bucket] += index.starts[bucket - 1];
}

std::vector<StoredReplays::Entry>::const_iterator StoredReplays::FirstOf(
    const std::vector<Entry>& entries, const KeyIndex& index, std::uint64_t key) {
  auto begin = entries.begin();
  auto end = entries.end();
  if (!index.starts.empty()) {
    const std::size_t bucket = index.Bucket(key);
    end = begin + index.starts[bucket + 1];
    begin += index.starts[bucket];
  }
  return std::lower_bound(begin, end, Entry{key, INT64_MIN});
}

bool StoredReplays::Load(int threads) {
  const bool loaded = LoadEntries(threads);
  BuildIndex(byReplay, replayIndex);
  BuildIndex(byPlay, playIndex);
  return loaded;
}

bool StoredReplays::LoadEntries(int threads) {
  byReplay.clear();
  byPlay.clear();
  loadingThreads = 1;
  if (threads > 1 && LoadOnThreads(threads)) return true;
  loadingThreads = 1;
  byReplay.clear();
  byPlay.clear();
  // Room for every row at once: growing by doubling would hold the old and the new array at
  // the same time, half as much again at the peak.
  std::int64_t rows = 0;
  if (!database.CountStoredScores(rows)) return false;
  byReplay.reserve(static_cast<std::size_t>(rows));
  byPlay.reserve(static_cast<std::size_t>(rows));
  const bool read = database.VisitStoredScoreKeys([this](const StoredScoreKeys& row) {
    if (!row.replay.empty()) byReplay.push_back({ReplayKeyOf(row.replay), row.rowid});
    byPlay.push_back({PlayKey(row.chartHash, row.score, row.crit, row.near, row.miss), row.rowid});
  });
  if (!read) return false;
  std::sort(byReplay.begin(), byReplay.end());
  std::sort(byPlay.begin(), byPlay.end());
  return true;
}

bool StoredReplays::LoadOnThreads(int threads) {
  // Each part's rows go to a slice of the arrays of their own, sorted on the part's thread; the
  // sorted slices are merged at the end (on threads too, through a buffer of half an array). Every
  // row has its place in byPlay; a row without a replay leaves its place in byReplay empty until
  // the slices are closed up.
  struct alignas(64) Slice {  // one cache line each: the parts' threads fill them at once
    std::size_t start = 0;
    std::size_t replays = 0;
    std::size_t plays = 0;
  };
  std::vector<Slice> slices;
  ScoreKeysOnThreadsSteps steps;
  steps.counted = [&](const std::vector<std::int64_t>& rowsOfPart) {
    slices.resize(rowsOfPart.size());
    std::size_t total = 0;
    for (std::size_t part = 0; part < rowsOfPart.size(); ++part) {
      slices[part].start = total;
      total += static_cast<std::size_t>(rowsOfPart[part]);
    }
    byReplay.resize(total);
    byPlay.resize(total);
    loadingThreads = static_cast<int>(rowsOfPart.size());
  };
  steps.visit = [&](int part, const StoredScoreKeys& row) {
    Slice& slice = slices[static_cast<std::size_t>(part)];
    if (!row.replay.empty())
      byReplay[slice.start + slice.replays++] = {ReplayKeyOf(row.replay), row.rowid};
    byPlay[slice.start + slice.plays++] = {
        PlayKey(row.chartHash, row.score, row.crit, row.near, row.miss), row.rowid};
  };
  steps.partRead = [&](int part) {
    const Slice& slice = slices[static_cast<std::size_t>(part)];
    std::sort(byReplay.begin() + slice.start, byReplay.begin() + slice.start + slice.replays);
    std::sort(byPlay.begin() + slice.start, byPlay.begin() + slice.start + slice.plays);
  };
  if (!database.VisitStoredScoreKeysOnThreads(threads, kRowsPerLoadingThread, steps)) return false;
  // Closes the gaps that rows without a replay left in byReplay.
  std::size_t replays = 0;
  for (const Slice& slice : slices) {
    std::move(byReplay.begin() + slice.start, byReplay.begin() + slice.start + slice.replays,
              byReplay.begin() + replays);
    replays += slice.replays;
  }
  byReplay.resize(replays);
  std::vector<std::size_t> replayEnds;
  std::vector<std::size_t> playEnds;
  replays = 0;
  for (const Slice& slice : slices) {
    replays += slice.replays;
    replayEnds.push_back(replays);
    playEnds.push_back(slice.start + slice.plays);
  }
  std::vector<Entry> buffer;
  MergeSortedRuns(byReplay, std::move(replayEnds), buffer);
  MergeSortedRuns(byPlay, std::move(playEnds), buffer);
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

bool StoredReplays::SameRecording(const std::string& storedFile, std::int64_t storedTimestamp,
                                  const ScoreRecord& score) const {
  if (!storedFile.empty()) {
    // The file the row names, else the file of that name in this replays folder (the row may
    // name it through another game folder, or in the other platform's spelling).
    const std::string named =
        PathUtil::IsAbsolute(storedFile) ? storedFile : PathUtil::MakeAbsolute(storedFile);
    Comparison comparison = CompareFiles(named, score.replay);
    if (comparison == Comparison::Unreadable) {
      const std::string here = PathUtil::Normalize(replaysFolder + "/" + ReplayKeyPath(storedFile));
      if (here != named) comparison = CompareFiles(here, score.replay);
    }
    if (comparison != Comparison::Unreadable) return comparison == Comparison::Same;
  }
  return storedTimestamp == score.timestamp;
}

bool StoredReplays::HoldsReplay(const std::string& path, SqlFailure* readFailure) {
  const PathKey pathKey(path, PathUtil::Separator);
  const std::uint64_t key = pathKey.Key();
  for (auto it = FirstOf(byReplay, replayIndex, key); it != byReplay.end() && it->key == key;
       ++it) {
    HoldReads();
    bool failed = false;
    if (database.FindStoredReplayPath(it->rowid, rowReplay, &failed) && pathKey.SameAs(rowReplay))
      return true;
    if (failed) {
      if (readFailure) *readFailure = database.LastFailure();
      EndReads();
      return false;
    }
  }
  return false;
}

void StoredReplays::HoldReads() {
  database.HoldReadsBriefly();
  readsHeld = true;
}

void StoredReplays::EndReads() {
  if (readsHeld) database.EndReads();
  readsHeld = false;
}

bool StoredReplays::HoldsPlay(const ScoreRecord& score, SqlFailure* readFailure,
                              std::uint64_t replayDigest) {
  const std::uint64_t key = PlayKey(score);
  StoredScoreRow row;
  bool failed = false;
  // Every row of these counts is read, but a replay file only when its size is this one's (and,
  // for a row of this run, when the digests of both files' bytes agree or one is not known).
  auto confirmed = [&](std::int64_t rowid, bool otherBytes) {
    return ReadRow(rowid, row, failed, readFailure) && SameCounts(row, score) && !otherBytes &&
           SameRecording(row.replay, row.timestamp, score);
  };
  for (auto it = FirstOf(byPlay, playIndex, key); it != byPlay.end() && it->key == key && !failed;
       ++it) {
    if (confirmed(it->rowid, false)) return true;
  }
  const bool added = addedByPlay.AnyOf(key, [&](const AddedRows::Row& added) {
    if (failed) return false;
    const bool otherBytes = replayDigest != 0 && added.digest != 0 && added.digest != replayDigest;
    return confirmed(added.rowid, otherBytes);
  });
  if (added) return true;
  if (failed) return false;
  const auto [unstoredBegin, unstoredEnd] = unstoredByPlay.equal_range(key);
  for (auto it = unstoredBegin; it != unstoredEnd; ++it) {
    if (SameRecording(*it->second.replayFile, it->second.timestamp, score)) return true;
  }
  return false;
}

void StoredReplays::Add(std::int64_t rowid, const ScoreRecord& score, std::uint64_t replayDigest) {
  // The row is stored already: running out of memory here must not make it look unstored (only
  // a copy of this play met later in the same run would then be stored as well).
  try {
    addedByPlay.Add({PlayKey(score), rowid, replayDigest});
  } catch (const std::bad_alloc&) {
  }
}

void StoredReplays::AddedRows::Place(std::vector<Slot>& into, std::uint32_t index) const {
  const std::uint64_t key = rows[index].key;
  std::size_t at = static_cast<std::size_t>(key >> 32) & (into.size() - 1);
  while (into[at].index != kEmpty) at = (at + 1) & (into.size() - 1);
  into[at] = {index, Tag(key)};
}

void StoredReplays::AddedRows::Add(const Row& row) {
  if (rows.size() >= kEmpty - 1) throw std::bad_alloc();
  if (rows.size() == rows.capacity()) {
    // Grown here, not by push_back, so that a failure leaves the rows and slots as they were.
    std::vector<Row> grown;
    grown.reserve(std::max<std::size_t>(64, rows.size() * 2));
    grown.assign(rows.begin(), rows.end());
    rows.swap(grown);
  }
  if ((rows.size() + 1) * 2 > slots.size()) {
    std::vector<Slot> grown(std::max<std::size_t>(128, slots.size() * 2), Slot{kEmpty, 0});
    for (std::uint32_t index = 0; index < rows.size(); ++index) Place(grown, index);
    slots.swap(grown);
  }
  rows.push_back(row);
  Place(slots, static_cast<std::uint32_t>(rows.size() - 1));
}

void StoredReplays::AddUnstored(const ScoreRecord& score, const std::string& replayFile) {
  unstoredByPlay.emplace(PlayKey(score), Unstored{score.timestamp, &replayFile});
}
