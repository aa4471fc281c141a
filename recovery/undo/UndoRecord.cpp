#include "recovery/undo/UndoRecord.h"

#include <vector>

#include "database/ChartHash.h"
#include "shared/DiskFile.h"
#include "shared/FormatString.h"
#include "shared/platform/Platform.h"

namespace {

// The first line of every record: a file of another kind is never taken for one.
constexpr const char kRecordHeading[] = "score-recovery undo record";

bool ParseNumber(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

}  // namespace

std::string RecordPathFor(const std::string& copyPath) { return copyPath + ".record"; }

bool ReadDatabaseFileState(const std::string& path, DatabaseFileState* state, std::string* reason) {
  std::uint32_t error = 0;
  const Platform::FileHandle file = Platform::OpenFileForReading(path, &error);
  if (file == Platform::InvalidFileHandle) {
    *reason = SystemErrorText(error);
    return false;
  }
  DatabaseFileState result;
  result.size = Platform::FileSize(file);
  sha1::SHA1 hash;
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const std::uint64_t count =
        Platform::FileRead(file, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (count == 0) break;
    hash.ProcessBytes(buffer.data(), static_cast<std::size_t>(count));
    total += count;
  }
  Platform::CloseFile(file);
  // A read cut short would describe another file.
  if (total != result.size) {
    *reason = "it could not be read to its end";
    return false;
  }
  result.sha1 = FormatDigest(hash.Finish());
  result.lastWriteTime = Platform::FileLastWriteTime(path);
  *state = result;
  return true;
}

bool WriteUndoRecord(const std::string& copyPath, const std::string& databasePath,
                     std::string* reason) {
  DatabaseFileState state;
  if (!ReadDatabaseFileState(databasePath, &state, reason)) return false;
  const std::string text =
      FormatString("%s\nsize %llu\nmodified %llu\nsha1 %s\n", kRecordHeading,
                   static_cast<unsigned long long>(state.size),
                   static_cast<unsigned long long>(state.lastWriteTime), state.sha1);
  const std::string recordPath = RecordPathFor(copyPath);
  DiskFile file;
  if (!file.CreateNew(recordPath)) {
    *reason = SystemErrorText(file.LastError());
    return false;
  }
  const bool written =
      file.Write(text.data(), static_cast<std::uint32_t>(text.size())) == text.size() &&
      file.FlushToDisk();
  if (!written) {
    *reason = SystemErrorText(file.LastError());
    file.Close();
    Platform::RemoveFile(recordPath);
    return false;
  }
  return true;
}

bool ReadUndoRecord(const std::string& recordPath, DatabaseFileState* state) {
  if (!Platform::IsFile(recordPath)) return false;
  DiskFile file;
  if (!file.OpenRead(recordPath)) return false;
  std::string text(256, '\0');
  const std::uint64_t count = file.Read(text.data(), static_cast<std::uint32_t>(text.size()));
  text.resize(static_cast<std::size_t>(count));
  DatabaseFileState result;
  bool heading = false, size = false, modified = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line without its end: the record was cut
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (line == kRecordHeading) {
      heading = true;
    } else if (key == "size") {
      size = ParseNumber(value, &result.size);
    } else if (key == "modified") {
      modified = ParseNumber(value, &result.lastWriteTime);
    } else if (key == "sha1" && value.size() == 40) {
      result.sha1 = value;
    }
  }
  if (!heading || !size || !modified || result.sha1.empty()) return false;
  *state = result;
  return true;
}
