/*
 * Derives one lock path from where maps.db really lies, then uses it two ways: a brief probe that
 * only asks, and an acquisition kept in the caller's FileLock. Both build the path through
 * GameFolderLockPath, so they contend for the same file.
 */
#include "recovery/GameFolderLock.h"

#include <string>

#include "shared/DiskFile.h"
#include "shared/FileLock.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

// Long enough to outlast a dry run's or a verify run's question (FileLock held for a moment),
// short enough that a refused second run answers at once to the player.
constexpr int kPatienceMilliseconds = 1000;

}  // namespace

std::string GameFolderLockPath() {
  const std::string database = PathUtil::MakeAbsolute("maps.db");
  // If maps.db links to /data/maps.db, the lock is /data/score-recovery.lock, whichever folder the
  // run started from.
  const std::string resolved = Platform::RealPath(database);
  std::string folder = resolved.empty() ? Platform::RealPath(PathUtil::FolderOf(database))
                                        : PathUtil::FolderOf(resolved);
  // Neither the file nor its folder resolved: the unresolved folder still gives a usable path.
  if (folder.empty()) folder = PathUtil::FolderOf(database);
  return folder + PathUtil::Separator + GameFolderLockFileName;
}

bool AnotherRunHoldsGameFolder() {
  const std::string path = GameFolderLockPath();
  if (!Platform::IsFile(path)) return false;
  FileLock probe;
  // A failed attempt also answers false, so true means a holder was actually met.
  return probe.Acquire(path, nullptr) == FileLockResult::HeldElsewhere;
}

bool LockGameFolder(FileLock& lock, bool noWait) {
  const std::string path = GameFolderLockPath();
  const std::string folder = PathUtil::BaseFolder();
  std::uint32_t error = 0;
  const char* pressEnter = noWait ? "" : " press enter to exit.";
  switch (lock.Acquire(path, &error, kPatienceMilliseconds)) {
    case FileLockResult::Acquired:
      return true;
    case FileLockResult::HeldElsewhere:
      PrintToStandardError(
          "score-recovery: another run of this tool is using the game folder %s (it holds %s); "
          "nothing was changed. Let that run finish (close its window once it asks for Enter), "
          "then start this one again.%s\n",
          folder, path, pressEnter);
      return false;
    case FileLockResult::Failed:
      break;
  }
  // Only Failed gets here. The folder to make writable is the lock's own, which differs from the
  // game folder when maps.db is a link.
  PrintToStandardError(
      "score-recovery: the lock file %s cannot be created (%s), so no other run could be kept "
      "out of the game folder; nothing was changed. Make the folder %s writable, then run "
      "again.%s\n",
      path, SystemErrorText(error), PathUtil::FolderOf(path), pressEnter);
  return false;
}
