#include "recovery/undo/UndoRun.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "database/DatabaseUpgrade.h"
#include "database/SqlDatabase.h"
#include "recovery/ExitStatus.h"
#include "recovery/GameFolderLock.h"
#include "recovery/RunLog.h"
#include "recovery/RunOptions.h"
#include "recovery/undo/UndoRecord.h"
#include "shared/DiskFile.h"
#include "shared/FileLock.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/WholeFile.h"
#include "shared/platform/Platform.h"

namespace {

constexpr const char kDatabaseName[] = "maps.db";
constexpr const char kRecordSuffix[] = ".record";
// Added to a record once its copy was put back.
constexpr const char kUsedSuffix[] = ".used";
// How long the check for the game's hold on maps.db waits for a lock to pass.
constexpr std::int64_t kLockWaitMilliseconds = 2000;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The copies of maps.db that runs left to undo themselves, as named in the game folder.
bool IsUndoCopyName(const std::string& name) {
  return name.rfind("maps.db_", 0) == 0 &&
         (EndsWith(name, ".before-recovery") || EndsWith(name, ".bak"));
}

struct UndoCandidate {
  std::string copy;  // the copy's path; empty when the folder holds none
  bool recorded = false;
  DatabaseFileState record;
};

// The copy to put back: the one whose record is newest; without any record, the newest copy by
// name (its name holds the local time it was made), for the manual steps.
UndoCandidate FindNewestCopy(const std::string& folder) {
  std::vector<Platform::FolderItem> items;
  UndoCandidate candidate;
  if (!Platform::ListFolder(folder, items)) return candidate;
  std::uint64_t newestRecord = 0;
  std::string newestName;
  for (const Platform::FolderItem& item : items) {
    if (item.isFolder) continue;
    const std::string path = folder + PathUtil::Separator + item.name;
    if (EndsWith(item.name, kRecordSuffix)) {
      const std::string copyName =
          item.name.substr(0, item.name.size() - std::string(kRecordSuffix).size());
      const std::string copy = folder + PathUtil::Separator + copyName;
      DatabaseFileState record;
      if (!IsUndoCopyName(copyName) || !Platform::IsFile(copy) || !ReadUndoRecord(path, &record))
        continue;
      if (candidate.recorded && item.lastWriteTime < newestRecord) continue;
      candidate = {copy, true, record};
      newestRecord = item.lastWriteTime;
    } else if (!candidate.recorded && IsUndoCopyName(item.name) && item.name > newestName) {
      newestName = item.name;
      candidate.copy = path;
    }
  }
  return candidate;
}

// The next free "maps.db_<local time>.undone" beside maps.db.
std::string UndonePath(const std::string& databasePath) {
  const std::string stem = databasePath + "_" + LocalTimeStamp(std::time(nullptr));
  std::string path = stem + ".undone";
  for (int next = 2; Platform::IsFile(path) || Platform::IsFolder(path); ++next)
    path = stem + "_" + std::to_string(next) + ".undone";
  return path;
}

class UndoRun {
 public:
  explicit UndoRun(const RunOptions& options) : options(options) {}
  int Run();

 private:
  // Logs a refusal (why, then what to do) and returns the status of nothing put back.
  int Refuse(const std::string& text);
  // Ends the run with its last line, which asks for Enter unless --no-wait.
  int Finish(int status, const std::string& last);
  // False, with the refusal's text in *why, when the game (or any program) holds maps.db.
  bool DatabaseIsFree(std::string* why);
  int PutBack(const UndoCandidate& candidate);

