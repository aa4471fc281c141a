#include "database/ChartHash.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/DiskFile.h"
#include "shared/FormatString.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SCORE_RECOVERY_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sha1 {
namespace {

inline std::uint32_t RotateLeft(std::uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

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

// Twenty rounds written out, so that every index of the schedule ring is a constant and the ring
// stays in registers (a loop over the groups of five would index it in memory).
#define SHA1_TWENTY(i, f, k)              \
  do {                                    \
    SHA1_FIVE((i) + 0, f, k, SHA1_NEXT);  \
    SHA1_FIVE((i) + 5, f, k, SHA1_NEXT);  \
    SHA1_FIVE((i) + 10, f, k, SHA1_NEXT); \
    SHA1_FIVE((i) + 15, f, k, SHA1_NEXT); \
  } while (0)

void CompressPortable(std::uint32_t* h, const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += 64) {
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
    SHA1_TWENTY(20, SHA1_F2, 0x6ED9EBA1u);
    SHA1_TWENTY(40, SHA1_F3, 0x8F1BBCDCu);
    SHA1_TWENTY(60, SHA1_F2, 0xCA62C1D6u);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

#undef SHA1_TWENTY
#undef SHA1_FIVE
#undef SHA1_ROUND
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_NEXT
#undef SHA1_LOAD

#ifdef SCORE_RECOVERY_SHA_INSTRUCTIONS

// Four rounds per sha1rnds4, twenty groups of four. The message words of group i are m[i % 4],
// which the three steps of the schedule (msg1 with the next words, xor with the ones after,
// msg2 with the ones after those) build over the groups before it. The working variable e of a
// group is the a of four rounds earlier, rotated and added to the words by sha1nexte; e[0] and
// e[1] take turns holding it.
#define SHA1_GROUP(i)                                                                             \
  do {                                                                                            \
    if ((i) == 0) {                                                                               \
      e[0] = _mm_add_epi32(e[0], m[0]);                                                           \
    } else {                                                                                      \
      e[(i)&1] = _mm_sha1nexte_epu32(e[(i)&1], m[(i)&3]);                                         \
    }                                                                                             \
    e[((i) + 1) & 1] = abcd;                                                                      \
    if ((i) >= 3 && (i) <= 18) m[((i) + 1) & 3] = _mm_sha1msg2_epu32(m[((i) + 1) & 3], m[(i)&3]); \
    abcd = _mm_sha1rnds4_epu32(abcd, e[(i)&1], (i) / 5);                                          \
    if ((i) >= 1 && (i) <= 16) m[((i) + 3) & 3] = _mm_sha1msg1_epu32(m[((i) + 3) & 3], m[(i)&3]); \
    if ((i) >= 2 && (i) <= 17) m[((i) + 2) & 3] = _mm_xor_si128(m[((i) + 2) & 3], m[(i)&3]);      \
  } while (0)

__attribute__((target("sha,sse4.1,ssse3"))) void CompressInstructions(std::uint32_t* h,
                                                                      const std::uint8_t* data,
                                                                      std::size_t count) {
  // The words of a block are big-endian and the instructions want the first word in the highest
  // lane: reversing all sixteen bytes does both.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i eSaved = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; count > 0; --count, data += 64) {
    const __m128i abcdSaved = abcd;
    __m128i e[2] = {eSaved, _mm_setzero_si128()};
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              reverse);
    }
    SHA1_GROUP(0);
    SHA1_GROUP(1);
    SHA1_GROUP(2);
    SHA1_GROUP(3);
    SHA1_GROUP(4);
    SHA1_GROUP(5);
    SHA1_GROUP(6);
    SHA1_GROUP(7);
    SHA1_GROUP(8);
    SHA1_GROUP(9);
    SHA1_GROUP(10);
    SHA1_GROUP(11);
    SHA1_GROUP(12);
    SHA1_GROUP(13);
    SHA1_GROUP(14);
    SHA1_GROUP(15);
    SHA1_GROUP(16);
    SHA1_GROUP(17);
    SHA1_GROUP(18);
    SHA1_GROUP(19);
    // e of the block's end is the a of four rounds before it (e[0] after group 19).
    eSaved = _mm_sha1nexte_epu32(e[0], eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(eSaved, 3));
}

#undef SHA1_GROUP

bool ProcessorHasShaInstructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0, sse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

#endif  // SCORE_RECOVERY_SHA_INSTRUCTIONS

CompressFunction ChosenCompress() {
  static const CompressFunction chosen =
      InstructionCompress() ? InstructionCompress() : PortableCompress();
  return chosen;
}

}  // namespace

CompressFunction PortableCompress() { return CompressPortable; }

CompressFunction InstructionCompress() {
#ifdef SCORE_RECOVERY_SHA_INSTRUCTIONS
  static const bool available = ProcessorHasShaInstructions();
  return available ? CompressInstructions : nullptr;
#else
  return nullptr;
#endif
}

SHA1::SHA1()
    : compress(ChosenCompress()),
      h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u},
      block{} {}

void SHA1::ProcessByte(std::uint8_t byte) {
  block[blockFill++] = byte;
  ++totalBytes;
  if (blockFill == 64) {
    compress(h, block, 1);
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
    compress(h, block, 1);
    blockFill = 0;
  }
  const std::size_t whole = length / 64;
  if (whole > 0) compress(h, bytes, whole);
  bytes += whole * 64;
  length -= whole * 64;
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
