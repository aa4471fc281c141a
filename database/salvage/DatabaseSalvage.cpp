#include "database/salvage/DatabaseSalvage.h"

#include <ctime>

#include "database/DatabaseUpgrade.h"
#include "database/SqlDatabase.h"
#include "database/salvage/PageRecovery.h"
#include "shared/DiskFile.h"
#include "shared/PathUtil.h"
#include "shared/WholeFile.h"
#include "shared/platform/Platform.h"

namespace {

// The files SQLite may keep beside a database and read with it.
constexpr const char* kReadCompanions[] = {"-wal", "-journal"};

// The kept copy's name: free for the copy and for both companions (a salvage within the same
// second takes the next one); empty when none of the next hundred is.
std::string FreeDamagedPath(const std::string& path) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (std::int64_t later = 0; later < 100; ++later) {
    const std::string candidate = DamagedPathFor(path, now + later);
    bool free = !Platform::IsFile(candidate) && !Platform::IsFolder(candidate);
    for (const char* companion : kReadCompanions)
      free = free && !Platform::IsFile(candidate + companion) &&
             !Platform::IsFolder(candidate + companion);
    if (free) return candidate;
  }
  return std::string();
}

// Copies path and its companions to destination (and its companions). whole: through WholeFile,
// so that each copy appears under its name only whole.
bool CopyWithCompanions(const std::string& path, const std::string& destination, bool whole,
                        std::string* reason) {
  std::uint32_t error = 0;
  auto copy = [&](const std::string& from, const std::string& to) {
    const bool copied =
        whole ? WholeFile::Copy(from, to, &error) : Platform::CopyFileTo(from, to, true, &error);
    if (!copied) *reason = "it cannot be copied to " + to + " (" + SystemErrorText(error) + ")";
    return copied;
  };
  if (!copy(path, destination)) return false;
  for (const char* companion : kReadCompanions)
    if (Platform::IsFile(path + companion) && !copy(path + companion, destination + companion))
      return false;
  return true;
}

void RemoveWithCompanions(const std::string& path) {
  Platform::RemoveFile(path);
  for (const char* companion : kReadCompanions) Platform::RemoveFile(path + companion);
}

}  // namespace

std::string DamagedPathFor(const std::string& databasePath, std::int64_t unixSeconds) {
  return databasePath + "_" + LocalTimeStamp(unixSeconds) + ".damaged";
}

DatabaseCondition CheckDatabaseCondition(const std::string& path, std::int64_t busyWaitMilliseconds,
                                         std::string* reason) {
  if (!Platform::IsFile(path)) return DatabaseCondition::Missing;
  {
    std::uint32_t error = 0;
    const Platform::FileHandle file = Platform::OpenFileForReading(path, &error);
    if (file == Platform::InvalidFileHandle) {
      *reason = SystemErrorText(error);
      return DatabaseCondition::Unreadable;
    }
    const std::uint64_t size = Platform::FileSize(file);
    Platform::CloseFile(file);
    if (size == 0) return DatabaseCondition::Missing;
  }
  SqlDatabase database;
  database.SetBusyWait(busyWaitMilliseconds, "");
  auto judged = [&]() {
    *reason = database.LastFailure().message;
    return database.LastFailure().kind == SqlFailureKind::Damaged ? DatabaseCondition::Damaged
                                                                  : DatabaseCondition::Unreadable;
  };
  if (!database.OpenReadOnly(path)) return judged();
  SqlStatement schema = database.TryQuery("SELECT count(*) FROM sqlite_master");
  if (!schema.IsValid() || !schema.StepRow()) return judged();
  schema.Finalize();
  // quick_check reads every page and checks each b-tree and record, in one pass, without the
  // index cross-checks of integrity_check that would take much longer.
  SqlStatement check = database.TryQuery("PRAGMA quick_check(1)");
  if (!check.IsValid() || !check.StepRow()) return judged();
  const std::string verdict = check.TextColumn(0);
  if (verdict == "ok") return DatabaseCondition::Sound;
  *reason = "its integrity check fails: " + verdict;
  return DatabaseCondition::Damaged;
}

bool SalvageDatabase(const std::string& path, const std::string& workFolder, bool preview,
                     SalvageResult& result) {
  result = SalvageResult();
  result.keptPath = FreeDamagedPath(path);
  if (result.keptPath.empty()) {
    result.reason = "no free name for its copy beside it (maps.db_<time>.damaged)";
    return false;
  }
  const std::string work = PathUtil::MakeAbsoluteFrom("damaged.db", workFolder);
  const std::string recovered = PathUtil::MakeAbsoluteFrom("recovered.db", workFolder);
  const std::string built = preview ? PathUtil::MakeAbsoluteFrom("maps.db", workFolder)
                                    : WholeFile::TemporaryPathFor(path);
  std::uint32_t error = 0;
  auto fail = [&](const std::string& reason) {
    result.reason = reason;
    if (!preview) {
      Platform::RemoveFile(built);
      RemoveWithCompanions(result.keptPath);
    }
    return false;
  };
  // The kept copy first: what is salvaged is exactly what is kept.
  if (!preview && !CopyWithCompanions(path, result.keptPath, true, &result.reason))
    return fail(result.reason);
  if (!CopyWithCompanions(preview ? path : result.keptPath, work, false, &result.reason))
    return fail(result.reason);
  bool notADatabase = false;
  if (!RecoverPages(work, recovered, &result.reason, &notADatabase)) {
    result.nothingRead = notADatabase;
    return fail(notADatabase ? "SQLite reads no table and no row in it (" + result.reason + ")"
                             : "SQLite's recovery stopped: " + result.reason);
  }
  // A leftover of an interrupted salvage under the temporary name would be opened, not replaced.
  if (!Platform::RemoveFile(built, &error))
    return fail("an unfinished earlier copy " + built + " cannot be removed (" +
                SystemErrorText(error) + ")");
  if (!BuildSalvagedDatabase(recovered, built, result.counts, &result.reason))
    return fail(result.reason);
  if (!result.counts.anythingRecovered) {
    result.nothingRead = true;
    return fail("SQLite reads no table and no row in it");
  }
  if (preview) {
    result.previewPath = built;
    return true;
  }
  // What SQLite would apply to the new file: the -wal and -journal are kept copies by now, and
  // -shm is only an index of the -wal.
  for (const char* companion : {"-shm", "-journal", "-wal"}) {
    if (!Platform::RemoveFile(path + companion, &error)) {
      result.reason = "its " + std::string(companion) + " file cannot be removed (" +
                      SystemErrorText(error) + ")";
      Platform::RemoveFile(built);
      return false;
    }
  }
  if (!Platform::RenameFile(built, path, &error)) {
    result.reason = "the new file cannot take its name (" + SystemErrorText(error) + ")";
    Platform::RemoveFile(built);
    return false;
  }
  return true;
}
