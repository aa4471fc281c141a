// POSIX side of the platform seam: the OS calls only.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <type_traits>

#include "shared/platform/Platform.h"
#include "shared/platform/SystemCalls.h"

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

// ::open with O_CLOEXEC, tried again while a signal interrupts it: the descriptor, or -1 with the
// error in errno.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens path for writing, creating it, with the further flags given (O_TRUNC, O_EXCL); the failure
// contract of OpenFileForWriting. Without waiting (a FIFO without a reader is refused at once),
// and only a regular file: a FIFO with a reader or a device is refused after the open.
FileHandle OpenForWriting(const std::string& path, int flags, std::uint32_t* error) {
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_NONBLOCK | flags);
  if (fd < 0) {
    if (error) *error = static_cast<std::uint32_t>(errno);
    return InvalidFileHandle;
  }
  struct stat info;
  const bool examined = ::fstat(fd, &info) == 0;
  if (!examined || !S_ISREG(info.st_mode)) {
    const std::uint32_t code = examined ? NotRegularFileError : static_cast<std::uint32_t>(errno);
    ::close(fd);
    if (error) *error = code;
    return InvalidFileHandle;
  }
  return fd;
}

// Takes an exclusive advisory lock without waiting: 0, or the error (EWOULDBLOCK when another
// open of the file holds it).
int TryLockExclusively(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// The names iconv knows the code pages by. 28605 (ISO 8859-15) is asked for as "cp923", the name
// its encoding has always gone by here; glibc does not know that name, so there such text stays
// unconverted and the open failure is reported. 0, the system's own default, is iconv's empty
// name: the locale's encoding.
constexpr struct {
  unsigned codePage;
  const char* name;
} kIconvNames[] = {{0, ""}, {850, "cp850"}, {932, "cp932"}, {949, "cp949"}, {28605, "cp923"}};
constexpr std::size_t kIconvNameCount = std::size(kIconvNames);

// The place of a code page in kIconvNames; kIconvNameCount when iconv has no name for it.
std::size_t IconvNameIndex(unsigned codePage) {
  for (std::size_t index = 0; index < kIconvNameCount; ++index) {
    if (kIconvNames[index].codePage == codePage) return index;
  }
  return kIconvNameCount;
}

// What iconv_open returns when it fails.
iconv_t NoConversion() { return reinterpret_cast<iconv_t>(-1); }

// The calling thread's conversions to UTF-8, one per code page, each opened at its first use and
// closed when the thread ends. Opening one takes glibc's lock of its conversion modules, which
// threads loading charts at once would otherwise wait on for every chart. A code page the system
// does not know (EINVAL) is not asked for again; any other failure to open may pass, so the next
// use tries again.
class ThreadConversions {
 public:
  ThreadConversions() { conversions.fill(NoConversion()); }
  ThreadConversions(const ThreadConversions&) = delete;
  ThreadConversions& operator=(const ThreadConversions&) = delete;
  ~ThreadConversions() {
    for (iconv_t conversion : conversions) {
      if (conversion != NoConversion()) ::iconv_close(conversion);
    }
  }

  // The conversion of kIconvNames[index], in its initial state as a new one would be;
  // NoConversion() when it cannot be opened.
  iconv_t Get(std::size_t index) {
    iconv_t& conversion = conversions[index];
    if (conversion != NoConversion()) {
      // Back to the initial shift state, whatever the last text (an invalid one included) left.
      ::iconv(conversion, nullptr, nullptr, nullptr, nullptr);
      return conversion;
    }
    if (unknown[index]) return NoConversion();
    conversion = ::iconv_open("UTF-8", kIconvNames[index].name);
    if (conversion == NoConversion() && errno == EINVAL) unknown[index] = true;
    return conversion;
  }

 private:
  std::array<iconv_t, kIconvNameCount> conversions;
  std::array<bool, kIconvNameCount> unknown{};
};

thread_local ThreadConversions threadConversions;

std::atomic<bool> consoleColourChanged{false};

// A new name is an entry of its folder: it is on disk once the folder is.
void SyncFolderOf(const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/') + 1);  // with its final '/'
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // some file systems refuse fsync on a folder; the rename itself has happened
    ::close(fd);
  }
}

}  // namespace

