// The record a storing run leaves beside the copy that undoes it (its own copy of maps.db, or the
// upgrade's backup): what maps.db was like when the run ended (its size, last-write time and
// SHA-1), so that --undo puts the copy back only over the file that run left, never over scores
// the game added since. The record is a small text file named after the copy (RecordPathFor),
// created new and flushed, never written over.
#pragma once

#include <cstdint>
#include <string>

struct DatabaseFileState {
  std::uint64_t size = 0;
  std::uint64_t lastWriteTime = 0;  // Windows file time
  std::string sha1;                 // 40 lowercase hexadecimal digits
};

// The record of the copy at copyPath: copyPath + ".record".
std::string RecordPathFor(const std::string& copyPath);

// Reads the file at path whole and describes it. False, with the reason in *reason, when it
// cannot be opened or read to its end.
bool ReadDatabaseFileState(const std::string& path, DatabaseFileState* state, std::string* reason);

// Describes databasePath as it is now and writes the record of copyPath. False, with the reason in
// *reason and no record left, when the file cannot be read or the record written (one of that name
// exists already, the disk is full). Logs nothing.
bool WriteUndoRecord(const std::string& copyPath, const std::string& databasePath,
                     std::string* reason);

// Reads a record; false when the file is missing or is not a whole record.
bool ReadUndoRecord(const std::string& recordPath, DatabaseFileState* state);
