#include "database/ChartDatabase.h"

#include "database/DatabaseUpgrade.h"
#include "database/ScoreStorage.h"
#include "database/SqlDatabase.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"

// Members are destroyed in reverse order: the cached statements and the score storage go
// before the index, and the connection closes last.
class ChartDatabaseImpl {
 public:
  ChartDatabaseImpl(ChartDatabase& owner, const ChartDatabaseOptions& options)
      : owner(owner),
        path(options.path.empty() ? PathUtil::MakeAbsolute("maps.db") : options.path),
        readOnly(options.readOnly) {
    outcome = OpenChartDatabase(database, path, readOnly, index, owner);
    if (IsUsable() && !readOnly) storage = std::make_unique<ScoreStorage>(database);
  }

  ~ChartDatabaseImpl() {
    storage.reset();
    findByHash.Finalize();
    index.ClearIndex();
  }

  bool IsUsable() const {
    return outcome == DatabaseOpenOutcome::Created || outcome == DatabaseOpenOutcome::Current ||
           outcome == DatabaseOpenOutcome::Upgraded;
  }

  // The store for a new score, or null (with the reason logged) when nothing may be written.
  ScoreStorage* Storage() {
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
  DatabaseOpenOutcome outcome = DatabaseOpenOutcome::Unusable;
  SqlDatabase database;
  ChartIndex index;
  SqlStatement findByHash;  // compiled on first lookup
  std::unique_ptr<ScoreStorage> storage;
};

ChartDatabase::ChartDatabase(const ChartDatabaseOptions& options) {
  if (options.beforeOpen) options.beforeOpen(*this);
  impl = std::make_unique<ChartDatabaseImpl>(*this, options);
}

ChartDatabase::~ChartDatabase() { impl.reset(); }

bool ChartDatabase::IsUsable() const { return impl->IsUsable(); }

DatabaseOpenOutcome ChartDatabase::GetOpenOutcome() const { return impl->outcome; }

const std::string& ChartDatabase::GetPath() const { return impl->path; }

const ChartIndex& ChartDatabase::Index() const { return impl->index; }

std::unique_ptr<ChartRecord> ChartDatabase::FindChartByHash(const std::string& hash) {
  if (!impl->IsUsable()) return nullptr;
  return ::FindChartByHash(impl->database, impl->findByHash, hash);
}

bool ChartDatabase::AddScore(const ScoreRecord& score) {
  ScoreStorage* storage = impl->Storage();
  return storage && storage->AddScore(score);
}

bool ChartDatabase::BeginScoreBatch() {
  ScoreStorage* storage = impl->Storage();
  return storage && storage->BeginScoreBatch();
}

bool ChartDatabase::EndScoreBatch() {
  ScoreStorage* storage = impl->Storage();
  return storage && storage->EndScoreBatch();
}

std::vector<std::string> ChartDatabase::StoredReplayPaths() {
  std::vector<std::string> paths;
  StoredReplayPaths(paths);
  return paths;
}

bool ChartDatabase::StoredReplayPaths(std::vector<std::string>& paths) {
  paths.clear();
  if (!impl->IsUsable()) return false;
  return ReadStoredReplayPaths(impl->database, paths);
}
