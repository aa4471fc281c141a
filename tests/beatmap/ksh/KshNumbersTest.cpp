#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "beatmap/ksh/KshNumbers.h"

namespace {

// The same integer as std::round for every double: halves, the last doubles below a half, the
// edge of exact integers at 2^52, huge values, infinities and NaN, and a spread of times.
TEST(KshNumbersTest, RoundHalfAwayFromZeroIsStdRound) {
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
  for (double value : values) {
    SCOPED_TRACE(value);
    const double expected = std::round(value);
    const double got = RoundHalfAwayFromZero(value);
    EXPECT_EQ(got, expected);  // equal values; a zero's sign may differ
  }
  EXPECT_TRUE(std::isnan(RoundHalfAwayFromZero(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
