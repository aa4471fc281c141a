/*
 * Parses numbers from chart text with the C library's prefix parsers.
 */
#include "beatmap/ksh/KshNumbers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

std::int32_t KshTextToInt(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll saturates at 64 bits; the clamp then turns 9999999999 into 2147483647.
  return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

double KshTextToDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
