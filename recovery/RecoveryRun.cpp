#include "recovery/RecoveryRun.h"

#include <cstdio>
#include <string>
#include <vector>

#include "shared/FileScan.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"

int RunRecovery(int, char**) {
  Logger::Instance().SetLogLevel(LogSeverity::Normal);
  const std::vector<FileEntry> entries =
      ScanFilesRecursive(PathUtil::MakeAbsolute("./replays"), "urf", nullptr);
  int total = 0;
  int stored = 0;
  for (const FileEntry& entry : entries) {
    ++total;
    const std::string chartHash = PathUtil::RelativeTo(
        PathUtil::FolderOf(entry.path), PathUtil::Normalize(PathUtil::MakeAbsolute("./replays")));
    Logf("No chart found for: %s", LogSeverity::Warning, chartHash);
  }
  Logf("Recovered scores from %d/%d replays. press enter to exit.", LogSeverity::Normal, stored, total);
  std::getchar();
  return 0;
}
