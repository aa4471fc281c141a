#include "recovery/undo/UndoRecord.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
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

namespace {

// The SHA-1 of the whole file, read in order (the records of earlier versions).
bool HashWholeFile(Platform::FileHandle file, std::uint64_t size, std::string* sha1Text,
                   std::string* reason) {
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
  // A read cut short would describe another file.
  if (total != size) {
    *reason = "it could not be read to its end";
    return false;
  }
  *sha1Text = FormatDigest(hash.Finish());
  return true;
}

using PieceDigest = std::array<std::uint8_t, 20>;

// The pieces of one file hashed by several threads, each taking the next piece not yet taken.
class PieceHashing {
 public:
  PieceHashing(const std::string& path, std::uint64_t size, std::uint64_t pieceBytes)
      : path(path),
        size(size),
        pieceBytes(pieceBytes),
        // An empty file is one empty piece, so that its read too finds the end where it should.
        digests(size == 0 ? 1 : static_cast<std::size_t>((size - 1) / pieceBytes + 1)) {}

  std::size_t Pieces() const { return digests.size(); }

  // Hashes pieces until none is left or one failed; file is a handle of the file this thread
  // alone reads through (InvalidFileHandle: a helper's, opened and closed here; a helper that
  // cannot open one, for too many open files, leaves its share to the caller, whose handle
  // reads on). buffer holds a piece and one byte more.
  void Work(Platform::FileHandle file, std::vector<char>& buffer) {
    const bool ownHandle = file == Platform::InvalidFileHandle;
    if (ownHandle) {
      std::uint32_t error = 0;
      file = Platform::OpenFileForReading(path, &error);
      if (file == Platform::InvalidFileHandle) return;
    }
    while (!failed.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= digests.size()) break;
      const std::uint64_t offset = index * pieceBytes;
      const std::uint64_t length = std::min(pieceBytes, size - offset);
      // The last piece asks for one byte more: a file that grew since its size was taken is not
      // the one described.
      const std::uint64_t asked = length + (index + 1 == digests.size() ? 1 : 0);
      if (!Platform::FileSeek(file, offset) ||
          Platform::FileRead(file, buffer.data(), static_cast<std::uint32_t>(asked)) != length) {
        Fail("it could not be read to its end");
        break;
      }
      sha1::SHA1 hash;
      hash.ProcessBytes(buffer.data(), static_cast<std::size_t>(length));
      const std::array<std::uint32_t, 5> words = hash.Finish();
      for (std::size_t word = 0; word < words.size(); ++word)
        for (std::size_t byte = 0; byte < 4; ++byte)
          digests[index][word * 4 + byte] =
              static_cast<std::uint8_t>(words[word] >> (24 - 8 * byte));
    }
    if (ownHandle) Platform::CloseFile(file);
  }

  // The SHA-1 of the pieces' digests, once every Work has returned; false (the reason in
  // *reason) when one failed.
  bool Result(std::string* sha1Text, std::string* reason) {
    if (failed.load()) {
      *reason = failure;
      return false;
    }
    sha1::SHA1 hash;
    for (const PieceDigest& digest : digests) hash.ProcessBytes(digest.data(), digest.size());
    *sha1Text = FormatDigest(hash.Finish());
    return true;
  }

 private:
  void Fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(failureLock);
    if (!failed.exchange(true)) failure = why;
  }

  const std::string& path;
  const std::uint64_t size;
  const std::uint64_t pieceBytes;
  std::vector<PieceDigest> digests;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::string failure;
};

// The threads hashing the pieces of a record: enough to keep the file's reading from the page
// cache busy, no more than there are pieces.
constexpr std::size_t kMostHashingThreads = 8;

bool HashPieces(const std::string& path, Platform::FileHandle file, std::uint64_t size,
                std::uint64_t pieceBytes, std::string* sha1Text, std::string* reason) {
  PieceHashing hashing(path, size, pieceBytes);
  const std::size_t wanted = std::min<std::size_t>(
      {kMostHashingThreads, std::max(1u, std::thread::hardware_concurrency()), hashing.Pieces()});
  const std::size_t bufferBytes = static_cast<std::size_t>(std::min(pieceBytes, size)) + 1;
  std::vector<std::vector<char>> buffers(wanted, std::vector<char>(bufferBytes));
  std::vector<std::thread> helpers;
  helpers.reserve(wanted - 1);
  // A thread that cannot start leaves its share to the others: this one always works.
  try {
    for (std::size_t index = 1; index < wanted; ++index)
      helpers.emplace_back([&hashing, &buffers, index] {
        hashing.Work(Platform::InvalidFileHandle, buffers[index]);
      });
  } catch (const std::system_error&) {
  }
  hashing.Work(file, buffers[0]);
  for (std::thread& helper : helpers) helper.join();
  return hashing.Result(sha1Text, reason);
}

}  // namespace

bool ReadDatabaseFileState(const std::string& path, std::uint64_t pieceBytes,
                           DatabaseFileState* state, std::string* reason) {
  if (pieceBytes > LargestRecordPieceBytes) {
    *reason = "its record names pieces too large to hash";
    return false;
  }
  std::uint32_t error = 0;
  const Platform::FileHandle file = Platform::OpenFileForReading(path, &error);
  if (file == Platform::InvalidFileHandle) {
    *reason = SystemErrorText(error);
    return false;
  }
  DatabaseFileState result;
  result.size = Platform::FileSize(file);
  result.pieceBytes = pieceBytes;
  const bool hashed = pieceBytes == 0
                          ? HashWholeFile(file, result.size, &result.sha1, reason)
                          : HashPieces(path, file, result.size, pieceBytes, &result.sha1, reason);
  Platform::CloseFile(file);
  if (!hashed) return false;
  result.lastWriteTime = Platform::FileLastWriteTime(path);
  *state = result;
  return true;
}

bool WriteUndoRecord(const std::string& copyPath, const std::string& databasePath,
                     std::string* reason) {
  DatabaseFileState state;
  if (!ReadDatabaseFileState(databasePath, RecordPieceBytes, &state, reason)) return false;
  // The SHA-1 of pieces has a key of its own: an earlier version, which knows only "sha1" (of the
  // whole file), takes such a record for none and refuses with the manual steps, never for a
  // file that changed.
  const std::string text =
      FormatString("%s\nsize %llu\nmodified %llu\npieces-sha1 %llu %s\n", kRecordHeading,
                   static_cast<unsigned long long>(state.size),
                   static_cast<unsigned long long>(state.lastWriteTime),
                   static_cast<unsigned long long>(state.pieceBytes), state.sha1);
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
  int hashes = 0;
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
      result.pieceBytes = 0;
      ++hashes;
    } else if (key == "pieces-sha1") {
      const std::size_t split = value.find(' ');
      std::uint64_t pieceBytes = 0;
      if (split == std::string::npos || !ParseNumber(value.substr(0, split), &pieceBytes) ||
          pieceBytes == 0 || pieceBytes > LargestRecordPieceBytes || value.size() - split - 1 != 40)
        return false;
      result.sha1 = value.substr(split + 1);
      result.pieceBytes = pieceBytes;
      ++hashes;
    }
  }
  // Exactly one SHA-1: a record that names two ways of hashing is no whole record.
  if (!heading || !size || !modified || hashes != 1) return false;
  *state = result;
  return true;
}
