/*
 * Gives each test a folder of its own, removed with the object, and reads and writes whole files
 * as bytes. Paths are passed around as UTF-8 strings and turned into filesystem paths by
 * FileSystemPath.
 */
#include "tests/support/TempFolder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "shared/PathUtil.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  // The random number separates test processes, the counter the folders within one process.
  std::random_device device;
  std::ostringstream name;
  name << "score-recovery-test-" << device() << "-" << counter++;
  fs::path folder = fs::temp_directory_path() / name.str();
  fs::create_directories(folder);
  const std::u8string utf8 = folder.u8string();
  path.assign(utf8.begin(), utf8.end());
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so they can be removed.
  for (auto it = fs::recursive_directory_iterator(
           path, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before the iterator advances into the directory, so its contents can then be listed.
    // Links are skipped, as changing permissions through one would reach a folder outside this
    // tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // The iteration visits only what lies below the folder, not the folder itself.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

std::string TempFolder::File(const std::string& relative) const {
  std::string joined = relative;
  for (char& c : joined)
    if (c == '/' || c == '\\') c = PathUtil::Separator;
  return path + PathUtil::Separator + joined;
}

std::filesystem::path FileSystemPath(const std::string& utf8) {
  // Constructing from char8_t makes the bytes read as UTF-8 whatever the system's narrow encoding
  // is.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

bool MakeFolders(const std::string& path) {
  std::error_code error;
  fs::create_directories(FileSystemPath(path), error);
  return !error;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  const fs::path file = FileSystemPath(path);
  std::error_code ignored;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  return WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(FileSystemPath(path), std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened yields an empty string, just like an empty file.
  content << in.rdbuf();
  return content.str();
}
