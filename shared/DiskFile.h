// DiskFile: the program's only way to open files; owns one OS file handle exclusively and closes
// it on destruction. Read, Write, Seek, Tell and GetSize require an open file.
#pragma once

#include <cstdint>
#include <string>

#include "shared/platform/Platform.h"

// The system's sentence for an error code; code 0 gives "No additional info available".
std::string SystemErrorText(std::uint32_t code);

class DiskFile {
 public:
  DiskFile() = default;
  ~DiskFile() { Close(); }
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Closes any open handle, then opens an existing file for reading (shared for reading).
  // Failure: logs Warning "Failed to open file for reading %s: %s" and returns false.
  bool OpenRead(const std::string& path);
  // Of the file OpenRead opened: its size and last-write time at the open (no system call).
  const Platform::OpenedFileFacts& OpenedFacts() const { return openedFacts; }
  // Closes any open handle, then creates or truncates the file for writing. Failure: unless
  // quiet, logs Warning "Failed to open file for writing %s: %s"; returns false.
  bool OpenWrite(const std::string& path, bool quiet = false);
  // Closes any open handle, then creates a file that does not exist yet (never through a link).
  // Failure: false, nothing logged, the code in LastError().
  bool CreateNew(const std::string& path);
  // CreateNew for a file that other runs may meet by name: it is in use for as long as it is open
  // (Platform::CreateNewFileInUse says what that guards). Same failure contract.
  bool CreateNewInUse(const std::string& path);
  void Close();
  bool IsOpen() const { return handle != Platform::InvalidFileHandle; }

  std::uint64_t Read(void* data, std::uint32_t length);
  // A short count leaves the system's error code in LastError().
  std::uint64_t Write(const void* data, std::uint32_t length);
  // Hands what was written on to the disk; false (code in LastError()) when the system cannot.
  bool FlushToDisk();
  // Starts handing on to the disk the bytes written at [offset, offset + length) without waiting
  // (Platform::StartFlushingRange: a hint; only FlushToDisk says they are on the disk).
  void StartFlushing(std::uint64_t offset, std::uint64_t length);
  // The error code of the last open, Write or FlushToDisk that failed; 0 when none did.
  std::uint32_t LastError() const { return lastError; }
  bool Seek(std::uint64_t position);
  std::uint64_t Tell() const;
  std::uint64_t GetSize() const;

 private:
  Platform::FileHandle handle = Platform::InvalidFileHandle;
  std::uint32_t lastError = 0;
  Platform::OpenedFileFacts openedFacts;
};
