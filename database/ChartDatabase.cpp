/*
 * Puts one connection to the database file behind a plain interface: the public methods forward to
 * an implementation object that holds the connection, the optional index, the cached statements
 * and the score storage. Constructing that object opens the file and fixes an outcome, which the
 * row reads and the copy check before touching the connection. Storing a score and beginning or
 * ending a batch go through one gate that first ends any held read, then gives the storage or logs
 * why there is none. Why a statement failed stays with the connection, for the caller to fetch.
 */
#include "database/ChartDatabase.h"

#include "database/ChartHashIndex.h"
#include "database/DatabaseOpening.h"
#include "database/ScoreStorage.h"
#include "database/SqlDatabase.h"
#include "shared/DiskFile.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/WholeFile.h"
#include "shared/platform/Platform.h"

// Members are destroyed in reverse order: the cached statements and the score storage go
// before the index, and the connection closes last.
class ChartDatabaseImpl {
 public:
  ChartDatabaseImpl(ChartDatabase& owner, const ChartDatabaseOptions& options)
      : owner(owner),
        path(options.path.empty() ? PathUtil::MakeAbsolute("maps.db") : options.path),
        readOnly(options.readOnly) {
    // Set before the opening, which is what fills the index.
    index.SetLoadsScores(options.indexScores);
    const DatabaseOpenEvents events{owner.onIndexLoaded, owner.onUpgradeStarted,
                                    owner.onUpgradeProgress, owner.onUpgradeFinished};
    // The wait is set first so that the statements of the opening have it too. The seconds in the
    // message are rounded up: 1500 ms gives 2499 / 1000 = 2, and 1 ms gives 1 rather than 0.
    database.SetBusyWait(
        options.busyWaitMilliseconds,
        FormatString("%s is in use (is the game running?); waiting up to %d seconds for it", path,
                     static_cast<int>((options.busyWaitMilliseconds + 999) / 1000)));
    outcome = OpenChartDatabase(database, path, readOnly, options.loadIndex ? &index : nullptr,
                                events, options.chartFolder, &backupPath);
    // A null storage is what later marks the database as not writable.
    if (IsUsable() && !readOnly) storage = std::make_unique<ScoreStorage>(database);
  }

  // The storage goes first, while the connection its open batch needs still works. The statements
  // are finalized before the connection closes, since SQLite does not fully close a connection
  // that still has statements.
  ~ChartDatabaseImpl() {
    storage.reset();
    EndReads();
    findScore.Finalize();
    findReplayPath.Finalize();
    index.ClearIndex();
  }

  bool IsUsable() const {
    return outcome == DatabaseOpenOutcome::Created || outcome == DatabaseOpenOutcome::Current ||
           outcome == DatabaseOpenOutcome::Upgraded;
  }

  // Ends only a transaction that BeginReads opened, so a batch's own transaction is left alone and
  // a repeated call does nothing.
  void EndReads() {
    if (readsHeld) database.EndReadTransaction();
    readsHeld = false;
  }

  // The store for a new score, or null (with the reason logged) when nothing may be written.
  ScoreStorage* Storage() {
    EndReads();
    if (storage) return storage.get();
    if (readOnly)
      Logf("Score not stored: database [%s] is open read-only", LogSeverity::Info, path);
    else
      Logf("Score not stored: database [%s] is unusable", LogSeverity::Warning, path);
    return nullptr;
  }

  ChartDatabase& owner;  // raises the events; not owned
  const std::string path;
  const bool readOnly;
  std::string backupPath;
  // Stays Unusable until the opening returns its result.
  DatabaseOpenOutcome outcome = DatabaseOpenOutcome::Unusable;
  SqlDatabase database;
  ChartIndex index;
  ChartHashIndex byHash{database};
  SqlStatement findScore;  // compiled on first lookup
  SqlStatement findReplayPath;
  bool readsHeld = false;       // BeginReads opened the transaction that is open
  // Means something only while readsHeld is set; a direct BeginReads leaves it unchanged.
  std::int64_t readsSince = 0;  // monotonic nanoseconds when HoldReadsBriefly began it
  std::unique_ptr<ScoreStorage> storage;
};

ChartDatabase::ChartDatabase(const ChartDatabaseOptions& options) {
  if (options.beforeOpen) options.beforeOpen(*this);
  // The member impl is null until this constructor returns, so beforeOpen and the handlers raised
  // by the opening must work from their arguments and not call methods that use impl.
  impl = std::make_unique<ChartDatabaseImpl>(*this, options);
}

// Defined here because destroying impl needs the complete type. The event lists outlive it.
ChartDatabase::~ChartDatabase() { impl.reset(); }

bool ChartDatabase::IsUsable() const { return impl->IsUsable(); }

DatabaseOpenOutcome ChartDatabase::GetOpenOutcome() const { return impl->outcome; }

const std::string& ChartDatabase::GetPath() const { return impl->path; }

const std::string& ChartDatabase::GetBackupPath() const { return impl->backupPath; }

