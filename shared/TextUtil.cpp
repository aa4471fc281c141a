#include "shared/TextUtil.h"

#include <algorithm>
#include <cstring>

#include "shared/BinaryStream.h"

namespace TextUtil {

bool Split(const std::string& text, const std::string& separator, std::string* left,
           std::string* right) {
  const std::size_t found = text.find(separator);
  if (found == std::string::npos) return false;
  // Copy first: an output may be the very string being split.
  const std::string copy = text;
  if (right) *right = copy.substr(found + separator.size());
  if (left) *left = copy.substr(0, found);
  return true;
}

std::vector<std::string> SplitAll(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string::npos) break;
    parts.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

ReadLineResult ReadLineBounded(BinaryStream& stream, std::string& line,
                               const std::string& terminator, std::size_t maxLength) {
  line.clear();
  // The bytes left are counted here rather than asked of the stream for every byte.
  std::uint64_t left = stream.Remaining();
  const std::size_t terminatorLength = terminator.size();
  // Whole runs of bytes up to the terminator's last byte, from what the stream holds in memory.
  while (left > 0 && terminatorLength > 0) {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t count = std::min<std::uint64_t>(stream.Buffered(&bytes), left);
    if (count == 0) break;
    count = std::min<std::uint64_t>(count, maxLength - line.size());
    const void* found = std::memchr(bytes, terminator.back(), count);
    const std::uint64_t take =
        found ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) - bytes) + 1
              : count;
    line.append(reinterpret_cast<const char*>(bytes), take);
    stream.Skip(take);
    left -= take;
    if (found && line.size() >= terminatorLength &&
        std::memcmp(line.data() + line.size() - terminatorLength, terminator.data(),
                    terminatorLength) == 0) {
      line.resize(line.size() - terminatorLength);
      return ReadLineResult::Line;
    }
    if (line.size() >= maxLength) return ReadLineResult::TooLong;
  }
  // A stream without a buffer at hand: one byte at a time.
  for (; left > 0; --left) {
    char c;
    if (stream.Serialize(&c, 1) != 1) break;
    line.push_back(c);
    if (terminatorLength > 0 && line.size() >= terminatorLength && c == terminator.back() &&
        std::memcmp(line.data() + line.size() - terminatorLength, terminator.data(),
                    terminatorLength) == 0) {
      line.resize(line.size() - terminatorLength);
      return ReadLineResult::Line;
    }
    if (line.size() >= maxLength) return ReadLineResult::TooLong;
  }
  return line.empty() ? ReadLineResult::End : ReadLineResult::Line;
}

bool ReadLine(BinaryStream& stream, std::string& line, const std::string& terminator) {
  return ReadLineBounded(stream, line, terminator, static_cast<std::size_t>(-1)) ==
         ReadLineResult::Line;
}

}  // namespace TextUtil
