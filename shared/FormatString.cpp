/*
 * Formats into a stack buffer first and allocates a second, exact-sized pass only for longer text;
 * a formatting error gives an empty string.
 */
#include "shared/FormatString.h"

#include <cstdarg>
#include <cstdio>

std::string FormatStringRaw(const char* format, ...) {
  char small[512];
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  // The first pass uses up its argument list, so the second needs this copy.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(copy);
    return std::string();
  }
  // 511 characters fit with the terminator; 512 do not.
  if (static_cast<std::size_t>(length) < sizeof small) {
    va_end(copy);
    return std::string(small, static_cast<std::size_t>(length));
  }
  std::string result(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(result.data(), result.size(), format, copy);
  va_end(copy);
  result.resize(static_cast<std::size_t>(length));
  return result;
}
