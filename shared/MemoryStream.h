// Streams over memory: MemoryReader reads a byte range that it does not own (the bytes must
// outlive the reader); MemoryWriter appends to (or overwrites within) a vector that it owns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/BinaryStream.h"

class MemoryReader : public BinaryStream {
 public:
  MemoryReader(const void* data, std::uint64_t size)
      : BinaryStream(true), data(static_cast<const std::uint8_t*>(data)), size(size) {}
  explicit MemoryReader(const std::string& bytes) : MemoryReader(bytes.data(), bytes.size()) {}
  explicit MemoryReader(const std::vector<std::uint8_t>& bytes)
      : MemoryReader(bytes.data(), bytes.size()) {}
  // The reader keeps no copy, so a temporary would be gone before the first read.
  explicit MemoryReader(std::string&&) = delete;
  explicit MemoryReader(std::vector<std::uint8_t>&&) = delete;

  std::uint64_t Serialize(void* out, std::uint32_t length) override;
  bool Seek(std::uint64_t newPosition) override;
  std::uint64_t Tell() const override { return position; }
  std::uint64_t GetSize() const override { return size; }
  std::uint64_t Buffered(const std::uint8_t** out) override {
    if (position >= size) return 0;
    *out = data + position;
    return size - position;
  }

 private:
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t position = 0;
};

class MemoryWriter : public BinaryStream {
 public:
  MemoryWriter() : BinaryStream(false) {}

  std::uint64_t Serialize(void* in, std::uint32_t length) override;
  bool Seek(std::uint64_t newPosition) override;
  std::uint64_t Tell() const override { return position; }
  std::uint64_t GetSize() const override { return bytes.size(); }

  const std::vector<std::uint8_t>& Bytes() const { return bytes; }
  std::string Text() const { return std::string(bytes.begin(), bytes.end()); }

 private:
  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
};
