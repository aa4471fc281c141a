#include "shared/FileLock.h"

#include <chrono>
#include <thread>

FileLockResult FileLock::Acquire(const std::string& path, std::uint32_t* error,
                                 int patienceMilliseconds) {
  Release();
  // Tries often: a holder that only asks whether the lock is free lets it go at once.
  constexpr int kRetryMilliseconds = 10;
  for (int waited = 0;; waited += kRetryMilliseconds) {
    bool heldElsewhere = false;
    std::uint32_t code = 0;
    handle = Platform::LockFileExclusively(path, &heldElsewhere, &code);
    if (IsHeld()) return FileLockResult::Acquired;
    if (!heldElsewhere) {
      if (error) *error = code;
      return FileLockResult::Failed;
    }
    if (waited >= patienceMilliseconds) return FileLockResult::HeldElsewhere;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMilliseconds));
  }
}

void FileLock::Release() {
  Platform::ReleaseFileLock(handle);
  handle = Platform::InvalidFileHandle;
}