bool ChartDatabase::SaveCopy(const std::string& destination, std::string* reason,
                             std::string* saved) {
  // A file read-only that would need an upgrade can be copied too: it was read without fault.
  if (!impl->IsUsable() && impl->outcome != DatabaseOpenOutcome::NeedsUpgrade) {
    if (reason) *reason = "the database is unusable";
    return false;
  }
  // A held read would keep the connection on the snapshot it began with, older than the last
  // commit.
  impl->EndReads();
  return SaveSnapshotUnderFreeName(impl->database, destination, saved, reason);
}

const ChartIndex& ChartDatabase::Index() const { return impl->index; }

std::unique_ptr<ChartRecord> ChartDatabase::FindChartByHash(const std::string& hash,
                                                            bool* readFailed) {
  // Cleared before the usability check, so an unusable database gives null without reporting a
  // failed read.
  if (readFailed) *readFailed = false;
  if (!impl->IsUsable()) return nullptr;
  return impl->byHash.Find(hash, readFailed);
}

bool ChartDatabase::AddScore(const ScoreRecord& score, bool* ignored) {
  if (ignored) *ignored = false;
  ScoreStorage* storage = impl->Storage();
  return storage && storage->AddScore(score, ignored);
}

bool ChartDatabase::BeginScoreBatch() {
  ScoreStorage* storage = impl->Storage();
  return storage && storage->BeginScoreBatch();
}

bool ChartDatabase::EndScoreBatch() {
  ScoreStorage* storage = impl->Storage();
  return storage && storage->EndScoreBatch();
}

void ChartDatabase::BeginReads() {
  // The flag takes the result of the call: after a failed begin, EndReads has nothing to end.
  if (impl->IsUsable() && !impl->readsHeld) impl->readsHeld = impl->database.BeginReadTransaction();
}

void ChartDatabase::HoldReadsBriefly() {
  // A held read blocks the game's commits in a rollback-journal file.
  constexpr std::int64_t kReadsHeldNanoseconds = 2'000'000;
  const std::int64_t now = Platform::MonotonicNanoseconds();
  // With readsSince at 10,000,000, a call at 11,500,000 shares the open read, while one at
  // 12,000,000 renews it. No timer ends a read: a caller about to pause must call EndReads.
  if (impl->readsHeld && now - impl->readsSince < kReadsHeldNanoseconds) return;
  impl->EndReads();
  BeginReads();
  // The time was taken before the transaction began, so a wait for the lock counts towards the 2
  // ms.
  impl->readsSince = now;
}

void ChartDatabase::EndReads() { impl->EndReads(); }

void ChartDatabase::AbandonScoreBatch() {
  // Bypasses Storage(), so with nothing to roll back it logs nothing.
  if (impl->storage) impl->storage->AbandonScoreBatch();
}

const SqlFailure& ChartDatabase::LastFailure() const { return impl->database.LastFailure(); }

bool ChartDatabase::VisitStoredScores(const std::function<void(const StoredScoreRow&)>& visit) {
  if (!impl->IsUsable()) return false;
  return VisitStoredScoreRows(impl->database, visit);
}

bool ChartDatabase::VisitStoredScoreKeys(const std::function<void(const StoredScoreKeys&)>& visit) {
  if (!impl->IsUsable()) return false;
  // The leading :: reaches the free function, which the member of the same name hides.
  return ::VisitStoredScoreKeys(impl->database, visit);
}

bool ChartDatabase::VisitStoredScoreKeysOnThreads(int maxParts, std::int64_t rowidsPerPart,
                                                  const ScoreKeysOnThreadsSteps& steps) {
  if (!impl->IsUsable()) return false;
  // The path goes along because each thread opens its own connection.
  return ::VisitStoredScoreKeysOnThreads(impl->database, impl->path, maxParts, rowidsPerPart,
                                         steps);
}

bool ChartDatabase::VisitStoredScoresByReplay(
    const std::function<bool(const StoredScoreRow&, const StoredScoreFields&)>& visit) {
  if (!impl->IsUsable()) return false;
  return VisitStoredScoreRowsByReplay(impl->database, visit);
}

bool ChartDatabase::CountStoredScores(std::int64_t& count) {
  count = 0;
  if (!impl->IsUsable()) return false;
  return CountStoredScoreRows(impl->database, count);
}

bool ChartDatabase::FindStoredScore(std::int64_t rowid, StoredScoreRow& row, bool* readFailed) {
  if (readFailed) *readFailed = false;
  if (!impl->IsUsable()) return false;
  // The statement is kept between calls, so repeated lookups compile it once.
  return ReadStoredScoreRow(impl->database, impl->findScore, rowid, row, readFailed);
}

bool ChartDatabase::FindStoredReplayPath(std::int64_t rowid, std::string& replay,
                                         bool* readFailed) {
  if (readFailed) *readFailed = false;
  if (!impl->IsUsable()) return false;
  return ReadStoredReplayPath(impl->database, impl->findReplayPath, rowid, replay, readFailed);
}

std::int64_t ChartDatabase::LastAddedScoreRowid() const { return impl->database.LastInsertRowid(); }
