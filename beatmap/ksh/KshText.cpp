/*
 * Strips spaces by locating the first and last other characters, either in place or as a view.
 */
#include "beatmap/ksh/KshText.h"

void TrimBlanks(std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  // Cutting the tail first keeps the index in first valid.
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
}

std::string_view TrimmedBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}
