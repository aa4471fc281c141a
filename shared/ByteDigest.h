// ByteDigest: a 64-bit digest of a block of bytes (four independent lanes of 8-byte words, then a
// strong final mix); SampledDigest: one of a block's first and last bytes and its length, cheap
// enough to take of every replay a worker reads. Two blocks whose digests (of one kind) differ
// hold different bytes; equal digests prove nothing: whoever finds two equal must compare the
// bytes themselves. Never 0, so that 0 can stand for a digest not taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint64_t ByteDigest(const void* data, std::size_t length) {
  constexpr std::uint64_t kPrime = 0x9e3779b97f4a7c15ULL;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t lanes[4] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL,
                            0x082efa98ec4e6c89ULL};
  const auto mixIn = [](std::uint64_t lane, std::uint64_t word) {
    lane = (lane ^ word) * kPrime;
    return (lane << 29) | (lane >> 35);
  };
  std::size_t at = 0;
  for (; at + 32 <= length; at += 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes + at, sizeof words);
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = mixIn(lanes[lane], words[lane]);
  }
  // The last bytes, zero-padded to a word each (the length below tells the padding apart).
  for (int lane = 0; at < length; at += 8, ++lane) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, length - at < 8 ? length - at : 8);
    lanes[lane] = mixIn(lanes[lane], word);
  }
  std::uint64_t z = static_cast<std::uint64_t>(length);
  for (const std::uint64_t lane : lanes) {
    z = (z ^ lane) * 0xbf58476d1ce4e5b9ULL;
    z ^= z >> 31;
  }
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z == 0 ? 1 : z;
}

// ByteDigest of the first and of the last kSampledDigestBytes of the block (the whole block when
// it is no longer than twice that), with its length.
inline constexpr std::size_t kSampledDigestBytes = 4096;
inline std::uint64_t SampledDigest(const void* data, std::size_t length) {
  if (length <= 2 * kSampledDigestBytes) return ByteDigest(data, length);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::uint64_t head = ByteDigest(bytes, kSampledDigestBytes);
  const std::uint64_t tail = ByteDigest(bytes + length - kSampledDigestBytes, kSampledDigestBytes);
  std::uint64_t z = (head ^ (tail * 0x9e3779b97f4a7c15ULL)) + static_cast<std::uint64_t>(length);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z == 0 ? 1 : z;
}