FileHandle OpenFileForReading(const std::string& path, std::uint32_t* error,
                              OpenedFileFacts* facts) {
  auto fail = [error](int code) {
    if (error) *error = static_cast<std::uint32_t>(code);
    return InvalidFileHandle;
  };
  // A FIFO, a device or a socket is refused before it is opened where the path already tells
  // (opening one can wait for a writer or have effects of its own); the check after the open,
  // on the descriptor itself, is the one that counts, since the path may change in between.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return fail(S_ISDIR(info.st_mode) ? EISDIR : static_cast<int>(NotRegularFileError));
  const int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int code = ::fstat(fd, &info) != 0 ? errno
                     : S_ISDIR(info.st_mode) ? EISDIR
                                             : static_cast<int>(NotRegularFileError);
    ::close(fd);
    return fail(code);
  }
  // Reads of a regular file never wait anyway; the flag only had to keep the open from waiting.
  // Of the flags F_SETFL changes, the open set O_NONBLOCK alone: clearing them all clears it.
  ::fcntl(fd, F_SETFL, 0);
  if (facts) {
    facts->size = static_cast<std::uint64_t>(info.st_size);
    facts->lastWriteTime = ToFileTime(info.st_mtim);
  }
  return fd;
}

FileHandle OpenFileForWriting(const std::string& path, std::uint32_t* error) {
  return OpenForWriting(path, O_TRUNC, error);
}

FileHandle CreateNewFile(const std::string& path, std::uint32_t* error) {
  return OpenForWriting(path, O_EXCL, error);
}

FileHandle CreateNewFileInUse(const std::string& path, std::uint32_t* error) {
  const FileHandle file = CreateNewFile(path, error);
  if (file == InvalidFileHandle) return file;
  // The lock on this open marks the file in use. Until it is taken, another run may find the new
  // file unmarked and remove it: then the lock fails (that run holds it) or the file has no name
  // left, and this path is no longer this file.
  struct stat info;
  const int code = TryLockExclusively(ToFd(file));
  if (code == 0 && ::fstat(ToFd(file), &info) == 0 && info.st_nlink > 0) return file;
  ::close(ToFd(file));
  if (error) *error = static_cast<std::uint32_t>(code == 0 || code == EWOULDBLOCK ? EEXIST : code);
  return InvalidFileHandle;
}

void CloseFile(FileHandle file) {
  if (file != InvalidFileHandle) ::close(ToFd(file));
}

}  // namespace Platform

