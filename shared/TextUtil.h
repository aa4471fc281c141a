// Byte-wise text helpers for line grammars: no locale, no case folding. Separators and
// terminators are byte strings of one or more bytes, matched exactly.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

class BinaryStream;

namespace TextUtil {

// Splits at the first separator. Not found: false, outputs untouched. Found: left gets the text
// before it and right the text after it (either may be null); an output may be text itself.
bool Split(const std::string& text, const std::string& separator, std::string* left,
           std::string* right);
// Splits at every separator; one element more than there are separators, empty pieces kept.
std::vector<std::string> SplitAll(const std::string& text, const std::string& separator);

enum class ReadLineResult { Line, End, TooLong };
// Reads from the stream's position up to and including the terminator, which is removed. A last
// line without terminator counts. Line: a line was read; End: nothing was left. TooLong: the line
// reached maxLength bytes without a terminator (the stream stands after those bytes).
ReadLineResult ReadLineBounded(BinaryStream& stream, std::string& line,
                               const std::string& terminator, std::size_t maxLength);
// ReadLineBounded without a bound: true when a line was read.
bool ReadLine(BinaryStream& stream, std::string& line, const std::string& terminator);

}  // namespace TextUtil
