#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "beatmap/ksh/KshNumbers.h"

namespace {

// The same int32 as std::round saturated to int32 (NaN 0) for every double: halves, the last
// doubles below a half, the edges of int32 and of exact integers at 2^52, huge values, infinities
// and a spread of times.
TEST(KshNumbersTest, RoundToInt32IsStdRoundSaturated) {
  const double below = std::nextafter(0.5, 0.0);
  const double twoTo52 = 4503599627370496.0;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {
      0.0,         -0.0,         0.5,    -0.5,    below,         -below,         1.5,
      2.5,         -2.5,         1e-300, -1e-300, twoTo52 - 0.5, -twoTo52 + 0.5, twoTo52,
      twoTo52 + 2, -twoTo52 - 2, 1e300,  -1e300,  2147483647.5,  -2147483648.5,  inf,
      -inf};
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> times(-1e7, 1e7);
  for (int i = 0; i < 10000; ++i) values.push_back(times(random));
  for (int i = -100; i <= 100; ++i) values.push_back(i / 4.0 + (i % 2) * 1e-9);
  // The doubles next to halves, where a rounding that adds one half first would go wrong.
  for (double half : {0.5, 1.5, 2.5, 1000.5, 123456.5, 2147483646.5, 1099511627775.5}) {
    for (double value : {half, -half}) {
      values.push_back(std::nextafter(value, 0.0));
      values.push_back(std::nextafter(value, value * 2));
    }
  }
  for (double value : values) {
    SCOPED_TRACE(value);
    const double rounded = std::round(value);
    const std::int32_t expected = rounded <= INT32_MIN   ? INT32_MIN
                                  : rounded >= INT32_MAX ? INT32_MAX
                                                         : static_cast<std::int32_t>(rounded);
    EXPECT_EQ(RoundToInt32(value), expected);
  }
  EXPECT_EQ(RoundToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
