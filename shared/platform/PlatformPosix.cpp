// POSIX side of the platform seam: the OS calls only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <ctime>

#include "shared/platform/Platform.h"

namespace Platform {
namespace {

// Seconds between 1601-01-01 and 1970-01-01, the offset of Windows file time.
constexpr std::uint64_t kFileTimeEpochOffset = 11644473600ULL;

std::uint64_t ToFileTime(const struct timespec& time) {
  if (time.tv_sec < -static_cast<std::int64_t>(kFileTimeEpochOffset)) return 0;
  return (static_cast<std::uint64_t>(time.tv_sec + kFileTimeEpochOffset)) * 10000000ULL +
         static_cast<std::uint64_t>(time.tv_nsec) / 100ULL;
}

int ToFd(FileHandle file) { return static_cast<int>(file); }

std::atomic<bool> consoleColourChanged{false};

}  // namespace

FileHandle OpenFileForReading(const std::string& path, std::uint32_t* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = static_cast<std::uint32_t>(errno);
    return InvalidFileHandle;
  }
  // A folder opens for reading on POSIX, but it is not a file that can be read.
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    if (error) *error = EISDIR;
    return InvalidFileHandle;
  }
  return fd;
}

FileHandle OpenFileForWriting(const std::string& path, std::uint32_t* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = static_cast<std::uint32_t>(errno);
    return InvalidFileHandle;
  }
  return fd;
}

void CloseFile(FileHandle file) {
  if (file != InvalidFileHandle) ::close(ToFd(file));
}

std::uint64_t FileRead(FileHandle file, void* data, std::uint32_t length) {
  std::uint64_t total = 0;
  auto* out = static_cast<char*>(data);
  while (total < length) {
    const ssize_t count = ::read(ToFd(file), out + total, length - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    total += static_cast<std::uint64_t>(count);
  }
  return total;
}

std::uint64_t FileWrite(FileHandle file, const void* data, std::uint32_t length) {
  std::uint64_t total = 0;
  const auto* in = static_cast<const char*>(data);
  while (total < length) {
    const ssize_t count = ::write(ToFd(file), in + total, length - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    total += static_cast<std::uint64_t>(count);
  }
  return total;
}

bool FileSeek(FileHandle file, std::uint64_t position) {
  return ::lseek(ToFd(file), static_cast<off_t>(position), SEEK_SET) >= 0;
}

std::uint64_t FileTell(FileHandle file) {
  const off_t position = ::lseek(ToFd(file), 0, SEEK_CUR);
  return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

std::uint64_t FileSize(FileHandle file) {
  struct stat info;
  if (::fstat(ToFd(file), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::string ErrorText(std::uint32_t code) {
  char buffer[256] = {0};
  // The GNU strerror_r returns its text (which may not be the buffer); the XSI one fills it.
  auto result = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  if constexpr (std::is_same_v<decltype(result), char*>) {
    return result ? std::string(result) : std::string();
  } else {
    return result == 0 ? std::string(buffer) : std::string();
  }
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool CopyFileTo(const std::string& source, const std::string& destination, bool failIfExists,
                std::uint32_t* error) {
  auto fail = [error](int code) {
    if (error) *error = static_cast<std::uint32_t>(code);
    return false;
  };
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno);
  struct stat info;
  if (::fstat(in, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(in);
    return fail(EISDIR);
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  const int out = ::open(destination.c_str(), flags, info.st_mode & 0777);
  if (out < 0) {
    const int code = errno;
    ::close(in);
    return fail(code);
  }
  int code = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(in, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) code = errno;
    if (count <= 0) break;
    if (FileWrite(out, buffer, static_cast<std::uint32_t>(count)) !=
        static_cast<std::uint64_t>(count)) {
      code = errno != 0 ? errno : EIO;
      break;
    }
  }
  // A backup that is not on disk is no backup.
  if (code == 0 && ::fsync(out) != 0) code = errno;
  if (::close(out) != 0 && code == 0) code = errno;
  ::close(in);
  if (code == 0) return true;
  ::unlink(destination.c_str());
  return fail(code);
}

bool CreateFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string WorkingDirectory() {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

bool ListFolder(const std::string& folder, std::vector<FolderItem>& items) {
  items.clear();
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return false;
  const int folderFd = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FolderItem item;
    item.name = name;
    struct stat info;
    // Follow links: a link to a folder is walked like the folder (the scanner guards cycles).
    if (::fstatat(folderFd, name, &info, 0) == 0) {
      item.isFolder = S_ISDIR(info.st_mode);
      item.lastWriteTime = ToFileTime(info.st_mtim);
    }
    items.push_back(std::move(item));
  }
  ::closedir(directory);
  return true;
}

std::string FolderIdentity(const std::string& folder) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return std::string();
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::uint64_t FileLastWriteTime(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return ToFileTime(info.st_mtim);
}

void SetConsoleColour(int attribute) {
  if (!StandardOutputIsTerminal()) return;
  // Console bits: blue 1, green 2, red 4, intensity 8; ANSI colours count red 1, green 2, blue 4.
  const int ansi = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
  const bool bright = (attribute & 8) != 0;
  char sequence[16];
  if (attribute == 0x07) {
    std::snprintf(sequence, sizeof sequence, "\x1b[39m");  // the console's own default
  } else {
    std::snprintf(sequence, sizeof sequence, "\x1b[%dm", (bright ? 90 : 30) + ansi);
  }
  std::fputs(sequence, stdout);
  consoleColourChanged = true;
}

void EraseConsoleLine() {
  if (StandardOutputIsTerminal()) std::fputs("\r\x1b[K", stdout);
}

void ResetConsoleColour() {
  if (consoleColourChanged.exchange(false)) {
    std::fputs("\x1b[0m", stdout);
    std::fflush(stdout);
  }
}

bool StandardOutputIsTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

void DebuggerOutput(const std::string&) {}

std::int64_t MonotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool LocalTime(std::time_t time, std::tm* result) { return ::localtime_r(&time, result) != nullptr; }

}  // namespace Platform