  const RunOptions& options;
  FileLock gameFolderLock;
  std::string databasePath = PathUtil::MakeAbsolute(kDatabaseName);
};

int UndoRun::Finish(int status, const std::string& last) {
  Log(options.noWait ? last : last + " press enter to exit.", LogSeverity::Normal);
  WaitForEnterUnlessNoWait(options);
  return status;
}

int UndoRun::Refuse(const std::string& text) {
  Log(text, LogSeverity::Error);
  return Finish(ExitDatabaseUnusable, "Nothing was undone; maps.db was left as it is.");
}

bool UndoRun::DatabaseIsFree(std::string* why) {
  // The write lock SQLite gives only when no other connection writes or holds one; the game
  // holds it while it writes, and a crashed writer's journal is rolled back on the way.
  SqlDatabase database;
  database.SetBusyWait(kLockWaitMilliseconds, std::string());
  if (!database.Open(databasePath) || !database.TryExec("BEGIN IMMEDIATE")) {
    const SqlFailure& failure = database.LastFailure();
    *why = failure.kind == SqlFailureKind::Busy
               ? "another program holds " + databasePath + " (is the game running?)"
               : databasePath + " cannot be locked for writing (" + failure.message + ")";
    return false;
  }
  database.TryExec("ROLLBACK");
  return true;
}

int UndoRun::Run() {
  if (!options.dryRun && !LockGameFolder(gameFolderLock, options.noWait)) {
    WaitForEnterUnlessNoWait(options);
    return ExitDatabaseUnusable;
  }
  StartRunLog(options.quiet, options.dryRun && AnotherRunHoldsGameFolder(), "undo dry run");
  const UndoCandidate candidate = FindNewestCopy(PathUtil::BaseFolder());
  if (candidate.copy.empty())
    return Refuse(
        FormatString("There is nothing to undo: %s holds no copy of maps.db that a run "
                     "of this tool made (maps.db_<time>.before-recovery or .bak).",
                     PathUtil::BaseFolder()));
  if (!candidate.recorded && Platform::IsFile(RecordPathFor(candidate.copy) + kUsedSuffix))
    return Refuse(FormatString("There is nothing more to undo: %s was put back by --undo already.",
                               candidate.copy));
  if (!candidate.recorded)
    return Refuse(FormatString(
        "%s has no record of what maps.db was like when its run ended (it was made by an older "
        "version of this tool), so --undo cannot tell whether the game has added scores since. "
        "To undo by hand: close the game, rename %s to keep it, then copy %s to %s.",
        candidate.copy, databasePath, candidate.copy, databasePath));
  if (!Platform::IsFile(databasePath))
    return Refuse(FormatString("%s does not exist: to put back %s, copy it to that name.",
                               databasePath, candidate.copy));

  // What SQLite keeps beside the file while a connection writes or has not yet folded its log
  // in: the file alone is then not the database the game sees.
  // (A rollback journal left by a writer that crashed is rolled back by SQLite below, which
  // changes the file: the check of its content then refuses.)
  const std::string walPath = databasePath + "-wal";
  std::uint32_t error = 0;
  if (const Platform::FileHandle wal = Platform::OpenFileForReading(walPath, &error);
      wal != Platform::InvalidFileHandle) {
    const std::uint64_t size = Platform::FileSize(wal);
    Platform::CloseFile(wal);
    if (size > 0)
      return Refuse(FormatString(
          "%s is in use or was not closed cleanly (%s holds changes not yet in it). Close the "
          "game, start it once and close it again, then run --undo again.",
          databasePath, walPath));
  }
  std::string why;
  if (!DatabaseIsFree(&why)) return Refuse(why + ". Close the game, then run --undo again.");
  DatabaseFileState now;
  if (!ReadDatabaseFileState(databasePath, candidate.record.pieceBytes, &now, &why))
    return Refuse(FormatString("%s cannot be read (%s).", databasePath, why));
  // The content decides: a file with the bytes the run left holds no score added since, even
  // when its time changed (a copy put back by an earlier --undo).
  if (now.size != candidate.record.size || now.sha1 != candidate.record.sha1)
    return Refuse(FormatString(
        "%s has changed since the run that made %s ended (the game or another program has "
        "written to it): putting the copy back would lose what was added since. To undo anyway "
        "by hand: close the game, rename %s to keep it, then copy %s to %s.",
        databasePath, candidate.copy, databasePath, candidate.copy, databasePath));
  if (options.dryRun) {
    std::string copyName;
    PathUtil::FolderOf(candidate.copy, &copyName);
    return Finish(ExitCompleted,
                  FormatString("Dry run: --undo would put back %s as %s (it is as that run left "
                               "it) and keep the current file as %s; nothing was changed.",
                               copyName, databasePath, UndonePath(databasePath)));
  }
  return PutBack(candidate);
}

int UndoRun::PutBack(const UndoCandidate& candidate) {
  const std::string undone = UndonePath(databasePath);
  std::uint32_t error = 0;
  // The current file is kept first; the copy then replaces maps.db in one step, so that maps.db
  // is at every moment either the file it was or the whole copy.
  if (!Platform::CopyFileTo(databasePath, undone, true, &error))
    return Refuse(
        FormatString("%s cannot be kept as %s (%s). Make room on the disk, then run "
                     "--undo again.",
                     databasePath, undone, SystemErrorText(error)));
  if (!WholeFile::Copy(candidate.copy, databasePath, &error)) {
    Platform::RemoveFile(undone);
    return Refuse(
        FormatString("%s cannot be put back as %s (%s). Close the game and make room "
                     "on the disk, then run --undo again.",
                     candidate.copy, databasePath, SystemErrorText(error)));
  }
  // Used once: the next --undo goes back to the run before this one.
  const std::string record = RecordPathFor(candidate.copy);
  if (!Platform::RenameFile(record, record + kUsedSuffix, &error))
    Logf("The record %s could not be marked as used (%s); delete it by hand.", LogSeverity::Warning,
         record, SystemErrorText(error));
  Logf("Put back %s as %s; the maps.db it replaced is kept as %s.", LogSeverity::Normal,
       candidate.copy, databasePath, undone);
  return Finish(ExitCompleted, "The run was undone.");
}

}  // namespace

int RunUndo(const RunOptions& options) {
  UndoRun run(options);
  return run.Run();
}