namespace Platform::System {

std::uint32_t ReadOnce(FileHandle file, void* data, std::uint32_t length) {
  ssize_t count;
  do {
    count = ::read(ToFd(file), data, length);
  } while (count < 0 && errno == EINTR);
  return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

std::uint32_t WriteOnce(FileHandle file, const void* data, std::uint32_t length,
                        std::uint32_t& error) {
  ssize_t count;
  do {
    count = ::write(ToFd(file), data, length);
  } while (count < 0 && errno == EINTR);
  if (count > 0) return static_cast<std::uint32_t>(count);
  error = static_cast<std::uint32_t>(count < 0 ? errno : EIO);
  return 0;
}

}  // namespace Platform::System

namespace Platform {

bool FlushFile(FileHandle file, std::uint32_t* error) {
  if (::fsync(ToFd(file)) == 0) return true;
  if (error) *error = static_cast<std::uint32_t>(errno);
  return false;
}

void StartFlushingRange(FileHandle file, std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  // Only the start of the writing: what fails here is found again by the FlushFile that follows.
  ::sync_file_range(ToFd(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
  (void)length;
#endif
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
  if (code == NotRegularFileError) return NotRegularFileText;
  char buffer[256] = {0};
  // The GNU strerror_r returns its text (which may not be the buffer); the XSI one fills it.
  auto result = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  if constexpr (std::is_same_v<decltype(result), char*>) {
    return result ? std::string(result) : std::string();
  } else {
    return result == 0 ? std::string(buffer) : std::string();
  }
}

bool IsNoSpaceError(std::uint32_t code) {
  return code == ENOSPC || code == EDQUOT || code == EFBIG;
}

FileHandle LockFileExclusively(const std::string& path, bool* heldElsewhere, std::uint32_t* error) {
  *heldElsewhere = false;
  auto openWith = [&path](int flags) { return OpenRetrying(path, flags | O_NONBLOCK); };
  int fd = openWith(O_RDWR | O_CREAT);
  int code = errno;
  // flock needs no write access: an existing lock file this user may only read still locks.
  if (fd < 0 && (code == EACCES || code == EROFS)) fd = openWith(O_RDONLY);
  if (fd < 0) {
    *error = static_cast<std::uint32_t>(code);
    return InvalidFileHandle;
  }
  struct stat info;
  const bool examined = ::fstat(fd, &info) == 0;
  if (!examined || !S_ISREG(info.st_mode)) {
    *error = !examined               ? static_cast<std::uint32_t>(errno)
             : S_ISDIR(info.st_mode) ? EISDIR
                                     : EINVAL;
    ::close(fd);
    return InvalidFileHandle;
  }
  code = TryLockExclusively(fd);
  if (code != 0) {
    ::close(fd);
    if (code == EWOULDBLOCK) {
      *heldElsewhere = true;
    } else {
      *error = static_cast<std::uint32_t>(code);
    }
    return InvalidFileHandle;
  }
  return fd;
}

void ReleaseFileLock(FileHandle file) {
  if (file == InvalidFileHandle) return;
  ::flock(ToFd(file), LOCK_UN);
  ::close(ToFd(file));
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
  // The copy is the program's own file: writable by its owner even when the source is not.
  const int out = ::open(destination.c_str(), flags, (info.st_mode & 0777) | S_IWUSR);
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
    std::uint32_t writeError = 0;
    if (FileWrite(out, buffer, static_cast<std::uint32_t>(count), &writeError) !=
        static_cast<std::uint64_t>(count)) {
      code = static_cast<int>(writeError);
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

bool RemoveFile(const std::string& path, std::uint32_t* error) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (error) *error = static_cast<std::uint32_t>(errno);
  return false;
}

bool RemoveFileUnlessInUse(const std::string& path, bool* inUse, std::uint32_t* error) {
  *inUse = false;
  const int fd = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return true;
    // A link (which O_NOFOLLOW refuses to open) is no run's file: the link goes, never its target.
    if (code == ELOOP) return RemoveFile(path, error);
    if (error) *error = static_cast<std::uint32_t>(code);
    return false;
  }
  struct stat opened;
  // A folder, a FIFO or a device is no run's file either: RemoveFile does what it does with it.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return RemoveFile(path, error);
  }
  // The writer's lock says the file is in use. Once this lock is taken no run can take the file;
  // but its writer may have renamed it away after the open above, and another run created a new
  // file of that name: only the file opened is removed.
  const int code = TryLockExclusively(fd);
  struct stat named;
  bool removed = false;
  if (code == EWOULDBLOCK) {
    *inUse = true;
  } else if (code != 0) {
    if (error) *error = static_cast<std::uint32_t>(code);
  } else if (::lstat(path.c_str(), &named) != 0) {
    const int lookError = errno;
    removed = lookError == ENOENT;
    if (!removed && error) *error = static_cast<std::uint32_t>(lookError);
  } else if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    *inUse = true;
  } else {
    removed = RemoveFile(path, error);
  }
  ::close(fd);
  return removed;
}

bool RenameFile(const std::string& from, const std::string& to, std::uint32_t* error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (error) *error = static_cast<std::uint32_t>(errno);
    return false;
  }
  SyncFolderOf(to);
  return true;
}

bool RenameFileNoReplace(const std::string& from, const std::string& to, std::uint32_t* error) {
  // A second name for the file, which link refuses to give where anything has that name; the
  // old name then goes. Should it stay (a crash in between), it is a second name of a whole file.
  int code = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (code == 0) {
    ::unlink(from.c_str());
  } else if (code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK) {
    // File systems without hard links (FAT, exFAT, many network shares) can still rename
    // without replacing, in one step.
    code = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                            : errno;
  }
  if (code != 0) {
    if (error) *error = static_cast<std::uint32_t>(code);
    return false;
  }
  SyncFolderOf(to);
  return true;
}

bool IsAlreadyExistsError(std::uint32_t code) { return code == EEXIST; }

bool CreateFolder(const std::string& path, std::uint32_t* error) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (error) *error = static_cast<std::uint32_t>(errno);
  return false;
}

bool RemoveFolder(const std::string& path, std::uint32_t* error) {
  if (::rmdir(path.c_str()) == 0) return true;
  if (error) *error = static_cast<std::uint32_t>(errno);
  return false;
}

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

