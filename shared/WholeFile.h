// Files that appear under their final name only whole. The content is written under a
// temporary name beside the destination (the destination's name plus TemporarySuffix, which no
// file of the game or of a finished run ends with), flushed to disk and then renamed over the
// destination in one step, so that a kill, a crash or a full disk leaves the old file or the
// whole new one, and at worst a temporary that RemoveLeftovers recognises and removes at the
// next start. A file published under a name the program chose (a backup, a migrated replay) never
// replaces anything: it takes that name or the next free one. Nothing here logs except
// RemoveLeftovers.
#pragma once

#include <cstdint>
#include <string>

namespace WholeFile {

inline constexpr const char* TemporarySuffix = ".score-recovery-partial";

// The temporary name the content of destination is written under.
std::string TemporaryPathFor(const std::string& destination);

// Copies source onto destination (replacing a file of that name) through the temporary: on
// failure the destination is as it was, no temporary is left and *error (when given) holds the
// system error code. For a destination the player named by its purpose (maps.db put back by
// --undo), never for a name the program chose.
bool Copy(const std::string& source, const std::string& destination,
          std::uint32_t* error = nullptr);

// Renames the finished and flushed TemporaryPathFor(destination) over destination. On failure
// the temporary is removed, the destination is as it was and *error (when given) holds the
// system error code.
bool Publish(const std::string& destination, std::uint32_t* error = nullptr);

// destination with "_<number>" before its extension (the part of its file name from the last
// '.'), or as it is for number 1: "maps.db_2021-03-04_10-05-09.bak" -> "..._10-05-09_2.bak".
std::string NumberedName(const std::string& destination, int number);

// Renames the finished and flushed TemporaryPathFor(destination) to the first of
// NumberedName(destination, 1), NumberedName(destination, 2), ... that nothing has (never
// replacing anything), set in *published. On failure (every name taken, or another error) the
// temporary is removed and *error (when given) holds the system error code.
bool PublishUnderFreeName(const std::string& destination, std::string* published,
                          std::uint32_t* error = nullptr);

// Removes every temporary in folder whose name starts with namePrefix: what a killed run left.
// Logs one Info line per file removed and one Warning (naming the file and the reason) per file
// that cannot be removed.
void RemoveLeftovers(const std::string& folder, const std::string& namePrefix);

}  // namespace WholeFile
