// The plays maps.db already holds, for the run to skip a replay whose score is stored already.
// A replay is stored when a Scores row names the same file relative to its replays folder
// ("<chart hash>/<name>.urf", letter case ignored where the platform ignores it, stored paths
// split at both '/' and '\' whichever platform wrote them, so that a moved, linked or differently
// spelled game folder still matches), or when a row has the same chart_hash, score, crit, near
// and miss and its replay file holds the same bytes as this replay (when that file cannot be
// read: the same timestamp too). So distinct plays with equal counts are all stored, and a byte
// copy of a stored replay is skipped whatever its time. Rows the run adds count the same way.
// Memory: two 64-bit keys and a rowid per row, whatever the length of its text, and a 32-bit
// offset per four rows indexing them (a large table is loaded on threads of Load's own, through
// connections of their own). A key that matches is confirmed on the row itself in maps.db, so
// that two plays whose keys collide are never taken for one; a replay file is read only when a
// row's counts equal the play's and the file sizes agree (and, for a row this run added, when the
// digests of both files' bytes taken as they were read agree, or one is not known). Used from one
// thread; the database must outlive the object.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>  // the plays of a dry run
#include <utility>
#include <vector>

#include "database/ScoreRecord.h"
#include "database/SqlDatabase.h"
#include "shared/PathUtil.h"

class ChartDatabase;

// The part of a replay path that names the play: the components after the last folder named
// "replays", joined with '/' (the last two components when no folder has that name). Both '/'
// and '\' separate components. With '\' as the platform's separator ASCII letters are folded to
// lower case, as Windows compares names.
std::string ReplayKeyPath(const std::string& path, char separator = PathUtil::Separator);
// TextKey::Of(ReplayKeyPath(path, separator)), found in path itself without building the text.
std::uint64_t ReplayKeyOf(std::string_view path, char separator = PathUtil::Separator);
// ReplayKeyPath(first, separator) == ReplayKeyPath(second, separator), without building either.
bool SameReplayKeyPath(std::string_view first, std::string_view second,
                       char separator = PathUtil::Separator);

class StoredReplays {
 public:
  // replaysFolder (absolute): where a stored row's replay file is looked for by its key path when
  // the path the row names cannot be read (a moved game folder, a path written on Windows).
  StoredReplays(ChartDatabase& database, std::string replaysFolder)
      : database(database), replaysFolder(std::move(replaysFolder)) {}
  ~StoredReplays() { EndReads(); }
  StoredReplays(const StoredReplays&) = delete;
  StoredReplays& operator=(const StoredReplays&) = delete;

  // Reads the keys of every Scores row, on up to threads threads when the table is large. False
  // when the read failed (logged by the SQL layer).
  bool Load(int threads = 1);
  // The number of threads the last successful Load read the rows on (1: the calling thread).
  int LoadingThreads() const { return loadingThreads; }
  // A row names the same replay file as path. When a row that may match cannot be read (a lock
  // held past the wait), false with *readFailure (when given) set to why: the caller must not
  // take the play for one not stored. The rows read to confirm a key share one read transaction
  // with the calls that follow, for at most a few milliseconds: call EndReads as soon as the
  // calls pause (before any wait, and before the database's owner does anything else with it).
  bool HoldsReplay(const std::string& path, SqlFailure* readFailure = nullptr);
  // Ends the read transaction HoldsReplay holds, if any (also done on destruction).
  void EndReads();
  // A row holds the same play: the same chart_hash, score, crit, near and miss, and a replay file
  // with the same bytes as score.replay (or, when the row's file cannot be read, the same
  // timestamp). A failed read of maps.db as for HoldsReplay. replayDigest: SampledDigest of the
  // bytes of score.replay as they were scored, or 0 when not known; a row this run added whose
  // digest is known and differs holds other bytes, and its file is not read again.
  bool HoldsPlay(const ScoreRecord& score, SqlFailure* readFailure = nullptr,
                 std::uint64_t replayDigest = 0);
  // Counts a row this run added (its rowid from the database), so that a later replay of the
  // same run holding the same play finds it. Only by the play: one run scans each file once, and
  // two files of one scan never share their path under replays/. replayDigest as for HoldsPlay.
  // Never throws.
  void Add(std::int64_t rowid, const ScoreRecord& score, std::uint64_t replayDigest = 0);
  // Room for rows more rows of this run at once (at most one per replay of its scan), so that the
  // rows are not moved as they come; nothing when that room is not there. Never throws.
  void ExpectAdded(std::size_t rows) noexcept { addedByPlay.Reserve(rows); }
  // Counts a play a dry run would have stored, from the replay file replayFile, which must stay
  // in place (it is the run's scan entry) for as long as the object is asked. Nothing in maps.db
  // can confirm it: a later replay of the run matches it by its key and the file's bytes (or
  // timestamp); only what the dry run reports depends on it.
  void AddUnstored(const ScoreRecord& score, const std::string& replayFile);

