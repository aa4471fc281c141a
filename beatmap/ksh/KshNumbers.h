// Reading numbers the way the KSH format expects them, for the conversion and the effect options.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

// The leading decimal integer of a text (blanks and a sign allowed, the rest ignored), 0 without
// one. Out-of-range values saturate at 32 bits whatever the width of long, so that a chart reads
// the same on every platform.
std::int32_t KshTextToInt(const std::string& text);
// The leading floating-point number of a text, 0 without one.
double KshTextToDouble(const std::string& text);
// std::round without the library call (it is taken for every time the conversion computes): the
// nearest integer, halves away from zero. Below 2^52 the truncation and the fraction it leaves
// are exact in double precision; larger values, infinities and NaN come back as they are, as from
// std::round. Only the sign of a zero result may differ (-0.3 gives +0), which no conversion to an
// integer sees.
inline double RoundHalfAwayFromZero(double value) {
  if (!(value < 4503599627370496.0 && value > -4503599627370496.0)) return value;
  const double whole = static_cast<double>(static_cast<std::int64_t>(value));
  const double fraction = value - whole;
  // Without a branch: the fraction is as likely to pass a half as not, which no branch predicts.
  const int step = static_cast<int>(fraction >= 0.5) - static_cast<int>(fraction <= -0.5);
  return whole + static_cast<double>(step);
}
