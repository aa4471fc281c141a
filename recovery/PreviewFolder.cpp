#include "recovery/PreviewFolder.h"

#include <vector>

#include "database/ChartDatabase.h"
#include "shared/DiskFile.h"
#include "shared/FormatString.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

// The preview writes two levels below its folder (replays/<chart hash>/<file>); a little more
// is allowed, and nothing deeper is followed.
constexpr int kDeepestLevel = 4;

void RemoveTree(const std::string& folder, int level) {
  std::vector<Platform::FolderItem> items;
  if (level <= kDeepestLevel && Platform::ListFolder(folder, items)) {
    for (const Platform::FolderItem& item : items) {
      const std::string path = PathUtil::MakeAbsoluteFrom(item.name, folder);
      // A link is removed as a file and never followed; only a real folder fails that.
      if (Platform::RemoveFile(path)) continue;
      if (item.isFolder) RemoveTree(path, level + 1);
    }
  }
  Platform::RemoveFolder(folder);
}

}  // namespace

PreviewFolder::~PreviewFolder() {
  if (!path.empty()) RemoveTree(path, 0);
}

bool PreviewFolder::Create(std::string* problem) {
  const std::string temporary = Platform::TemporaryFolder();
  if (temporary.empty()) {
    if (problem) *problem = "the system names no temporary folder";
    return false;
  }
  std::uint32_t error = 0;
  const std::int64_t start = Platform::MonotonicNanoseconds();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = PathUtil::MakeAbsoluteFrom(
        FormatString("score-recovery-preview-%lld-%d", static_cast<long long>(start), attempt),
        temporary);
    if (Platform::CreateFolder(candidate, &error)) {
      path = candidate;
      return true;
    }
  }
  if (problem)
    *problem = "no folder can be created in " + temporary + ": " + SystemErrorText(error);
  return false;
}

std::string PreviewFolder::File(const std::string& name) const {
  return PathUtil::MakeAbsoluteFrom(name, path);
}

bool OpenPreviewDatabase(PreviewFolder& folder, bool copyDatabase,
                         std::unique_ptr<ChartDatabase>& database, std::string* problem) {
  problem->clear();
  const std::string copy = folder.Create(problem) ? folder.File("maps.db") : std::string();
  if (!copy.empty() && copyDatabase) {
    // Copied through the read-only connection, which sees what the game committed (also in
    // WAL mode); then closed, so that nothing of this run keeps the game's file open.
    if (!database->SaveCopy(copy, problem)) *problem = "the copy of it failed: " + *problem;
  }
  database.reset();
  if (!problem->empty()) return false;
  ChartDatabaseOptions previewOptions;
  previewOptions.path = copy;
  previewOptions.indexScores = false;
  // Relative chart paths of the old file lie in the game folder, not beside the copy.
  previewOptions.chartFolder = PathUtil::BaseFolder();
  database = std::make_unique<ChartDatabase>(previewOptions);
  return true;
}

const char* NoDatabaseYet(const std::string& path) {
  return Platform::IsFile(path) ? "is an empty file" : "does not exist";
}