std::string TemporaryFolder() {
  const char* named = std::getenv("TMPDIR");
  std::string folder = named && *named ? named : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool IsResourceShortageError(std::uint32_t code) {
  return code == EMFILE || code == ENFILE || code == ENOMEM;
}

std::string DatabaseTemporaryFolder() {
  auto usable = [](const char* folder) {
    struct stat info;
    return folder && *folder && ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(folder, W_OK | X_OK) == 0;
  };
  for (const char* variable : {"SQLITE_TMPDIR", "TMPDIR"})
    if (const char* folder = std::getenv(variable); usable(folder)) return folder;
  for (const char* folder : {"/var/tmp", "/usr/tmp", "/tmp"})
    if (usable(folder)) return folder;
  return ".";
}

const char* DatabaseTemporaryFolderVariable() { return "SQLITE_TMPDIR"; }

bool ListFolder(const std::string& folder, std::vector<FolderItem>& items, bool withTimes) {
  items.clear();
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return false;
  const int folderFd = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FolderItem item;
    item.name = name;
    // Without times, the kind the folder itself records is enough for a folder or a regular
    // file; a link, or a file system that records no kind, is examined.
    if (!withTimes && (entry->d_type == DT_DIR || entry->d_type == DT_REG)) {
      item.isFolder = entry->d_type == DT_DIR;
      item.timeKnown = false;
      items.push_back(std::move(item));
      continue;
    }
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

std::string FolderIdentity(const std::string& folder) { return FileIdentity(folder); }

std::string FileIdentity(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::string();
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

bool IsNotFoundError(std::uint32_t code) { return code == ENOENT || code == ENOTDIR; }

// Only a regular file is opened: opening a device or a FIFO can have effects of its own. -1: not
// opened.
int OpenRegularFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return OpenRetrying(path, O_RDONLY | O_NONBLOCK);
}

bool FileStartIsCached(const std::string& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return true;
  char first;
  struct iovec piece = {&first, 1};
  // Refused rather than waited for when the byte is not in the cache.
  const bool cached = ::preadv2(fd, &piece, 1, 0, RWF_NOWAIT) >= 0 || errno != EAGAIN;
  ::close(fd);
  return cached;
}

void ReadFileAhead(const std::string& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  ::close(fd);
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::uint64_t FileLastWriteTime(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return ToFileTime(info.st_mtim);
}

// ---- Removing trees, and at an interrupt ------------------------------------------------------
namespace {

// Only what a signal handler may call is used below (openat, unlinkat, lseek, close and the raw
// getdents64 call in place of readdir, which allocates), so that an interrupt can remove a tree
// from its handler. Links are never followed: unlinkat removes a link as it removes a file, and
// a folder is opened with O_NOFOLLOW, so a link put in a folder's place is not entered either.
constexpr int kDeepestTreeLevel = 16;
// Removing entries while a folder is read can make the reading skip some: the folder is read
// again until a pass finds it empty, or a pass removes nothing (what is left cannot go).
constexpr int kRemovalPasses = 16;

struct FolderEntry64 {  // the record getdents64 fills
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

bool EmptyFolderAt(int folder, int level);

// Removes the entry name of the open folder parent, whatever it is; true when it is gone.
bool RemoveEntryAt(int parent, const char* name, int level) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if ((errno != EISDIR && errno != EPERM) || level >= kDeepestTreeLevel) return false;
  int folder;
  do {
    folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (folder < 0 && errno == EINTR);
  if (folder < 0) return errno == ENOENT;
  EmptyFolderAt(folder, level + 1);
  ::close(folder);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Removes everything in the open folder; true when it is empty.
bool EmptyFolderAt(int folder, int level) {
  for (int pass = 0; pass < kRemovalPasses; ++pass) {
    if (::lseek(folder, 0, SEEK_SET) < 0) return false;
    bool found = false;
    bool removed = false;
    alignas(8) char buffer[2048];
    for (;;) {
      const long length = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) continue;
      if (length <= 0) {
        if (length < 0) return false;
        break;
      }
      for (long at = 0; at < length;) {
        const auto* entry = reinterpret_cast<const FolderEntry64*>(buffer + at);
        at += entry->length;
        const char* name = entry->name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        found = true;
        if (RemoveEntryAt(folder, name, level)) removed = true;
      }
    }
    if (!found) return true;
    if (!removed) return false;
  }
  return false;
}

bool RemoveTreeAt(const char* path) { return RemoveEntryAt(AT_FDCWD, path, 0); }

// The folder an interrupt removes, kept where a signal handler can read it without a lock: the
// text is written only while nothing is armed, and the folder is removed only once this process
// has made it.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
char interruptTree[4096];
std::atomic<bool> interruptArmed{false};
std::atomic<bool> interruptTreeMade{false};
struct sigaction previousActions[std::size(kInterruptSignals)];
bool handlersInstalled[std::size(kInterruptSignals)] = {};

void RemoveTreeAndEnd(int signal) {
  const int savedError = errno;
  if (interruptArmed.exchange(false) && interruptTreeMade) RemoveTreeAt(interruptTree);
  // SA_RESETHAND has put the default action back and SA_NODEFER left the signal unblocked:
  // raised again, it ends the process as it would have without this handler.
  ::raise(signal);
  errno = savedError;
}

static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flag without a lock");

// Installs the handlers for path, not yet made.
void ArmInterruptRemoval(const std::string& path);

}  // namespace

bool RemoveTree(const std::string& path) { return RemoveTreeAt(path.c_str()); }

bool CreateFolderRemovedAtInterrupt(const std::string& path, std::uint32_t* error) {
  ForgetFolderAtInterrupt();
  // Armed before the folder exists, and the folder made with the interrupts held back on this
  // thread until it is marked made: one that comes meanwhile is handled just after, and removes
  // the new folder. One that comes while another run's folder of that name is met removes nothing.
  if (!path.empty() && path.size() < sizeof interruptTree) ArmInterruptRemoval(path);
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  for (int signal : kInterruptSignals) sigaddset(&interrupts, signal);
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  const bool made = ::mkdir(path.c_str(), 0777) == 0;
  const int code = errno;
  if (made) interruptTreeMade = true;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!made) {
    if (error) *error = static_cast<std::uint32_t>(code);
    ForgetFolderAtInterrupt();
  }
  return made;
}

void ForgetFolderAtInterrupt() {
  interruptArmed = false;
  interruptTreeMade = false;
  for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
    if (handlersInstalled[i]) ::sigaction(kInterruptSignals[i], &previousActions[i], nullptr);
    handlersInstalled[i] = false;
  }
}

namespace {

void ArmInterruptRemoval(const std::string& path) {
  std::memcpy(interruptTree, path.c_str(), path.size() + 1);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTreeAndEnd;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  // While one signal removes the tree, the others wait: they would end the process half way.
  sigemptyset(&action.sa_mask);
  for (int signal : kInterruptSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
    struct sigaction current;
    if (::sigaction(kInterruptSignals[i], nullptr, &current) != 0) continue;
    // A signal the process was told to ignore (nohup) keeps being ignored.
    if (current.sa_handler == SIG_IGN) continue;
    handlersInstalled[i] = ::sigaction(kInterruptSignals[i], &action, &previousActions[i]) == 0;
  }
  interruptArmed = true;
}

}  // namespace

void SetConsoleColour(int attribute) {
  if (!StandardOutputIsTerminal()) return;
  // Console bits: blue 1, green 2, red 4, intensity 8; ANSI colours count red 1, green 2, blue 4.
  const int ansi =
      ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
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

bool ConsoleIsOwnedAlone() { return false; }

void DebuggerOutput(const std::string&) {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  if (argc <= 1 || argv == nullptr) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void WriteStandardStream(StandardStream stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream == StandardStream::Error ? stderr : stdout);
}

bool ConvertCodePageToUtf8(unsigned codePage, const char* bytes, std::size_t length,
                           std::string& out, std::string& failure) {
  out.clear();
  const std::size_t nameIndex = IconvNameIndex(codePage);
  const iconv_t conversion =
      nameIndex < kIconvNameCount ? threadConversions.Get(nameIndex) : NoConversion();
  if (conversion == NoConversion()) {
    failure = "iconv_open returned -1";
    return false;
  }
  out.reserve(length + length / 2);
  // iconv never writes through its input pointer; it is not const only for historical reasons.
  char* input = const_cast<char*>(bytes);
  std::size_t inputLeft = length;
  char buffer[64];
  for (;;) {
    char* output = buffer;
    std::size_t outputLeft = sizeof(buffer) - 1;
    const char* before = input;
    const std::size_t converted = ::iconv(conversion, &input, &inputLeft, &output, &outputLeft);
    const int error = errno;
    // The bytes written are appended by count, so a converted zero byte does not cut the text.
    out.append(buffer, static_cast<std::size_t>(output - buffer));
    if (converted != static_cast<std::size_t>(-1)) break;
    if (input == before) {
      // Nothing could be consumed: an invalid or incomplete sequence. Hand back none of the text
      // rather than half of it.
      failure = "iconv failed with " + std::to_string(error);
      out.clear();
      return false;
    }
  }
  return true;
}

bool YieldToOtherThreads() {
  // On Linux a thread's nice value is its own: the calling thread is lowered, not the process.
  // Two steps below the nice value it started with (its creator's), never above it.
  const id_t thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return false;
  return ::setpriority(PRIO_PROCESS, thread, current + 2 > 19 ? 19 : current + 2) == 0;
}

std::int64_t MonotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool LocalTime(std::time_t time, std::tm* result) {
  return ::localtime_r(&time, result) != nullptr;
}

}  // namespace Platform
