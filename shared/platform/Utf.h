// Conversion between UTF-8 (used everywhere inside the program) and UTF-16 (what the Windows
// system calls take), portable code that the Windows side of the platform seam builds on. Both
// are lenient: malformed input becomes U+FFFD or passes through, never an error.
#pragma once

#include <string>

std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
