// The floor the full run is measured against: reads every file under the folders given, once,
// in reads of 1 MiB, on one thread, through the same file layer as the tool, and prints the
// files and bytes read. What the tool cannot avoid doing, apart from its inserts.
//
//   read-floor FOLDER...
#include <cstdio>
#include <memory>

#include "shared/DiskFile.h"
#include "shared/FileScan.h"

int main(int argc, char** argv) {
  constexpr std::uint32_t kReadSize = 1u << 20;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadSize]);
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  for (int i = 1; i < argc; ++i) {
    for (const FileEntry& entry : ScanFilesRecursive(argv[i], "", nullptr)) {
      if (entry.type != FileEntryType::File) continue;
      DiskFile file;
      if (!file.OpenRead(entry.path)) return 1;
      for (std::uint64_t read; (read = file.Read(buffer.get(), kReadSize)) > 0;) bytes += read;
      ++files;
    }
  }
  std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes));
  return 0;
}
