#include "shared/FileLock.h"

FileLockResult FileLock::Acquire(const std::string& path, std::uint32_t* error) {
  Release();
  bool heldElsewhere = false;
  std::uint32_t code = 0;
  handle = Platform::LockFileExclusively(path, &heldElsewhere, &code);
  if (IsHeld()) return FileLockResult::Acquired;
  if (heldElsewhere) return FileLockResult::HeldElsewhere;
  if (error) *error = code;
  return FileLockResult::Failed;
}

void FileLock::Release() {
  Platform::ReleaseFileLock(handle);
  handle = Platform::InvalidFileHandle;
}
