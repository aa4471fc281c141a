#include "shared/ControlEscape.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendEscape(std::string& out, const char* prefix, std::uint8_t value) {
  out += prefix;
  out += kHexDigits[value >> 4];
  out += kHexDigits[value & 0x0F];
}

// The length of the valid UTF-8 sequence of two or more bytes at text[at], or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or
// a sequence cut short).
std::size_t MultiByteSequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t secondLow = 0x80;  // the second byte's range, narrowed where the lead demands
  std::uint8_t secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(1) < secondLow || byte(1) > secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool NeedsEscape(std::uint8_t byte) { return byte < 0x20 || byte >= 0x7F; }

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && !NeedsEscape(static_cast<std::uint8_t>(text[first]))) ++first;
  if (first == text.size()) return std::string(text);
  std::string out(text.substr(0, first));
  for (std::size_t at = first; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 1;
    if (!NeedsEscape(byte)) {
      out += static_cast<char>(byte);
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x80) {
      AppendEscape(out, "\\x", byte);
    } else if ((length = MultiByteSequenceLength(text, at)) == 0) {
      length = 1;
      AppendEscape(out, "\\x", byte);
    } else if (byte == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) <= 0x9F) {
      AppendEscape(out, "\\u00", static_cast<std::uint8_t>(text[at + 1]));
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}
