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

// Twenty rounds per step function, unrolled in groups of five so that the five working
// variables rotate through the macro arguments instead of being moved each round; the message
// schedule is kept as a 16-word ring.
#define SHA1_LOAD(i)                                                                        \
  (w[i] = (std::uint32_t(data[4 * (i)]) << 24) | (std::uint32_t(data[4 * (i) + 1]) << 16) | \
          (std::uint32_t(data[4 * (i) + 2]) << 8) | std::uint32_t(data[4 * (i) + 3]))
#define SHA1_NEXT(i) \
  (w[(i)&15] =       \
       RotateLeft(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_ROUND(a, b, c, d, e, f, k, word)          \
  do {                                                 \
    e += RotateLeft(a, 5) + f(b, c, d) + (k) + (word); \
    b = RotateLeft(b, 30);                             \
  } while (0)
#define SHA1_FIVE(i, f, k, word)                    \
  do {                                              \
    SHA1_ROUND(a, b, c, d, e, f, k, word((i) + 0)); \
    SHA1_ROUND(e, a, b, c, d, f, k, word((i) + 1)); \
    SHA1_ROUND(d, e, a, b, c, f, k, word((i) + 2)); \
    SHA1_ROUND(c, d, e, a, b, f, k, word((i) + 3)); \
    SHA1_ROUND(b, c, d, e, a, f, k, word((i) + 4)); \
  } while (0)

void SHA1::CompressBlock(const std::uint8_t* data) {
  std::uint32_t w[16];
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  SHA1_FIVE(0, SHA1_F1, 0x5A827999u, SHA1_LOAD);
  SHA1_FIVE(5, SHA1_F1, 0x5A827999u, SHA1_LOAD);
  SHA1_FIVE(10, SHA1_F1, 0x5A827999u, SHA1_LOAD);
  SHA1_ROUND(a, b, c, d, e, SHA1_F1, 0x5A827999u, SHA1_LOAD(15));
  SHA1_ROUND(e, a, b, c, d, SHA1_F1, 0x5A827999u, SHA1_NEXT(16));
  SHA1_ROUND(d, e, a, b, c, SHA1_F1, 0x5A827999u, SHA1_NEXT(17));
  SHA1_ROUND(c, d, e, a, b, SHA1_F1, 0x5A827999u, SHA1_NEXT(18));
  SHA1_ROUND(b, c, d, e, a, SHA1_F1, 0x5A827999u, SHA1_NEXT(19));
  for (int i = 20; i < 40; i += 5) SHA1_FIVE(i, SHA1_F2, 0x6ED9EBA1u, SHA1_NEXT);
  for (int i = 40; i < 60; i += 5) SHA1_FIVE(i, SHA1_F3, 0x8F1BBCDCu, SHA1_NEXT);
  for (int i = 60; i < 80; i += 5) SHA1_FIVE(i, SHA1_F2, 0xCA62C1D6u, SHA1_NEXT);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#undef SHA1_FIVE
#undef SHA1_ROUND
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_NEXT
#undef SHA1_LOAD

void SHA1::ProcessByte(std::uint8_t byte) {
  block[blockFill++] = byte;
  ++totalBytes;
  if (blockFill == 64) {
    CompressBlock(block);
    blockFill = 0;
  }
}

void SHA1::ProcessBytes(const void* data, std::size_t length) {
  // An empty input may come as a null pointer (an empty vector's data), which memcpy must not get.
  if (length == 0) return;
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
