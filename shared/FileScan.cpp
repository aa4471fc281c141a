#include "shared/FileScan.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;

// A name that normalisation keeps as it is when it is the last component: no separator of either
// kind, not "." or "..", and no ':' (which could read as a drive when it ends up first).
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

// The extension test of PathUtil::ExtensionOf on a bare name, without building the string.
bool HasExtension(const std::string& name, const std::string& extension) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find(PathUtil::Separator, dot) != std::string::npos)
    return false;
  return std::string_view(name).substr(dot + 1) == extension;
}
}  // namespace

std::int64_t FileTimeToUnixSeconds(std::uint64_t fileTime) {
  return static_cast<std::int64_t>(fileTime / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970;
}

std::uint64_t UnixSecondsToFileTime(std::int64_t seconds) {
  return static_cast<std::uint64_t>(seconds + kSecondsFrom1601To1970) * kFileTimeTicksPerSecond;
}

namespace {

struct ListedFolder {
  std::string identity;  // Platform::FolderIdentity, empty when it could not be examined
  bool listed = false;
  std::vector<Platform::FolderItem> items;
};

// Folders each helper thread should have at least: below it, starting a thread costs more than
// the listings it takes over (50 folders of 20 replays took 7 ms on 6 threads, 4 ms on one).
constexpr std::size_t kFoldersPerHelper = 64;

// Examines and lists the count folders of level from first on up to threads threads, the
// calling one among them; each folder by one thread, the results in the order of level. Nothing
// is logged here. Running out of memory on any thread throws std::bad_alloc here, as the serial
// listing would.
std::vector<ListedFolder> ListFolders(const std::vector<std::string>& level, std::size_t first,
                                      std::size_t count, int threads, bool withTimes) {
  std::vector<ListedFolder> listed(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> outOfMemory{false};
  auto work = [&] {
    for (std::size_t i; !outOfMemory && (i = next.fetch_add(1)) < count;) {
      try {
        listed[i].identity = Platform::FolderIdentity(level[first + i]);
        listed[i].listed = Platform::ListFolder(level[first + i], listed[i].items, withTimes);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    }
  };
  const std::size_t helpers =
      threads > 1 ? std::min<std::size_t>(threads - 1, count / kFoldersPerHelper) : 0;
  std::vector<std::thread> started;
  for (std::size_t t = 0; t < helpers; ++t) {
    // A system short of threads or memory refuses some: the others do the work.
    try {
      started.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  work();
  for (std::thread& thread : started) thread.join();
  if (outOfMemory) throw std::bad_alloc();
  return listed;
}

}  // namespace

std::vector<FileEntry> ScanFiles(const std::string& folder, std::string extension, bool recurse,
                                 const bool* interrupt, int threads, bool withTimes) {
  std::vector<FileEntry> results;
  if (!Platform::IsFolder(folder)) {
    Logf("Can't run ScanFiles, \"%s\" is not a folder", LogSeverity::Warning, folder);
    return results;
  }
  const bool filterActive = !extension.empty();
  while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);

  // Breadth-first, one depth at a time: the folders of a depth are listed (on threads when
  // asked), then taken in the order found, as a queue would take them. Folders reached
  // through links could lead back up the tree: enter each folder once.
  std::unordered_set<std::string> visited;
  std::vector<std::string> level{folder};
  // A depth is listed a part at a time, enough folders for every thread, so that the listings
  // held at once stay small however wide the tree is.
  const std::size_t foldersPerPart =
      kFoldersPerHelper * static_cast<std::size_t>(std::max(threads, 1));
  while (!level.empty() && !(interrupt && *interrupt)) {
    std::vector<std::string> nextLevel;
    for (std::size_t first = 0; first < level.size() && !(interrupt && *interrupt);
         first += foldersPerPart) {
      const std::size_t count = std::min(foldersPerPart, level.size() - first);
      std::vector<ListedFolder> listed = ListFolders(level, first, count, threads, withTimes);
      for (std::size_t i = 0; i < count && !(interrupt && *interrupt); ++i) {
        const std::string& current = level[first + i];
        const ListedFolder& listing = listed[i];
        if (!listing.identity.empty() && !visited.insert(listing.identity).second) continue;
        if (!listing.listed) {
          // Said aloud: the files in it would otherwise be missing without a word.
          Logf(
              "Can't list folder \"%s\" (no permission, or it vanished); the files in it are "
              "skipped",
              LogSeverity::Warning, current);
          continue;
        }
        // Every entry's path normalised once per folder, not once per entry: the last component
        // of a normalised path is only appended, so the folder's part is the same for every
        // plain name.
        std::string prefix = PathUtil::Normalize(current + PathUtil::Separator + "x");
        prefix.pop_back();
        for (const Platform::FolderItem& item : listing.items) {
          if (interrupt && *interrupt) break;
          FileEntry entry;
          entry.path = IsPlainName(item.name)
                           ? prefix + item.name
                           : PathUtil::Normalize(current + PathUtil::Separator + item.name);
          entry.lastWriteTime = item.lastWriteTime;
          entry.timeKnown = item.timeKnown;
          if (item.isFolder) {
            if (recurse) {
              nextLevel.push_back(entry.path);
            } else if (!filterActive) {
              entry.type = FileEntryType::Folder;
              results.push_back(std::move(entry));
            }
            continue;
          }
          if (filterActive && !HasExtension(item.name, extension)) continue;
          entry.type = FileEntryType::File;
          results.push_back(std::move(entry));
        }
      }
    }
    level = std::move(nextLevel);
  }
  return results;
}
