// Trimming text the way the KSH format expects, for the parser's lines and the effect names.
// Pure functions, safe from any thread.
#pragma once

#include <string>

// Removes blanks (0x20 only, not tabs) from both ends.
void TrimBlanks(std::string& text);
