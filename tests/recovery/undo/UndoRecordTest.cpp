// The undo record's description of maps.db: the SHA-1 of its pieces covers every byte of every
// piece whatever the file's size against the pieces, the SHA-1 of the whole file (records of
// earlier versions) is still taken as before, a file read short is no description, and only a
// whole record of one kind or the other is read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/ChartHash.h"
#include "recovery/undo/UndoRecord.h"
#include "tests/support/TempFolder.h"

namespace {

// The digest's 20 bytes from its 40 hexadecimal digits.
std::string DigestBytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

// The SHA-1 of pieces as the record defines it, from the whole content.
std::string PiecesSha1(const std::string& content, std::size_t pieceBytes) {
  std::string digests;
  std::size_t offset = 0;
  do {
    const std::string piece = content.substr(offset, pieceBytes);
    digests += DigestBytes(HashBytes(piece.data(), piece.size()));
    offset += pieceBytes;
  } while (offset < content.size());
  return HashBytes(digests.data(), digests.size());
}

std::string Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return content;
}

TEST(UndoRecord, EveryByteOfEveryPieceDecidesTheDescription) {
  constexpr std::size_t piece = 4096;
  TempFolder folder;
  const std::string path = folder.File("maps.db");
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1,
                                 37 * piece + 5, std::size_t{2} * RecordPieceBytes + 3}) {
    const std::size_t pieceBytes = size > 64 * piece ? RecordPieceBytes : piece;
    SCOPED_TRACE(size);
    std::string content = Content(size);
    ASSERT_TRUE(WriteFileBytes(path, content));
    DatabaseFileState pieces, whole;
    std::string reason;
    ASSERT_TRUE(ReadDatabaseFileState(path, pieceBytes, &pieces, &reason)) << reason;
    ASSERT_TRUE(ReadDatabaseFileState(path, 0, &whole, &reason)) << reason;
    EXPECT_EQ(pieces.size, size);
    EXPECT_EQ(pieces.pieceBytes, pieceBytes);
    EXPECT_EQ(pieces.sha1, PiecesSha1(content, pieceBytes));
    EXPECT_EQ(whole.sha1, HashBytes(content.data(), content.size()));
    EXPECT_EQ(whole.pieceBytes, 0u);
    // One byte changed at the start, inside and at the end of the first, a middle and the last
    // piece: the size stays, the description does not.
    std::vector<std::size_t> places;
    for (const std::size_t start : {std::size_t{0}, size / pieceBytes / 2 * pieceBytes,
                                    size == 0 ? 0 : (size - 1) / pieceBytes * pieceBytes})
      for (const std::size_t at : {start, start + pieceBytes / 2, start + pieceBytes - 1})
        if (at < size) places.push_back(at);
    for (const std::size_t at : places) {
      content[at] = static_cast<char>(content[at] ^ 0x20);
      ASSERT_TRUE(WriteFileBytes(path, content));
      DatabaseFileState changed;
      ASSERT_TRUE(ReadDatabaseFileState(path, pieceBytes, &changed, &reason)) << reason;
      EXPECT_EQ(changed.size, size);
      EXPECT_NE(changed.sha1, pieces.sha1) << "byte " << at;
      content[at] = static_cast<char>(content[at] ^ 0x20);
    }
  }
}

TEST(UndoRecord, AWrittenRecordReadsBackAndOnlyWholeRecordsAreRead) {
  TempFolder folder;
  const std::string database = folder.File("maps.db");
  const std::string copy = folder.File("maps.db_copy.before-recovery");
  ASSERT_TRUE(WriteFileBytes(database, Content(3 * RecordPieceBytes + 17)));
  std::string reason;
  ASSERT_TRUE(WriteUndoRecord(copy, database, &reason)) << reason;
  DatabaseFileState recorded, now;
  ASSERT_TRUE(ReadUndoRecord(RecordPathFor(copy), &recorded));
  ASSERT_TRUE(ReadDatabaseFileState(database, recorded.pieceBytes, &now, &reason)) << reason;
  EXPECT_EQ(recorded.pieceBytes, RecordPieceBytes);
  EXPECT_EQ(recorded.size, now.size);
  EXPECT_EQ(recorded.sha1, now.sha1);
  EXPECT_EQ(recorded.lastWriteTime, now.lastWriteTime);
  // A record of that name is never written over.
  EXPECT_FALSE(WriteUndoRecord(copy, database, &reason));

  const std::string digest(40, 'a');
  const std::string start = "score-recovery undo record\nsize 5\nmodified 7\n";
  struct Case {
    const char* what;
    std::string text;
    bool read;
    std::uint64_t pieceBytes;
  };
  const Case cases[] = {
      {"the whole file's SHA-1 (an earlier version)", start + "sha1 " + digest + "\n", true, 0},
      {"the SHA-1 of pieces", start + "pieces-sha1 4096 " + digest + "\n", true, 4096},
      {"both", start + "sha1 " + digest + "\npieces-sha1 4096 " + digest + "\n", false, 0},
      {"neither", start, false, 0},
      {"pieces of no bytes", start + "pieces-sha1 0 " + digest + "\n", false, 0},
      {"pieces too large", start + "pieces-sha1 67108865 " + digest + "\n", false, 0},
      {"a digest cut short", start + "pieces-sha1 4096 " + digest.substr(1) + "\n", false, 0},
      {"no piece size", start + "pieces-sha1 " + digest + "\n", false, 0},
      {"the last line cut", start + "pieces-sha1 4096 " + digest, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File("case.record");
    ASSERT_TRUE(WriteFileBytes(path, c.text));
    DatabaseFileState state;
    ASSERT_EQ(ReadUndoRecord(path, &state), c.read);
    if (!c.read) continue;
    EXPECT_EQ(state.sha1, digest);
    EXPECT_EQ(state.pieceBytes, c.pieceBytes);
    EXPECT_EQ(state.size, 5u);
  }
}

}  // namespace
