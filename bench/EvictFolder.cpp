// Drops a folder's files, and nothing else, from the file cache, so that the next run reads them
// from the disk: every file below the folder (links not followed) opened and given
// POSIX_FADV_DONTNEED, on as many threads as the machine has. The files directly in the folder
// (the copies of maps.db the benchmark has just written) are first flushed with fdatasync, since
// pages not yet on the disk cannot be dropped. Benchmark code only (Linux).
//
//   evict-folder FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FileToEvict {
  std::string path;
  bool flushFirst = false;
};

// Adds every regular file below folder, depth first; false when a folder cannot be listed.
bool ListFiles(const std::string& folder, bool top, std::vector<FileToEvict>& files) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) {
    std::fprintf(stderr, "evict-folder: cannot list %s: %s\n", folder.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::vector<std::string> subfolders;
  while (const dirent* item = readdir(listing)) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    std::string path = folder + "/" + item->d_name;
    unsigned char type = item->d_type;
    struct stat info;
    // Some file systems do not say the type in the listing.
    if (type == DT_UNKNOWN && lstat(path.c_str(), &info) == 0)
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    if (type == DT_DIR) {
      subfolders.push_back(std::move(path));
    } else if (type == DT_REG) {
      files.push_back({std::move(path), top});
    }
  }
  closedir(listing);
  for (const std::string& subfolder : subfolders)
    if (!ListFiles(subfolder, false, files)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: evict-folder FOLDER\n", stderr);
    return 2;
  }
  std::vector<FileToEvict> files;
  if (!ListFiles(argv[1], true, files)) return 1;
  std::atomic<std::size_t> next{0};
  auto evict = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      const int fd = open(files[i].path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;  // gone meanwhile, or not readable: nothing of it to drop
      if (files[i].flushFirst) fdatasync(fd);
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
  };
  std::vector<std::thread> threads;
  const unsigned cores = std::thread::hardware_concurrency();
  for (unsigned t = 1; t < cores; ++t) threads.emplace_back(evict);
  evict();
  for (std::thread& thread : threads) thread.join();
  return 0;
}
