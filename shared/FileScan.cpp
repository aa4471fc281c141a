#include "shared/FileScan.h"

#include <deque>
#include <string_view>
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

std::vector<FileEntry> ScanFiles(const std::string& folder, std::string extension, bool recurse,
                                 const bool* interrupt) {
  std::vector<FileEntry> results;
  if (!Platform::IsFolder(folder)) {
    Logf("Can't run ScanFiles, \"%s\" is not a folder", LogSeverity::Warning, folder);
    return results;
  }
  const bool filterActive = !extension.empty();
  while (!extension.empty() && extension.front() == '.') extension.erase(0, 1);

  // Folders reached through links could lead back up the tree: enter each folder once.
  std::unordered_set<std::string> visited;
  std::deque<std::string> queue{folder};
  std::vector<Platform::FolderItem> items;
  while (!queue.empty() && !(interrupt && *interrupt)) {
    const std::string current = std::move(queue.front());
    queue.pop_front();
    const std::string identity = Platform::FolderIdentity(current);
    if (!identity.empty() && !visited.insert(identity).second) continue;
    if (!Platform::ListFolder(current, items)) {
      // Said aloud: the files in it would otherwise be missing without a word.
      Logf("Can't list folder \"%s\" (no permission, or it vanished); the files in it are skipped",
           LogSeverity::Warning, current);
      continue;
    }
    // Every entry's path normalised once per folder, not once per entry: the last component of
    // a normalised path is only appended, so the folder's part is the same for every plain name.
    std::string prefix = PathUtil::Normalize(current + PathUtil::Separator + "x");
    prefix.pop_back();
    for (const Platform::FolderItem& item : items) {
      if (interrupt && *interrupt) break;
      FileEntry entry;
      entry.path = IsPlainName(item.name)
                       ? prefix + item.name
                       : PathUtil::Normalize(current + PathUtil::Separator + item.name);
      entry.lastWriteTime = item.lastWriteTime;
      if (item.isFolder) {
        if (recurse) {
          queue.push_back(entry.path);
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
  return results;
}
