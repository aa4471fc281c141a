// Listing a folder tree. Folders are visited breadth-first, each in the order found; entries come
// in the file system's order, unsorted. Links to folders are followed, but a folder already
// visited (by identity, not by name) is not entered again, so link cycles end. The listing may
// use threads of its own (threads > 1), which end before it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FileEntryType : std::int32_t { File = 0, Folder = 1 };

struct FileEntry {
  std::string path;                 // absolute, normalised
  std::uint64_t lastWriteTime = 0;  // Windows file time: 100 ns units since 1601-01-01 UTC
  FileEntryType type = FileEntryType::File;
  bool timeKnown = true;  // false: the scan was asked not to look up lastWriteTime (0 then)
};

// Lists the files below folder whose extension equals extension exactly (leading dots of the
// argument ignored; an empty extension lists everything, folders too when not recursing).
// Not a folder: logs a Warning and returns nothing. A subfolder that cannot be listed is skipped
// with one Warning naming it.
// Stops early when *interrupt becomes true (read on the calling thread only).
// threads > 1 lists the folders of one depth on up to that many threads, at most 8 (the calling
// one among them, which takes the folders in order while the others list ahead of it; a depth
// of few folders stays on it): the entries, their order and the log lines are the same for any
// number.
// Without withTimes an entry's time may be left unknown where learning it would cost a system
// call per entry (Platform::ListFolder): the entries, their order and the lines stay the same.
std::vector<FileEntry> ScanFiles(const std::string& folder, std::string extension, bool recurse,
                                 const bool* interrupt, int threads = 1, bool withTimes = true);
inline std::vector<FileEntry> ScanFilesRecursive(const std::string& folder,
                                                 const std::string& extension,
                                                 const bool* interrupt, int threads = 1,
                                                 bool withTimes = true) {
  return ScanFiles(folder, extension, true, interrupt, threads, withTimes);
}

// Windows file time (100 ns since 1601) to whole seconds since 1970-01-01 UTC.
std::int64_t FileTimeToUnixSeconds(std::uint64_t fileTime);
// Whole seconds since 1970 to Windows file time.
std::uint64_t UnixSecondsToFileTime(std::int64_t seconds);
