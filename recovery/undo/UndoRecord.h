// The record a storing run leaves beside the copy that undoes it (its own copy of maps.db, or the
// upgrade's backup): what maps.db was like when the run ended (its size, last-write time and a
// SHA-1 of every byte), so that --undo puts the copy back only over the file that run left, never
// over scores the game added since. The record is a small text file named after the copy
// (RecordPathFor), created new and flushed, never written over.
//
// The SHA-1 is of the file's pieces: the SHA-1 of the SHA-1s of its RecordPieceBytes pieces in
// order, so that the pieces of a large file are hashed on several threads at once. A record of an
// earlier version holds the SHA-1 of the whole file (pieceBytes 0) and is checked as such.
#pragma once

#include <cstdint>
#include <string>

struct DatabaseFileState {
  std::uint64_t size = 0;
  std::uint64_t lastWriteTime = 0;  // Windows file time
  std::string sha1;                 // 40 lowercase hexadecimal digits
  // 0: sha1 is the SHA-1 of the whole file; else of the SHA-1s (20 bytes each, h0 first, each
  // word's high byte first) of its pieces of pieceBytes bytes (the last one shorter).
  std::uint64_t pieceBytes = 0;
};

// The pieces a run's record hashes, and the largest a record may name.
inline constexpr std::uint64_t RecordPieceBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t LargestRecordPieceBytes = std::uint64_t{64} << 20;

// The record of the copy at copyPath: copyPath + ".record".
std::string RecordPathFor(const std::string& copyPath);

// Reads the file at path whole and describes it, its SHA-1 taken the way pieceBytes says (see
// DatabaseFileState; pieces are hashed on up to 8 threads, each reading through a handle of its
// own). False, with the reason in *reason, when it cannot be opened or read to its end (a file
// that grows or shrinks while it is read included).
bool ReadDatabaseFileState(const std::string& path, std::uint64_t pieceBytes,
                           DatabaseFileState* state, std::string* reason);

// Describes databasePath as it is now and writes the record of copyPath. False, with the reason in
// *reason and no record left, when the file cannot be read or the record written (one of that name
// exists already, the disk is full). Logs nothing.
bool WriteUndoRecord(const std::string& copyPath, const std::string& databasePath,
                     std::string* reason);

// Reads a record; false when the file is missing or is not a whole record.
bool ReadUndoRecord(const std::string& recordPath, DatabaseFileState* state);
