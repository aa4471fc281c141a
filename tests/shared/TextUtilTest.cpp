/*
 * Checks how text is cut at separators and how lines are read from a stream. Split cuts at the
 * first separator and SplitAll at each one, while the line readers consume a MemoryReader step by
 * step, so successive calls continue where the last one stopped. The terminator is removed from
 * the line, and the end of the stream is reported apart from an empty line.
 */
#include <gtest/gtest.h>

#include "shared/MemoryStream.h"
#include "shared/TextUtil.h"

namespace {

TEST(TextUtil, SplitOnce) {
  std::string left = "L", right = "R";
  // Without a separator both outputs keep their old values.
  EXPECT_FALSE(TextUtil::Split("abc", "=", &left, &right));
  EXPECT_EQ(left, "L");
  EXPECT_EQ(right, "R");
  ASSERT_TRUE(TextUtil::Split("a=b=c", "=", &left, &right));
  EXPECT_EQ(left, "a");
  EXPECT_EQ(right, "b=c");
  ASSERT_TRUE(TextUtil::Split("|x|y", "|", &left, &right));
  EXPECT_EQ(left, "");
  EXPECT_EQ(right, "x|y");
  ASSERT_TRUE(TextUtil::Split("key=", "=", &left, nullptr));
  EXPECT_EQ(left, "key");
  // The rest may be split again in place.
  std::string rest = "1;2;3";
  // The input is also the output for the right part, so it must not be overwritten before both
  // parts have been taken from it.
  ASSERT_TRUE(TextUtil::Split(rest, ";", &left, &rest));
  EXPECT_EQ(left, "1");
  EXPECT_EQ(rest, "2;3");
}

TEST(TextUtil, SplitAllKeepsEmptyPieces) {
  EXPECT_EQ(TextUtil::SplitAll("a b c", " "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(TextUtil::SplitAll("a  b", " "), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(TextUtil::SplitAll("", " "), (std::vector<std::string>{""}));
  // Four separators give five pieces, including the empty ones at both ends; by the same rule
  // empty text gives one empty piece.
  EXPECT_EQ(TextUtil::SplitAll(",a,,b,", ","), (std::vector<std::string>{"", "a", "", "b", ""}));
  EXPECT_EQ(TextUtil::SplitAll("a<>b", "<>"), (std::vector<std::string>{"a", "b"}));
}

TEST(TextUtil, ReadLineNeedsTheWholeTerminator) {
  const std::string crlfText = "t=1\r\n--\r\nabc";
  MemoryReader crlf(crlfText);
  std::string line = "old";
  ASSERT_TRUE(TextUtil::ReadLine(crlf, line, "\r\n"));
  EXPECT_EQ(line, "t=1");
  ASSERT_TRUE(TextUtil::ReadLine(crlf, line, "\r\n"));
  EXPECT_EQ(line, "--");
  // The last line has no terminator and still counts; only the next call fails, and it clears the
  // line.
  ASSERT_TRUE(TextUtil::ReadLine(crlf, line, "\r\n"));
  EXPECT_EQ(line, "abc");
  EXPECT_FALSE(TextUtil::ReadLine(crlf, line, "\r\n"));
  EXPECT_EQ(line, "");

  const std::string mixedText = "x\ny\r\n";
  MemoryReader mixed(mixedText);
  ASSERT_TRUE(TextUtil::ReadLine(mixed, line, "\r\n"));
  EXPECT_EQ(line, "x\ny");
  // A terminator at the very end does not start another, empty line.
  EXPECT_FALSE(TextUtil::ReadLine(mixed, line, "\r\n"));
}

TEST(TextUtil, ReadLineBoundedStopsAtTheLimit) {
  const std::string streamText = std::string(100, 'a') + "\r\nb";
  MemoryReader stream(streamText);
  std::string line;
  EXPECT_EQ(TextUtil::ReadLineBounded(stream, line, "\r\n", 50), TextUtil::ReadLineResult::TooLong);
  EXPECT_EQ(line.size(), 50u);
  // Only the 50 bytes put in the line are consumed; the rest of the long line stays in the stream.
  EXPECT_EQ(stream.Tell(), 50u);
  const std::string fitsText = "abc\r\n";
  MemoryReader fits(fitsText);
  // The text is five bytes with its terminator, so a limit of exactly five must still accept it.
  EXPECT_EQ(TextUtil::ReadLineBounded(fits, line, "\r\n", 5), TextUtil::ReadLineResult::Line);
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(TextUtil::ReadLineBounded(fits, line, "\r\n", 5), TextUtil::ReadLineResult::End);
}

}  // namespace
