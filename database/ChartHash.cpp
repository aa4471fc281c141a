#include "database/ChartHash.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/DiskFile.h"
#include "shared/FormatString.h"

namespace sha1 {
namespace {

inline std::uint32_t RotateLeft(std::uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

}  // namespace

SHA1::SHA1() : h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, block{} {}

void SHA1::CompressBlock(const std::uint8_t* data) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t(data[4 * i]) << 24) | (std::uint32_t(data[4 * i + 1]) << 16) |
           (std::uint32_t(data[4 * i + 2]) << 8) | std::uint32_t(data[4 * i + 3]);
  }
  for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  auto round = [&](std::uint32_t f, std::uint32_t k, std::uint32_t word) {
    const std::uint32_t next = RotateLeft(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = next;
  };
  for (int i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5A827999u, w[i]);
  for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1u, w[i]);
  for (int i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, w[i]);
  for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6u, w[i]);

  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void SHA1::ProcessByte(std::uint8_t byte) {
  block[blockFill++] = byte;
  ++totalBytes;
  if (blockFill == 64) {
    CompressBlock(block);
    blockFill = 0;
  }
}

void SHA1::ProcessBytes(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  totalBytes += length;
  if (blockFill > 0) {
    const std::size_t take = std::min<std::size_t>(length, 64 - blockFill);
    std::memcpy(block + blockFill, bytes, take);
    blockFill += take;
    bytes += take;
    length -= take;
    if (blockFill < 64) return;
    CompressBlock(block);
    blockFill = 0;
  }
  for (; length >= 64; bytes += 64, length -= 64) CompressBlock(bytes);
  std::memcpy(block, bytes, length);
  blockFill = length;
}

std::array<std::uint32_t, 5> SHA1::Finish() {
  const std::uint64_t bitCount = totalBytes * 8;
  ProcessByte(0x80);
  while (blockFill != 56) ProcessByte(0x00);
  for (int shift = 56; shift >= 0; shift -= 8)
    ProcessByte(static_cast<std::uint8_t>(bitCount >> shift));
  return {h[0], h[1], h[2], h[3], h[4]};
}

}  // namespace sha1

std::string FormatDigest(const std::array<std::uint32_t, 5>& digest) {
  return FormatString("%08x%08x%08x%08x%08x", digest[0], digest[1], digest[2], digest[3],
                      digest[4]);
}

std::string HashBytes(const void* data, std::size_t length) {
  sha1::SHA1 hasher;
  hasher.ProcessBytes(data, length);
  return FormatDigest(hasher.Finish());
}

std::string HashChartFile(DiskFile& file) {
  // A large buffer lets whole blocks be compressed straight from it, with few system calls.
  std::vector<std::uint8_t> buffer(256 * 1024);
  sha1::SHA1 hasher;
  for (;;) {
    const std::uint64_t read = file.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (read == 0 || read > buffer.size()) break;
    hasher.ProcessBytes(buffer.data(), static_cast<std::size_t>(read));
  }
  return FormatDigest(hasher.Finish());
}
