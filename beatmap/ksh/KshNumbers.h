// Reading numbers the way the KSH format expects them, for the conversion and the effect options.
// Pure functions, safe from any thread.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

// The leading decimal integer of a text (blanks and a sign allowed, the rest ignored), 0 without
// one. Out-of-range values saturate at 32 bits whatever the width of long, so that a chart reads
// the same on every platform.
std::int32_t KshTextToInt(const std::string& text);
// The leading floating-point number of a text, 0 without one.
double KshTextToDouble(const std::string& text);
// std::round of the value as int32, saturating beyond its range, 0 for NaN: the rounding of every
// time the conversion computes, without the library call and in integers once truncated. Below
// 2^52 the truncation and the fraction it leaves are exact in double precision, so halves go away
// from zero exactly as std::round takes them; beyond, the value is an integer already.
inline std::int32_t RoundToInt32(double value) {
  if (value != value) return 0;
  if (!(value < 4503599627370496.0)) return INT32_MAX;
  if (!(value > -4503599627370496.0)) return INT32_MIN;
  const auto whole = static_cast<std::int64_t>(value);
  const double fraction = value - static_cast<double>(whole);
  // Without a branch: the fraction is as likely to pass a half as not, which no branch predicts.
  const std::int64_t rounded =
      whole + static_cast<int>(fraction >= 0.5) - static_cast<int>(fraction <= -0.5);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(rounded, INT32_MIN, INT32_MAX));
}
