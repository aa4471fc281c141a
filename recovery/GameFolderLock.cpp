#include "recovery/GameFolderLock.h"

#include <string>

#include "shared/DiskFile.h"
#include "shared/FileLock.h"
#include "shared/FormatString.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

bool AnotherRunHoldsGameFolder() {
  const std::string path = PathUtil::MakeAbsolute(GameFolderLockFileName);
  if (!Platform::IsFile(path)) return false;
  FileLock probe;
  return probe.Acquire(path, nullptr) == FileLockResult::HeldElsewhere;
}

bool LockGameFolderOrSay(FileLock& gameFolderLock, bool noWait) {
  const std::string path = PathUtil::MakeAbsolute(GameFolderLockFileName);
  const std::string folder = PathUtil::FolderOf(path);
  std::uint32_t error = 0;
  // A run that does not wait says nothing of Enter.
  const char* pressEnter = noWait ? "" : " press enter to exit.";
  // Printed, not logged: the log file beside maps.db belongs to the run that holds the lock.
  switch (gameFolderLock.Acquire(path, &error)) {
    case FileLockResult::Acquired:
      return true;
    case FileLockResult::HeldElsewhere:
      Platform::WriteStandardStream(
          Platform::StandardStream::Error,
          FormatString("score-recovery: another run of this tool is using the game folder %s (it "
                       "holds %s); nothing was changed. Let that run finish (close its window "
                       "once it asks for Enter), then start this one again.%s\n",
                       folder, path, std::string(pressEnter)));
      return false;
    case FileLockResult::Failed:
      break;
  }
  Platform::WriteStandardStream(
      Platform::StandardStream::Error,
      FormatString("score-recovery: the lock file %s cannot be created (%s), so no other run "
                   "could be kept out of the game folder; nothing was changed. Make the game "
                   "folder %s writable, then run again.%s\n",
                   path, SystemErrorText(error), folder, std::string(pressEnter)));
  return false;
}
