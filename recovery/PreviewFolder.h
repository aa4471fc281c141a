// A private folder in the system's temporary folder for a dry run's preview: a copy of maps.db
// upgraded there, or a new one, with whatever opening it writes beside it (the upgrade's backup
// and migrated replay files). Nothing in the game folder is touched. The folder and everything in
// it are removed when the object is destroyed (the databases opened in it must be closed first),
// and also when the run is interrupted (Ctrl-C, SIGTERM, SIGHUP, the console window closed). While
// it exists a file in it is held in use, so that the leftover of a run killed outright can be told
// from the folder of a live run: RemoveLeftoverPreviews removes only the former.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ChartDatabase;

class PreviewFolder {
 public:
  PreviewFolder() = default;
  ~PreviewFolder();
  PreviewFolder(const PreviewFolder&) = delete;
  PreviewFolder& operator=(const PreviewFolder&) = delete;

  // Creates a folder of a name no other run uses. False, with the folder and the system's reason
  // in *problem, when none can be made.
  bool Create(std::string* problem);
  const std::string& Path() const { return path; }
  // A path inside the folder.
  std::string File(const std::string& name) const;

 private:
  std::string path;
  std::intptr_t liveMarker = -1;  // the handle that holds the folder's marker file in use
};

// Removes the preview folders that runs killed outright left in the system's temporary folder
// (none whose run is still going); each removal is logged at Info.
void RemoveLeftoverPreviews();

// Creates folder and replaces database (the game's maps.db, open read-only) by a database in it:
// an upgraded copy of the game's file (copyDatabase) or a new one. The game's file is closed
// before the preview opens, so that nothing keeps it open. False, with the reason in *problem
// and database null, when the folder or the copy cannot be made; logs nothing of its own.
bool OpenPreviewDatabase(PreviewFolder& folder, bool copyDatabase,
                         std::unique_ptr<ChartDatabase>& database, std::string* problem);

// How a maps.db that a real run would create stands, in the words of a run that does not create
// it: "does not exist", or "is an empty file" (SQLite takes an empty file for a new database).
const char* NoDatabaseYet(const std::string& path);
