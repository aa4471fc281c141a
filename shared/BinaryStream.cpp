/*
 * Moves strings through Serialize in either direction, as a length and bytes or as bare
 * characters.
 */
#include "shared/BinaryStream.h"

bool BinaryStream::SerializeString(std::string& text) {
  if (isReading) {
    std::uint32_t length = 0;
    if (!SerializeValue(length) || length > Remaining()) {
      text.clear();
      return false;
    }
    text.assign(length, '\0');
    if (length > 0 && Serialize(text.data(), length) != length) {
      text.clear();
      return false;
    }
    return true;
  }
  std::uint32_t length = static_cast<std::uint32_t>(text.size());
  if (!SerializeValue(length)) return false;
  return length == 0 || Serialize(text.data(), length) == length;
}

bool BinaryStream::WriteText(const std::string& text) {
  bool complete = true;
  // Serialize stands left of && so that it still runs after a failure: later characters are
  // written, and the result stays false.
  for (char c : text) complete = Serialize(&c, 1) == 1 && complete;
  return complete;
}
