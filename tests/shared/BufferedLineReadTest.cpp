// Line reading takes whole runs of bytes from a stream's buffer: the lines must come out the same
// as byte by byte, also where a terminator or a line straddles the end of a file reader's buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/DiskFile.h"
#include "shared/FileStream.h"
#include "shared/MemoryStream.h"
#include "shared/TextUtil.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr std::size_t kReaderBuffer = 64 * 1024;

// A stream that offers no buffer, so the reader falls back to one byte at a time.
class UnbufferedReader : public BinaryStream {
 public:
  explicit UnbufferedReader(const std::string& bytes) : BinaryStream(true), inner(bytes) {}
  std::uint64_t Serialize(void* data, std::uint32_t length) override {
    return inner.Serialize(data, length);
  }
  bool Seek(std::uint64_t position) override { return inner.Seek(position); }
  std::uint64_t Tell() const override { return inner.Tell(); }
  std::uint64_t GetSize() const override { return inner.GetSize(); }

 private:
  MemoryReader inner;
};

std::vector<std::string> AllLines(BinaryStream& stream) {
  std::vector<std::string> lines;
  std::string line;
  while (TextUtil::ReadLine(stream, line, "\r\n")) lines.push_back(line);
  return lines;
}

TEST(BufferedLineRead, LinesAreTheSameFromAFileAcrossItsBufferAsByteByByte) {
  struct Case {
    const char* name;
    std::string text;
  };
  // "t=1\r\n" and the filler end one byte before the end of the first buffer.
  const std::string filler(kReaderBuffer - 6, 'a');
  const std::vector<Case> cases = {
      // "\r" is the buffer's last byte, "\n" the next buffer's first.
      {"terminator split", "t=1\r\n" + filler + "\r\nnext\r\n"},
      // A lone "\n" after the boundary does not end the line.
      {"bare LF at the boundary", "t=1\r\n" + filler + "x\nstill\r\nlast"},
      {"line longer than the buffer", "a\r\n" + std::string(3 * kReaderBuffer, 'b') + "\r\nc\r\n"},
      {"ends with CR", "x\r\ny\r"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnbufferedReader unbuffered(c.text);
    const std::vector<std::string> expected = AllLines(unbuffered);
    ASSERT_GE(expected.size(), 2u);

    MemoryReader memory(c.text);
    EXPECT_EQ(AllLines(memory), expected);

    const std::string path = folder.File("lines.txt");
    ASSERT_TRUE(WriteFileBytes(path, c.text));
    DiskFile file;
    ASSERT_TRUE(file.OpenRead(path));
    FileReader reader(file);
    EXPECT_EQ(AllLines(reader), expected);
    EXPECT_EQ(reader.Tell(), c.text.size());
  }
}

TEST(BufferedLineRead, TheBoundStopsInsideABufferedRun) {
  const std::string text = std::string(100, 'a') + "\r\nb\r\n";
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    MemoryReader memory(text);
    UnbufferedReader unbuffered(text);
    BinaryStream& stream = buffered ? static_cast<BinaryStream&>(memory) : unbuffered;
    std::string line;
    EXPECT_EQ(TextUtil::ReadLineBounded(stream, line, "\r\n", 60),
              TextUtil::ReadLineResult::TooLong);
    EXPECT_EQ(line.size(), 60u);
    EXPECT_EQ(stream.Tell(), 60u);
    EXPECT_EQ(TextUtil::ReadLineBounded(stream, line, "\r\n", 60), TextUtil::ReadLineResult::Line);
    EXPECT_EQ(line, std::string(40, 'a'));
  }
}

}  // namespace
