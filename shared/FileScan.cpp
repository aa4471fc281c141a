#include "shared/FileScan.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
  // What the folder adds, in the order listed: its files that pass the filter, and its
  // subfolders (type Folder) when they are entered or listed.
  std::vector<FileEntry> entries;
};

// What the listing of one level keeps to: which entries a folder adds.
struct ScanFilter {
  const std::string& extension;  // without leading dots
  bool recurse;
};

// The entries of one listed folder, their paths normalised once per folder rather than once per
// entry: the last component of a normalised path is only appended, so the folder's part is the
// same for every plain name.
void AddEntries(const std::string& current, const std::vector<Platform::FolderItem>& items,
                const ScanFilter& filter, std::vector<FileEntry>& entries) {
  const bool filterActive = !filter.extension.empty();
  std::string prefix = PathUtil::Normalize(current + PathUtil::Separator + "x");
  prefix.pop_back();
  entries.reserve(items.size());
  for (const Platform::FolderItem& item : items) {
    if (item.isFolder ? !filter.recurse && filterActive
                      : filterActive && !HasExtension(item.name, filter.extension))
      continue;
    FileEntry& entry = entries.emplace_back();
    if (IsPlainName(item.name)) {
      entry.path.reserve(prefix.size() + item.name.size());
      entry.path.append(prefix).append(item.name);
    } else {
      entry.path = PathUtil::Normalize(current + PathUtil::Separator + item.name);
    }
    entry.lastWriteTime = item.lastWriteTime;
    entry.timeKnown = item.timeKnown;
    entry.type = item.isFolder ? FileEntryType::Folder : FileEntryType::File;
  }
}

// Folders each helper thread should have at least: below it, starting a thread costs more than
// the listings it takes over (50 folders of 20 replays took 7 ms on 6 threads, 4 ms on one).
constexpr std::size_t kFoldersPerHelper = 64;
// Threads that list at most, the calling one among them: every folder's open and close takes the
// process's lock of its open files, which more threads only contend for (100,000 replays in 5,000
// folders, 15 cores: 38 ms on 8 threads, 80 ms on 15).
constexpr std::size_t kMostListingThreads = 8;

