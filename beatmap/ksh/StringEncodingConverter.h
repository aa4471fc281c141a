// Converting text of a known legacy encoding to UTF-8, through the system's conversion of the
// encoding's code page (Platform::ConvertCodePageToUtf8: iconv on POSIX, the code page calls on
// Windows). Calls may come from any thread: on POSIX each thread keeps its own conversion of each
// code page, opened once and reset before every text, so a text converts as with a new one.
#pragma once

#include <cstdint>
#include <string>

#include "beatmap/ksh/StringEncoding.h"

class StringEncodingConverter {
 public:
  // The text as UTF-8. Unknown and UTF8 text comes back as it is. The conversion is all or
  // nothing: when the encoding cannot be opened or the text holds a sequence that is invalid in
  // it, one Error line is logged and the text comes back unchanged.
  static std::string ToUTF8(StringEncoding encoding, const char* text, std::uint64_t length);
  static std::string ToUTF8(StringEncoding encoding, const std::string& text) {
    return ToUTF8(encoding, text.data(), text.size());
  }
};
