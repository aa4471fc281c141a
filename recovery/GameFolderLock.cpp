#include "recovery/GameFolderLock.h"

#include <string>

#include "shared/FileLock.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

bool AnotherRunHoldsGameFolder() {
  const std::string path = PathUtil::MakeAbsolute(GameFolderLockFileName);
  if (!Platform::IsFile(path)) return false;
  FileLock probe;
  return probe.Acquire(path, nullptr) == FileLockResult::HeldElsewhere;
}