// The folders of one level, examined and listed (their entries made) on helper threads ahead of
// the calling thread, which takes them in the order of level. Helpers stay at most window folders
// ahead of it, so that the listings held at once stay small however wide the tree is, and they
// run the whole level without waiting for the caller to take a part: taking a folder's entries
// overlaps with the listing of those after it. A folder no helper has claimed yet is listed by
// the caller itself. Nothing is logged here. Running out of memory on any thread throws
// std::bad_alloc from Take, as the serial listing would.
class LevelListing {
 public:
  LevelListing(const std::vector<std::string>& level, int threads, bool withTimes,
               const ScanFilter& filter)
      : level(level),
        withTimes(withTimes),
        filter(filter),
        window(kFoldersPerHelper * static_cast<std::size_t>(std::max(threads, 1))),
        slots(std::min(window, level.size())) {
    const std::size_t helpers =
        threads > 1 ? std::min({static_cast<std::size_t>(threads) - 1, kMostListingThreads - 1,
                                level.size() / kFoldersPerHelper})
                    : 0;
    for (std::size_t t = 0; t < helpers; ++t) {
      // A system short of threads or memory refuses some: the others do the work.
      try {
        started.emplace_back([this] { HelperLoop(); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  }
  ~LevelListing() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stopping = true;
    }
    roomFreed.notify_all();
    for (std::thread& thread : started) thread.join();
  }
  LevelListing(const LevelListing&) = delete;
  LevelListing& operator=(const LevelListing&) = delete;

  // Folder index of level, listed (here when no helper took it); called for 0, 1, 2... in turn.
  // It stays valid until the next call.
  ListedFolder& Take(std::size_t index) {
    std::unique_lock<std::mutex> guard(lock);
    if (index > 0) {
      // The folder before is done with: its slot is free for a helper, which frees what it
      // holds (memory the helper's thread most likely allocated: freed here, it would wait for
      // that thread's allocator lock).
      slots[(index - 1) % slots.size()].done = false;
      ++taken;
      // Waiting helpers are woken once a quarter of the window is free, not for every folder:
      // waking is a system call. The caller lists what none has claimed, so none need be woken.
      if (helpersWaiting > 0 && taken + window - claimed >= window / 4) roomFreed.notify_all();
    }
    Slot& slot = slots[index % slots.size()];
    if (claimed == index) {
      ++claimed;
      guard.unlock();
      const bool listedWhole = ListInto(index, slot.folder, items);
      guard.lock();
      slot.done = listedWhole;
      if (!listedWhole) outOfMemory = true;
    }
    ++callerWaiting;
    listedOne.wait(guard, [&] { return slot.done || outOfMemory; });
    --callerWaiting;
    if (outOfMemory) throw std::bad_alloc();
    return slot.folder;
  }

 private:
  struct Slot {
    ListedFolder folder;
    bool done = false;  // guarded by lock: folder is listed
  };

  // Lists folder index into folder (items: the thread's own, reused); false when memory ran out.
  bool ListInto(std::size_t index, ListedFolder& folder,
                std::vector<Platform::FolderItem>& items) const {
    try {
      folder = ListedFolder();
      const std::string& path = level[index];
      folder.identity = Platform::FolderIdentity(path);
      folder.listed = Platform::ListFolder(path, items, withTimes);
      if (folder.listed) AddEntries(path, items, filter, folder.entries);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  void HelperLoop() {
    std::vector<Platform::FolderItem> helperItems;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      ++helpersWaiting;
      roomFreed.wait(guard, [this] {
        return stopping || outOfMemory || claimed == level.size() || claimed < taken + window;
      });
      --helpersWaiting;
      if (stopping || outOfMemory || claimed == level.size()) return;
      const std::size_t index = claimed++;
      Slot& slot = slots[index % slots.size()];
      guard.unlock();
      const bool listedWhole = ListInto(index, slot.folder, helperItems);
      guard.lock();
      slot.done = listedWhole;
      if (!listedWhole) outOfMemory = true;
      if (callerWaiting > 0) listedOne.notify_one();
    }
  }

  const std::vector<std::string>& level;
  const bool withTimes;
  const ScanFilter& filter;
  const std::size_t window;
  std::vector<Platform::FolderItem> items;  // the caller's, reused from one folder to the next
  std::mutex lock;
  std::condition_variable listedOne;  // a helper finished a folder, or ran out of memory
  std::condition_variable roomFreed;  // the caller took a folder, or the listing ends
  std::vector<Slot> slots;            // folder i in slots[i % size]
  std::size_t claimed = 0;            // folders a thread has begun (guarded by lock)
  std::size_t taken = 0;              // folders the caller is done with
  int callerWaiting = 0;
  int helpersWaiting = 0;
  bool outOfMemory = false;
  bool stopping = false;
  std::vector<std::thread> started;  // last: the helpers end before the rest goes
};

}  // namespace

std::vector<FileEntry> ScanFiles(const std::string& folder, std::string extension, bool recurse,
                                 const bool* interrupt, int threads, bool withTimes) {
  std::vector<FileEntry> results;
  if (!Platform::IsFolder(folder)) {
    Logf("Can't run ScanFiles, \"%s\" is not a folder", LogSeverity::Warning, folder);
    return results;
  }
  while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  const ScanFilter filter{extension, recurse};

  // Breadth-first, one depth at a time: the folders of a depth are listed (on threads when
  // asked), then taken in the order found, as a queue would take them. Folders reached
  // through links could lead back up the tree: enter each folder once.
  std::unordered_set<std::string> visited;
  std::vector<std::string> level{folder};
  while (!level.empty() && !(interrupt && *interrupt)) {
    std::vector<std::string> nextLevel;
    {
      LevelListing listing(level, threads, withTimes, filter);
      for (std::size_t i = 0; i < level.size() && !(interrupt && *interrupt); ++i) {
        ListedFolder& listed = listing.Take(i);
        if (!listed.identity.empty() && !visited.insert(listed.identity).second) continue;
        if (!listed.listed) {
          // Said aloud: the files in it would otherwise be missing without a word.
          Logf(
              "Can't list folder \"%s\" (no permission, or it vanished); the files in it are "
              "skipped",
              LogSeverity::Warning, level[i]);
          continue;
        }
        for (FileEntry& entry : listed.entries) {
          if (interrupt && *interrupt) break;
          if (entry.type == FileEntryType::Folder && recurse)
            nextLevel.push_back(std::move(entry.path));
          else
            results.push_back(std::move(entry));
        }
      }
    }
    level = std::move(nextLevel);
  }
  return results;
}
