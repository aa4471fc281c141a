// BinaryStream: one symmetric interface for reading and writing. A single Serialize call moves
// bytes from the stream into memory when the stream reads and from memory into the stream when
// it writes, so one routine per data type serves loading and saving. Numbers are little-endian,
// strings and vectors carry a uint32 length or count first.
//
// Reading never trusts the file: every Serialize* helper returns false when the stream ended
// before the value was complete, and a length or count larger than the bytes left is refused
// before anything is allocated. A stream is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

class BinaryStream {
 public:
  explicit BinaryStream(bool reading) : isReading(reading) {}
  virtual ~BinaryStream() = default;

  // Moves length bytes; returns the number of bytes moved.
  virtual std::uint64_t Serialize(void* data, std::uint32_t length) = 0;
  // Sets the absolute position.
  virtual bool Seek(std::uint64_t position) = 0;
  virtual std::uint64_t Tell() const = 0;
  virtual std::uint64_t GetSize() const = 0;
  // The bytes from the position on that the stream already holds in memory, for readers that
  // scan for a delimiter and then Skip what they took; the position does not move. Valid until
  // the next call on the stream. 0 when the stream has none at hand (then read with Serialize).
  virtual std::uint64_t Buffered(const std::uint8_t** data) { return 0; }

  bool SeekFromEnd(std::uint64_t offset) { return Seek(GetSize() - offset); }
  bool Skip(std::uint64_t offset) { return Seek(Tell() + offset); }
  // Bytes between the position and the end (0 when past it).
  std::uint64_t Remaining() const {
    const std::uint64_t size = GetSize(), position = Tell();
    return size > position ? size - position : 0;
  }
  bool IsReading() const { return isReading; }

  // A plain value as its bytes in memory. True when every byte was moved.
  template <typename T>
  bool SerializeValue(T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "SerializeValue takes plain values");
    return Serialize(&value, sizeof(T)) == sizeof(T);
  }

  // uint32 length, then the bytes. Reading: false (text left empty) when the length or the bytes
  // run past the end of the stream.
  bool SerializeString(std::string& text);

  // uint32 count, then each element: plain values through SerializeValue, anything else through
  // serializeElement(stream, element) -> bool. Reading empties the vector first; a count that the
  // remaining bytes cannot hold (at minElementSize bytes each) fails before any allocation, and
  // so does an element that cannot be read whole.
  template <typename T, typename ElementFunction>
  bool SerializeVector(std::vector<T>& items, ElementFunction serializeElement,
                       std::uint64_t minElementSize = 1) {
    std::uint32_t count = 0;
    if (isReading) {
      items.clear();
      if (!SerializeValue(count)) return false;
      if (minElementSize == 0) minElementSize = 1;
      if (count > Remaining() / minElementSize) return false;
      items.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        items.emplace_back();
        if (!serializeElement(*this, items.back())) {
          items.pop_back();
          return false;
        }
      }
      return true;
    }
    count = static_cast<std::uint32_t>(items.size());
    if (!SerializeValue(count)) return false;
    for (T& item : items) {
      if (!serializeElement(*this, item)) return false;
    }
    return true;
  }

  template <typename T>
  bool SerializeVector(std::vector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>,
                  "vectors of non-plain elements need an element function");
    // Plain elements move as one block: a replay of thousands of records is one Serialize call,
    // not one call per record.
    std::uint32_t count = static_cast<std::uint32_t>(items.size());
    if (isReading) {
      items.clear();
      if (!SerializeValue(count)) return false;
      if (count > Remaining() / sizeof(T)) return false;
      items.resize(count);
    } else if (!SerializeValue(count)) {
      return false;
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(items.data());
    std::uint64_t left = static_cast<std::uint64_t>(count) * sizeof(T);
    while (left > 0) {
      const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 1u << 30));
      if (Serialize(bytes, chunk) != chunk) {
        if (isReading) items.clear();
        return false;
      }
      bytes += chunk;
      left -= chunk;
    }
    return true;
  }

  // Writes the bytes of text with one one-byte Serialize call each; no length, no terminator.
  bool WriteText(const std::string& text);

 protected:
  bool isReading;
};
