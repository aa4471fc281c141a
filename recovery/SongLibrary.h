// Chart files found under a songs folder, by the SHA-1 of their bytes (the form of a chart hash),
// for replays whose chart maps.db does not know, or whose chart file in maps.db is gone or is
// another version. The folder is read and hashed once, on the first lookup, so a run whose
// charts are all in maps.db, as indexed, never touches it.
#pragma once

#include <string>
#include <unordered_map>

class SongLibrary {
 public:
  explicit SongLibrary(std::string folder) : folder(std::move(folder)) {}
  const std::string& Folder() const { return folder; }

  // The path of a chart file whose hash is exactly hash, or empty.
  std::string FindChart(const std::string& hash);

 private:
  void Build();

  std::string folder;
  bool built = false;
  std::unordered_map<std::string, std::string> pathsByHash;
};
