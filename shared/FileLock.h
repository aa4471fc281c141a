// FileLock: an exclusive advisory lock on a file, held from a successful Acquire until the object
// is destroyed (or the process ends, however it ends: the system drops the lock then). Two
// processes, or two FileLock objects, cannot hold the lock on one file at once; nothing else about
// the file is affected, and the file is never removed, since another run may be about to lock it.
// Logs nothing: the caller knows what the lock protects and words the refusal.
#pragma once

#include <cstdint>
#include <string>

#include "shared/platform/Platform.h"

enum class FileLockResult { Acquired, HeldElsewhere, Failed };

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates the file when missing and takes the lock; while another holds it, tries again for up
  // to patienceMilliseconds (0: not at all) before it answers HeldElsewhere. On Failed, *error
  // holds the system error code. Acquiring again first releases the lock held.
  FileLockResult Acquire(const std::string& path, std::uint32_t* error,
                         int patienceMilliseconds = 0);
  void Release();
  bool IsHeld() const { return handle != Platform::InvalidFileHandle; }

 private:
  Platform::FileHandle handle = Platform::InvalidFileHandle;
};
