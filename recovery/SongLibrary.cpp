/*
 * Finds a chart file by the hash of its contents. The first FindChart scans the folder and fills a
 * map from hash to path; later calls only search that map, so files added in the meantime are not
 * found.
 */
#include "recovery/SongLibrary.h"

#include <cctype>
#include <cstring>

#include "database/ChartHash.h"
#include "shared/DiskFile.h"
#include "shared/FileScan.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"

namespace {

bool HasKshExtension(const std::string& path) {
  std::string extension = PathUtil::ExtensionOf(path);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "ksh";
}

}  // namespace

std::string SongLibrary::FindChart(const std::string& hash) {
  if (!built) Build();
  const auto found = pathsByHash.find(hash);
  return found == pathsByHash.end() ? std::string() : found->second;
}

void SongLibrary::Build() {
  built = true;
  const std::vector<FileEntry> files = ScanFiles(folder, "", true, nullptr);
  int charts = 0;
  for (const FileEntry& entry : files) {
    DiskFile file;
    if (!file.OpenRead(entry.path)) continue;
    // Binary maps need not carry an extension: their magic tells them apart.
    if (!HasKshExtension(entry.path)) {
      char magic[4] = {0};
      if (file.Read(magic, 4) != 4 || std::memcmp(magic, "FXMM", 4) != 0) continue;
      // The hash must cover the file from its first byte, including the magic just read.
      file.Seek(0);
    }
    ++charts;
    // When two files have the same bytes, emplace keeps the path met first, though charts counts
    // both.
    pathsByHash.emplace(HashChartFile(file), entry.path);
  }
  Logf("Found %d chart files under %s", LogSeverity::Normal, charts, folder);
}
