#include "shared/WholeFile.h"

#include <vector>

#include "shared/DiskFile.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace WholeFile {

std::string TemporaryPathFor(const std::string& destination) {
  return destination + TemporarySuffix;
}

bool Copy(const std::string& source, const std::string& destination, std::uint32_t* error) {
  const std::string temporary = TemporaryPathFor(destination);
  // A leftover of a killed run is removed first, so that the copy creates a file of its own
  // (never one that a link of that name would lead to).
  if (!Platform::RemoveFile(temporary, error)) return false;
  if (!Platform::CopyFileTo(source, temporary, true, error)) return false;
  return Publish(destination, error);
}

bool Publish(const std::string& destination, std::uint32_t* error) {
  const std::string temporary = TemporaryPathFor(destination);
  if (Platform::RenameFile(temporary, destination, error)) return true;
  Platform::RemoveFile(temporary);
  return false;
}

std::string NumberedName(const std::string& destination, int number) {
  if (number <= 1) return destination;
  const std::size_t nameStart = destination.find_last_of("/\\") + 1;  // 0 without a folder
  std::size_t dot = destination.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = destination.size();
  return destination.substr(0, dot) + "_" + std::to_string(number) + destination.substr(dot);
}

bool PublishUnderFreeName(const std::string& destination, std::string* published,
                          std::uint32_t* error) {
  // Far more than the runs of one second could take; a bound all the same, for a folder whose
  // every name is taken by something that cannot be examined.
  constexpr int kMostNames = 10000;
  const std::string temporary = TemporaryPathFor(destination);
  std::uint32_t code = 0;
  for (int number = 1; number <= kMostNames; ++number) {
    const std::string name = NumberedName(destination, number);
    if (Platform::RenameFileNoReplace(temporary, name, &code)) {
      if (published) *published = name;
      return true;
    }
    if (!Platform::IsAlreadyExistsError(code)) break;
  }
  Platform::RemoveFile(temporary);
  if (error) *error = code;
  return false;
}

void RemoveLeftovers(const std::string& folder, const std::string& namePrefix) {
  std::vector<Platform::FolderItem> items;
  if (!Platform::ListFolder(folder, items)) return;
  const std::string suffix = TemporarySuffix;
  for (const Platform::FolderItem& item : items) {
    const std::string& name = item.name;
    if (item.isFolder || name.size() < namePrefix.size() + suffix.size() ||
        name.compare(0, namePrefix.size(), namePrefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string path = PathUtil::MakeAbsoluteFrom(name, folder);
    std::uint32_t error = 0;
    if (Platform::RemoveFile(path, &error)) {
      Logf("Removed [%s], an incomplete copy left by an interrupted run", LogSeverity::Info, path);
    } else {
      Logf(
          "Could not remove [%s], an incomplete copy left by an interrupted run (%s); it can be "
          "deleted by hand",
          LogSeverity::Warning, path, SystemErrorText(error));
    }
  }
}

}  // namespace WholeFile
