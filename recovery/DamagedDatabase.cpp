#include "recovery/DamagedDatabase.h"

#include <vector>

#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string NewestBackupBeside(const std::string& path) {
  std::string name;
  const std::string folder = PathUtil::FolderOf(path, &name);
  const std::string prefix = name + "_";
  std::vector<Platform::FolderItem> items;
  if (!Platform::ListFolder(folder, items)) return std::string();
  // The time in the names ("%F_%H-%M-%S") sorts as text in the order of time.
  std::string newest;
  std::string newestTime;
  for (const Platform::FolderItem& item : items) {
    if (item.isFolder || item.name.rfind(prefix, 0) != 0) continue;
    std::string time;
    for (const char* extension : {".bak", ".before-recovery"}) {
      if (EndsWith(item.name, extension))
        time = item.name.substr(prefix.size(), item.name.size() - prefix.size() -
                                                   std::char_traits<char>::length(extension));
    }
    if (time.empty() || time < newestTime) continue;
    const std::string candidate = PathUtil::MakeAbsoluteFrom(item.name, folder);
    if (!Platform::IsFile(candidate)) continue;
    newest = candidate;
    newestTime = time;
  }
  return newest;
}

std::string DamagedDatabaseRemedy(const std::string& path) {
  // Salvage first: it keeps the damaged file and loses nothing that can still be read, where a
  // backup lacks every score stored since it was taken (the replays bring those back).
  const std::string salvage =
      "Close the game and run the tool again with --salvage to rebuild it from what can still be "
      "read (with --dry-run --salvage to see first), or restore a backup: ";
  const std::string backup = NewestBackupBeside(path);
  if (!backup.empty())
    return salvage + "close the game, move " + path + " away, put " + backup +
           " (the newest backup beside it) in its place, then run the tool again.";
  return salvage + "one of your own (none lies beside it).";
}

void LogDamagedDatabase(const std::string& path, const std::string& cause,
                        const std::string& whatWasDone) {
  Logf("maps.db is damaged: %s cannot be read (%s). %s %s", LogSeverity::Error, path, cause,
       whatWasDone, DamagedDatabaseRemedy(path));
}
