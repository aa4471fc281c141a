// Trimming text the way the KSH format expects, for the parser's lines and the effect names.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

// Removes blanks (0x20 only, not tabs) from both ends.
void TrimBlanks(std::string& text);
// The text without the blanks (0x20 only) at both ends; a view into the same characters.
std::string_view TrimmedBlanks(std::string_view text);