 private:
  // Load without the indexes.
  bool LoadEntries(int threads);
  // Load on threads; false when it was not worth it or failed (the vectors then hold nothing
  // of use).
  bool LoadOnThreads(int threads);
  // Opens the read transaction of the confirmations, or a new one when it is held for too long
  // (ChartDatabase::HoldReadsBriefly).
  void HoldReads();
  // FindStoredScore; a failed read sets failed and *readFailure (when given).
  bool ReadRow(std::int64_t rowid, StoredScoreRow& row, bool& failed, SqlFailure* readFailure);
  // Whether the recording of a row (its replay file storedFile, its timestamp) is the one of
  // score: the same bytes, or the same timestamp when storedFile cannot be read.
  bool SameRecording(const std::string& storedFile, std::int64_t storedTimestamp,
                     const ScoreRecord& score) const;
  struct Entry {
    // Left unset when made in bulk: every place is written before it is read.
    Entry() {}  // NOLINT(modernize-use-equals-default): = default would zero a resized array
    Entry(std::uint64_t key, std::int64_t rowid) : key(key), rowid(rowid) {}
    std::uint64_t key;
    std::int64_t rowid;
    bool operator<(const Entry& other) const {
      return key != other.key ? key < other.key : rowid < other.rowid;
    }
  };
  // Where each range of keys starts in a sorted array of entries: the top bits of a key pick
  // the range, about four entries long, so that a lookup reads a cache line or two instead of
  // stepping down the whole array.
  struct KeyIndex {
    std::vector<std::uint32_t> starts;  // empty: every lookup searches the whole array
    int bits = 0;
    std::size_t Bucket(std::uint64_t key) const {
      return bits == 0 ? 0 : static_cast<std::size_t>(key >> (64 - bits));
    }
  };
  static void BuildIndex(const std::vector<Entry>& entries, KeyIndex& index);
  // The first entry of key in entries (sorted, indexed by index), or where it would be.
  static std::vector<Entry>::const_iterator FirstOf(const std::vector<Entry>& entries,
                                                    const KeyIndex& index, std::uint64_t key);
  struct Unstored {
    std::int64_t timestamp;
    const std::string* replayFile;
  };

  ChartDatabase& database;
  const std::string replaysFolder;
  // Sorted by key: the rows found when the run started.
  std::vector<Entry> byReplay;
  std::vector<Entry> byPlay;
  KeyIndex replayIndex;
  KeyIndex playIndex;
  int loadingThreads = 1;
  std::string rowReplay;   // the replay path of the row being confirmed (its buffer reused)
  bool readsHeld = false;  // the confirmations' reads are open (ChartDatabase::HoldReadsBriefly)
  // Rows this run added, in the order added, found by their play key through an open-addressing
  // table of their indexes (a tag of the key's bits beside each, so that a probe reads no row it
  // need not): two arrays, no allocation per row. Memory: 24 bytes per row (room for at most
  // twice the rows, or for the rows ExpectAdded announced, whose pages are touched only as rows
  // come) and 8 per slot, two to four slots per row; an array grows by doubling.
  class AddedRows {
   public:
    struct Row {
      std::uint64_t key;
      std::int64_t rowid;
      std::uint64_t digest;  // 0: not known
    };
    // May throw std::bad_alloc (the rows are then as they were).
    void Add(const Row& row);
    void Reserve(std::size_t count) noexcept {
      try {
        if (count < kEmpty) rows.reserve(count);
      } catch (const std::bad_alloc&) {
      }
    }
    // Calls visit(row) for each row of key, in the order added, until it returns true.
    template <typename Visit>
    bool AnyOf(std::uint64_t key, Visit&& visit) const {
      if (slots.empty()) return false;
      const std::uint32_t tag = Tag(key);
      for (std::size_t at = SlotOf(key);; at = (at + 1) & (slots.size() - 1)) {
        const Slot& slot = slots[at];
        if (slot.index == kEmpty) return false;
        if (slot.tag == tag && rows[slot.index].key == key && visit(rows[slot.index])) return true;
      }
    }

   private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    struct Slot {
      std::uint32_t index;
      std::uint32_t tag;
    };
    static std::uint32_t Tag(std::uint64_t key) { return static_cast<std::uint32_t>(key); }
    std::size_t SlotOf(std::uint64_t key) const {
      return static_cast<std::size_t>(key >> 32) & (slots.size() - 1);
    }
    void Place(std::vector<Slot>& into, std::uint32_t index) const;
    std::vector<Row> rows;
    std::vector<Slot> slots;  // a power of two long, at most half of them in use
  };
  // Rows this run added, and plays a dry run would have stored.
  AddedRows addedByPlay;
  std::unordered_multimap<std::uint64_t, Unstored> unstoredByPlay;
};
