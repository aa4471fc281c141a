/*
 * Checks that values written through the binary streams come back unchanged, in memory and through
 * a disk file, and that bad input is refused. The same Serialize calls write on a writer and read
 * on a reader, so fields must be read in the order they were written. Strings and vectors carry a
 * four-byte count ahead of their contents. The file streams work on a DiskFile that the test opens
 * first and that must outlive them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/DiskFile.h"
#include "shared/FileStream.h"
#include "shared/MemoryStream.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

struct Point {
  std::int32_t x;
  std::int32_t y;
};

// Gives 31 bytes: 4 for the number, 4 + 3 for the text and 4 + 2 * 8 for the points. The tests
// below rely on this layout.
std::vector<std::uint8_t> WriteSample() {
  MemoryWriter writer;
  std::uint32_t number = 0x01020304;
  // The explicit length keeps the zero byte and what follows; built from the literal alone, the
  // string would end after "a".
  std::string text("a\0b", 3);
  std::vector<Point> points{{1, 2}, {3, 4}};
  writer.SerializeValue(number);
  writer.SerializeString(text);
  writer.SerializeVector(points);
  return writer.Bytes();
}

TEST(BinaryStream, ValuesStringsAndVectorsRoundTripLittleEndian) {
  const std::vector<std::uint8_t> bytes = WriteSample();
  ASSERT_EQ(bytes.size(), 4u + 4u + 3u + 4u + 16u);
  EXPECT_EQ(bytes[0], 0x04);  // little-endian
  EXPECT_EQ(bytes[4], 3);     // the string's length comes first

  MemoryReader reader(bytes);
  std::uint32_t number = 0;
  std::string text;
  // Starts with an element of its own, to show that reading replaces the contents instead of
  // adding to them.
  std::vector<Point> points{{9, 9}};
  ASSERT_TRUE(reader.SerializeValue(number));
  ASSERT_TRUE(reader.SerializeString(text));
  ASSERT_TRUE(reader.SerializeVector(points));
  EXPECT_EQ(number, 0x01020304u);
  EXPECT_EQ(text, std::string("a\0b", 3));  // embedded zero bytes included
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].y, 4);
}

TEST(BinaryStream, EveryTruncatedPrefixFailsInsteadOfLeavingDefaults) {
  const std::vector<std::uint8_t> bytes = WriteSample();
  // Stops one short of the full size, so each prefix lacks at least one byte. With 11 bytes, for
  // example, the number and the text are read and the vector fails at its missing count.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    MemoryReader reader(bytes.data(), length);
    std::uint32_t number = 0;
    std::string text;
    std::vector<Point> points;
    const bool complete = reader.SerializeValue(number) && reader.SerializeString(text) &&
                          reader.SerializeVector(points);
    EXPECT_FALSE(complete) << "prefix of " << length << " bytes";
  }
}

TEST(BinaryStream, HugeCountsAreRefusedBeforeAllocating) {
  MemoryWriter writer;
  std::uint32_t hugeCount = 0xFFFFFFFFu;
  writer.SerializeValue(hugeCount);
  // Eight bytes follow the count, so the reader is not simply at its end: it has to compare the
  // count with what remains. Believing it would mean room for about 4 billion points of 8 bytes
  // each.
  std::uint64_t filler = 0;
  writer.SerializeValue(filler);
  {
    MemoryReader reader(writer.Bytes());
    std::vector<Point> points;
    EXPECT_FALSE(reader.SerializeVector(points));
    EXPECT_TRUE(points.empty());
  }
  {
    MemoryReader reader(writer.Bytes());
    std::string text;
    EXPECT_FALSE(reader.SerializeString(text));
    EXPECT_TRUE(text.empty());
  }
}

TEST(BinaryStream, WriteTextWritesBareBytes) {
  MemoryWriter writer;
  EXPECT_TRUE(writer.WriteText("line\n"));
  EXPECT_EQ(writer.Text(), "line\n");
}

TEST(DiskFile, OpenFailureLogsOneWarningWithThePathAndReason) {
  TempFolder folder;
  LogCapture log;
  DiskFile file;
  const std::string missing = folder.File("missing.bin");
  EXPECT_FALSE(file.OpenRead(missing));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(log.Count(LogSeverity::Warning, "Failed to open file for reading " + missing + ": "), 1)
      << log.Dump();
  EXPECT_FALSE(file.OpenRead(folder.Path()));  // a folder is not a readable file
  EXPECT_FALSE(file.OpenWrite(folder.File("no/such/folder/x"), true));
  // The two lines are those of the missing file and the folder; the failed OpenWrite was passed
  // true and adds none.
  EXPECT_EQ(log.Lines().size(), 2u) << log.Dump();  // the quiet open says nothing
  EXPECT_EQ(SystemErrorText(0), "No additional info available");
  EXPECT_FALSE(SystemErrorText(2).empty());
}

TEST(DiskFile, ReopeningClosesTheFirstFile) {
  TempFolder folder;
  ASSERT_TRUE(WriteFileBytes(folder.File("a"), "aaaa"));
  LogCapture log;
  DiskFile file;
  ASSERT_TRUE(file.OpenRead(folder.File("a")));
  // "b" was never written, so this open fails, and the file opened before it must still not stay
  // open.
  EXPECT_FALSE(file.OpenRead(folder.File("b")));
  EXPECT_FALSE(file.IsOpen());
}

TEST(FileStreams, WriterAndReaderAgreeAcrossTheBuffer) {
  TempFolder folder;
  const std::string path = folder.File("data.bin");
  std::string big(200 * 1024, '\0');
  // The pattern takes all 256 byte values before it repeats, so a lost or doubled byte at a
  // buffer's edge shows in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  {
    DiskFile file;
    ASSERT_TRUE(file.OpenWrite(path));
    // Nothing flushes explicitly. Being declared after the file, the writer is destroyed before it
    // at the end of this block, and only then is the path opened for reading.
    FileWriter writer(file);
    std::string small = "hello";
    ASSERT_TRUE(writer.SerializeString(small));
    ASSERT_TRUE(writer.SerializeString(big));
    for (char c : std::string("tail")) writer.Serialize(&c, 1);
    // The position counts all bytes accepted so far, 204817 here, whether or not they have reached
    // the disk.
    EXPECT_EQ(writer.Tell(), 4u + 5u + 4u + big.size() + 4u);
  }
  DiskFile file;
  ASSERT_TRUE(file.OpenRead(path));
  FileReader reader(file);
  EXPECT_EQ(reader.GetSize(), 4u + 5u + 4u + big.size() + 4u);
  std::string small, large;
  ASSERT_TRUE(reader.SerializeString(small));
  ASSERT_TRUE(reader.SerializeString(large));
  EXPECT_EQ(small, "hello");
  EXPECT_EQ(large, big);
  char tail[4];
  EXPECT_EQ(reader.Serialize(tail, 4), 4u);
  EXPECT_EQ(std::string(tail, 4), "tail");
  EXPECT_EQ(reader.Serialize(tail, 4), 0u);  // at the end: nothing moves

  // Seeking back, skipping and seeking from the end.
  ASSERT_TRUE(reader.Seek(4));
  char five[5];
  EXPECT_EQ(reader.Serialize(five, 5), 5u);
  EXPECT_EQ(std::string(five, 5), "hello");
  // The position is 9 after "hello"; skipping the 4-byte length of the big string and 100000 of
  // its bytes lands on big[100000].
  ASSERT_TRUE(reader.Skip(4 + 100000));
  char one;
  reader.Serialize(&one, 1);
  EXPECT_EQ(one, big[100000]);
  ASSERT_TRUE(reader.SeekFromEnd(0));
  EXPECT_EQ(reader.Tell(), reader.GetSize());
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(FileStreams, EmptyFile) {
  TempFolder folder;
  ASSERT_TRUE(WriteFileBytes(folder.File("empty"), ""));
  DiskFile file;
  ASSERT_TRUE(file.OpenRead(folder.File("empty")));
  FileReader reader(file);
  EXPECT_EQ(reader.GetSize(), 0u);
  EXPECT_EQ(reader.Tell(), 0u);
  std::uint32_t value = 7;
  // Even a single value fails on a file with no bytes, though opening it and asking its size work.
  EXPECT_FALSE(reader.SerializeValue(value));
}

}  // namespace
