#include "recovery/PreviewFolder.h"

#include <vector>

#include "database/ChartDatabase.h"
#include "shared/DiskFile.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

constexpr const char kPreviewPrefix[] = "score-recovery-preview-";
// Held in use by the run that made the folder for as long as the folder is its own.
constexpr const char kLiveMarker[] = "run-in-progress";

}  // namespace

PreviewFolder::~PreviewFolder() {
  if (path.empty()) return;
  // The marker goes first: on Windows a file removed while open stays until it is closed.
  Platform::RemoveFile(File(kLiveMarker));
  Platform::CloseFile(liveMarker);
  Platform::RemoveTree(path);
  Platform::ForgetFolderAtInterrupt();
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
        FormatString("%s%lld-%d", kPreviewPrefix, static_cast<long long>(start), attempt),
        temporary);
    // Removed at an interrupt from the moment it exists; without the handlers (a path too long
    // for them) an interrupt leaves it, and the next dry run or verify run removes it.
    if (!Platform::CreateFolderRemovedAtInterrupt(candidate, &error)) continue;
    // Another run cleaning leftovers may claim the new folder before its marker exists: then the
    // marker cannot be made here, and the next name is tried.
    const Platform::FileHandle marker =
        Platform::CreateNewFileInUse(PathUtil::MakeAbsoluteFrom(kLiveMarker, candidate), &error);
    if (marker == Platform::InvalidFileHandle) {
      Platform::RemoveTree(candidate);
      Platform::ForgetFolderAtInterrupt();
      continue;
    }
    path = candidate;
    liveMarker = marker;
    return true;
  }
  if (problem)
    *problem = "no folder can be created in " + temporary + ": " + SystemErrorText(error);
  return false;
}

namespace {

// Takes the marker of a preview folder that no live run holds, so that no run can claim the
// folder while it is removed: false when a live run holds it (or it cannot be taken).
Platform::FileHandle ClaimLeftover(const std::string& marker) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint32_t error = 0;
    const Platform::FileHandle claimed = Platform::CreateNewFileInUse(marker, &error);
    if (claimed != Platform::InvalidFileHandle) return claimed;
    // A marker that is there but in use by nobody is a killed run's: it goes, and is taken anew.
    bool inUse = false;
    if (!Platform::RemoveFileUnlessInUse(marker, &inUse, &error) || inUse) break;
  }
  return Platform::InvalidFileHandle;
}

}  // namespace

void RemoveLeftoverPreviews() {
  const std::string temporary = Platform::TemporaryFolder();
  std::vector<Platform::FolderItem> items;
  if (temporary.empty() || !Platform::ListFolder(temporary, items)) return;
  const std::string realTemporary = Platform::RealPath(temporary);
  for (const Platform::FolderItem& item : items) {
    if (item.name.rfind(kPreviewPrefix, 0) != 0) continue;
    const std::string folder = PathUtil::MakeAbsoluteFrom(item.name, temporary);
    // No run makes a link of that name: it goes itself, and nothing is made where it leads.
    const bool link =
        Platform::RealPath(folder) !=
        PathUtil::MakeAbsoluteFrom(item.name, realTemporary.empty() ? temporary : realTemporary);
    // A live run holds its marker from the moment its folder is its own; a new folder whose
    // marker is not made yet is claimed here first, and its run tries another name.
    const std::string marker = PathUtil::MakeAbsoluteFrom(kLiveMarker, folder);
    const Platform::FileHandle claimed = link ? Platform::InvalidFileHandle : ClaimLeftover(marker);
    if (!link && claimed == Platform::InvalidFileHandle) continue;
    if (!link) {
      // Removed before it is closed, as its own run would: on Windows an open file stays.
      Platform::RemoveFile(marker);
      Platform::CloseFile(claimed);
    }
    if (Platform::RemoveTree(folder))
      Logf("Removed %s, a preview that an interrupted run left behind", LogSeverity::Info, folder);
  }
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
