/*
 * Copies bytes between the caller and memory at a position that each transfer advances. A read is
 * cut to the bytes left, and a write grows the vector when it would pass the end.
 */
#include "shared/MemoryStream.h"

#include <algorithm>
#include <cstring>

std::uint64_t MemoryReader::Serialize(void* out, std::uint32_t length) {
  if (position >= size) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(length, size - position);
  std::memcpy(out, data + position, count);
  position += count;
  return count;
}

bool MemoryReader::Seek(std::uint64_t newPosition) {
  position = newPosition;
  return true;
}

std::uint64_t MemoryWriter::Serialize(void* in, std::uint32_t length) {
  // After a seek past the end, resize fills the gap with zeros.
  if (position + length > bytes.size()) bytes.resize(position + length);
  if (length > 0) std::memcpy(bytes.data() + position, in, length);
  position += length;
  return length;
}

bool MemoryWriter::Seek(std::uint64_t newPosition) {
  position = newPosition;
  return true;
}
