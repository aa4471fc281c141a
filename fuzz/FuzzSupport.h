// Helpers shared by the fuzz targets: a quiet logger, a cursor that splits one fuzz input into
// several parameters, and an independent check of UTF-8 text. Header-only, so that each target
// stays one source file that builds both as a libFuzzer binary and into the regression driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared/Logger.h"

// Called once per process: targets run millions of inputs, and every rejected one would
// otherwise print and write a line to the log file.
inline void QuietLogging() {
  static const bool done = [] {
    Logger& logger = Logger::Instance();
    logger.SetConsoleEnabled(false);
    logger.SetLogLevel(static_cast<LogSeverity>(100));
    return true;
  }();
  (void)done;
}

// A broken property is a finding like a crash: print what failed and abort, so that libFuzzer
// keeps the input and the regression driver fails.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// Takes parameters off the front of the input; once it is used up every read gives zero or an
// empty text, so a short input is still a valid one.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  std::uint8_t Byte() { return position < size ? data[position++] : 0; }
  // Text up to the next byte equal to stop (which is consumed) or to the end.
  std::string TextUntil(char stop) {
    std::string text;
    while (position < size && data[position] != static_cast<std::uint8_t>(stop))
      text.push_back(static_cast<char>(data[position++]));
    if (position < size) ++position;
    return text;
  }
  std::string Rest() {
    std::string text(reinterpret_cast<const char*>(data) + position, size - position);
    position = size;
    return text;
  }
  bool Empty() const { return position >= size; }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF.
inline bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length;
    std::uint32_t codePoint;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (codePoint < smallest || codePoint > 0x10FFFF) return false;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
    i += length;
  }
  return true;
}
