// Reading numbers the way the KSH format expects them, for the conversion and the effect options.
// Pure functions, safe from any thread.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

// The leading decimal integer of a text (blanks and a sign allowed, the rest ignored), 0 without
// one. Out-of-range values saturate at 32 bits whatever the width of long, so that a chart reads
// the same on every platform.
std::int32_t KshTextToInt(const std::string& text);
// The leading floating-point number of a text, 0 without one.
double KshTextToDouble(const std::string& text);
// std::round of the value as int32, saturating beyond its range, 0 for NaN: the rounding of every
// time the conversion computes, without the library call for all but the first millisecond. From
// 1 on, the truncation and the fraction it leaves are exact in double precision (below 2^52;
// beyond, the value is an integer already), so halves go away from zero exactly as every
// library's std::round takes them. Below 1 the libraries do not all agree (some round the largest
// double below one half up): there the platform's own std::round is taken, as it always was.
inline std::int32_t RoundToInt32(double value) {
  if (value != value) return 0;
  if (value < 1.0 && value > -1.0) return static_cast<std::int32_t>(std::round(value));
  if (!(value < 4503599627370496.0)) return INT32_MAX;
  if (!(value > -4503599627370496.0)) return INT32_MIN;
  const auto whole = static_cast<std::int64_t>(value);
  const double fraction = value - static_cast<double>(whole);
  // Without a branch: the fraction is as likely to pass a half as not, which no branch predicts.
  const std::int64_t rounded =
      whole + static_cast<int>(fraction >= 0.5) - static_cast<int>(fraction <= -0.5);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(rounded, INT32_MIN, INT32_MAX));
}
