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
