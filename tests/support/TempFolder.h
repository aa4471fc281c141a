// A fresh folder under the system's temporary folder, removed with everything in it when the
// object dies. Small file helpers for building fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path; }
  // Path of a name inside the folder ("a/b.txt" is joined with the platform's separator).
  std::string File(const std::string& relative) const;

 private:
  std::string path;
};

// A UTF-8 path as std::filesystem takes it: on Windows a plain narrow string would be read in the
// ANSI code page, and a non-ASCII name would name another file.
std::filesystem::path FileSystemPath(const std::string& utf8);

// Writes bytes to a file, creating its parent folders. Returns false on failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
bool MakeFolders(const std::string& path);
