// Text from data (chart titles, file and folder names, SQLite messages) made safe to print: every
// control character a terminal would act on is replaced by a visible escape, so that such text
// can neither move the cursor, recolour or retitle the console, nor start a line of its own. The
// logger applies it at its boundary (Logger.h); nothing else needs to.
#pragma once

#include <string>
#include <string_view>

// text with each C0 control (0x00-0x1F), DEL and each byte that is not part of valid UTF-8
// written as "\xHH" (tab, line feed and carriage return as "\t", "\n", "\r"), and each C1 control
// (U+0080-U+009F, two bytes in UTF-8) as "\u00HH". Every other character, Japanese text included,
// is kept byte for byte; a text that needs no escape comes back unchanged, and escaping an
// escaped text changes nothing more.
std::string EscapeControlCharacters(std::string_view text);
