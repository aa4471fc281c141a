/*
 * Carries out file operations through Platform on one owned handle. Each opening method closes the
 * current handle first, so one object can go from file to file, and a failed open leaves it
 * closed. Error codes collect in lastError, which a successful OpenRead or OpenWrite does not
 * reset.
 */
#include "shared/DiskFile.h"

#include "shared/Logger.h"

std::string SystemErrorText(std::uint32_t code) {
  if (code == 0) return "No additional info available";
  return Platform::ErrorText(code);
}

bool DiskFile::OpenRead(const std::string& path) {
  Close();
  std::uint32_t error = 0;
  // Cleared first so that the previous file's size and time do not outlive it when this open
  // fails.
  openedFacts = Platform::OpenedFileFacts();
  handle = Platform::OpenFileForReading(path, &error, &openedFacts);
  if (handle == Platform::InvalidFileHandle) {
    lastError = error;
    Logf("Failed to open file for reading %s: %s", LogSeverity::Warning, path,
         SystemErrorText(error));
    return false;
  }
  return true;
}

bool DiskFile::OpenWrite(const std::string& path, bool quiet) {
  Close();
  std::uint32_t error = 0;
  handle = Platform::OpenFileForWriting(path, &error);
  if (handle == Platform::InvalidFileHandle) {
    lastError = error;
    if (!quiet)
      Logf("Failed to open file for writing %s: %s", LogSeverity::Warning, path,
           SystemErrorText(error));
    return false;
  }
  return true;
}

bool DiskFile::CreateNew(const std::string& path) {
  Close();
  handle = Platform::CreateNewFile(path, &lastError);
  return handle != Platform::InvalidFileHandle;
}

bool DiskFile::CreateNewInUse(const std::string& path) {
  Close();
  handle = Platform::CreateNewFileInUse(path, &lastError);
  return handle != Platform::InvalidFileHandle;
}

void DiskFile::Close() {
  // The handle is reset after closing, so a repeated Close, such as the destructor's after an
  // explicit one, does nothing.
  if (handle != Platform::InvalidFileHandle) {
    Platform::CloseFile(handle);
    handle = Platform::InvalidFileHandle;
  }
}

std::uint64_t DiskFile::Read(void* data, std::uint32_t length) {
  // Unlike Write, this passes no place for an error code: a short read leaves lastError as it was.
  return Platform::FileRead(handle, data, length);
}

std::uint64_t DiskFile::Write(const void* data, std::uint32_t length) {
  return Platform::FileWrite(handle, data, length, &lastError);
}

bool DiskFile::FlushToDisk() { return Platform::FlushFile(handle, &lastError); }
void DiskFile::StartFlushing(std::uint64_t offset, std::uint64_t length) {
  Platform::StartFlushingRange(handle, offset, length);
}

bool DiskFile::Seek(std::uint64_t position) { return Platform::FileSeek(handle, position); }
std::uint64_t DiskFile::Tell() const { return Platform::FileTell(handle); }
std::uint64_t DiskFile::GetSize() const { return Platform::FileSize(handle); }
