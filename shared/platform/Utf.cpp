/*
 * Converts text between UTF-8 bytes and UTF-16 units and reports no errors to the caller.
 * Utf8ToWide gathers a code point across bytes in codePoint, while pending counts the continuation
 * bytes still due, and splits values from 0x10000 up into a surrogate pair. WideToUtf8 goes the
 * other way: it joins a valid pair into four bytes and hands the remaining units to AppendUnit.
 */
#include "shared/platform/Utf.h"

#include <cstdint>

std::u16string Utf8ToWide(const std::string& text) {
  constexpr char16_t kReplacement = 0xFFFD;
  std::u16string result;
  result.reserve(text.size());
  int pending = 0;
  std::uint32_t codePoint = 0;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      if (pending > 0) {
        result.push_back(kReplacement);
        pending = 0;
      }
      result.push_back(byte);
    } else if (byte < 0xC0) {
      // A continuation byte with no sequence open, such as a lone 0x80, becomes one U+FFFD;
      // leaving here keeps the decrement below from taking pending under zero.
      if (pending == 0) {
        result.push_back(kReplacement);
        continue;
      }
      codePoint = (codePoint << 6) | (byte & 0x3F);
      if (--pending == 0) {
        if (codePoint < 0x10000) {
          result.push_back(static_cast<char16_t>(codePoint));
        } else {
          // U+1F600 has the offset 0xF600, so the pair is 0xD83D (0xF600 >> 10 is 0x3D) and
          // 0xDE00.
          const std::uint32_t offset = codePoint - 0x10000;
          result.push_back(static_cast<char16_t>(0xD800 + ((offset >> 10) & 0x3FF)));
          result.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        }
      }
    } else if (byte < 0xE0) {
      pending = 1;
      codePoint = byte & 0x1F;
    } else if (byte < 0xF0) {
      pending = 2;
      codePoint = byte & 0x0F;
    } else if (byte < 0xF8) {
      pending = 3;
      codePoint = byte & 0x07;
    } else {
      result.push_back(kReplacement);
      pending = 0;
    }
  }
  if (pending > 0) result.push_back(kReplacement);
  return result;
}

namespace {
// Takes a unit below 0x10000, for which three bytes are enough; a lone 0xD800 becomes ED A0 80.
void AppendUnit(std::string& out, std::uint32_t unit) {
  if (unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}
}  // namespace

std::string WideToUtf8(const std::u16string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = text[i];
    // After the last unit next is 0, so a high surrogate that ends the text fails the pair test.
    const std::uint32_t next = i + 1 < text.size() ? text[i + 1] : 0;
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      ++i;
      const std::uint32_t codePoint = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      result.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
      result.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
      continue;
    }
    // A surrogate without its partner stands alone; the unit after a lone high surrogate is
    // left for the next turn, since it may open a pair of its own.
    AppendUnit(result, unit);
  }
  return result;
}
