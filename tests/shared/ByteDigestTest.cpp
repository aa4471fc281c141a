#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shared/ByteDigest.h"

namespace {

// Digests rule recordings out: any byte that differs, anywhere (in a lane, in the tail, in the
// zero-padded last word), and a length that differs, must change the digest.
TEST(ByteDigest, EveryDifferentByteOrLengthChangesTheDigest) {
  std::set<std::uint64_t> seen;
  for (std::size_t length = 0; length <= 80; ++length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
    const std::uint64_t digest = ByteDigest(bytes.data(), bytes.size());
    EXPECT_NE(digest, 0u);
    EXPECT_EQ(digest, ByteDigest(std::string(bytes).data(), length));
    // The padding of the last word is no byte of the block: one more zero byte differs.
    EXPECT_TRUE(seen.insert(digest).second) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char flip : {0x01, 0x80}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        EXPECT_NE(ByteDigest(changed.data(), length), digest) << length << " at " << at;
      }
    }
  }
  const std::string zeros(33, '\0');
  EXPECT_NE(ByteDigest(zeros.data(), 32), ByteDigest(zeros.data(), 33));
}

// The sampled digest: of the whole block up to twice the sample, else of its first and last bytes
// and its length; a byte changed in either sample, or another length, changes it.
TEST(ByteDigest, SampledDigestSeesBothEndsAndTheLength) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{100}, 2 * kSampledDigestBytes,
                                   2 * kSampledDigestBytes + 1, std::size_t{56124}}) {
    SCOPED_TRACE(length);
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 8));
    const std::uint64_t digest = SampledDigest(bytes.data(), length);
    if (length <= 2 * kSampledDigestBytes) {
      EXPECT_EQ(digest, ByteDigest(bytes.data(), length));
    }
    if (length > 0) {
      EXPECT_NE(SampledDigest(bytes.data(), length - 1), digest);
    }
    for (const std::size_t at :
         {std::size_t{0}, kSampledDigestBytes - 1, length - kSampledDigestBytes, length - 1}) {
      if (at >= length) continue;
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ 0x10);
      EXPECT_NE(SampledDigest(changed.data(), length), digest) << "at " << at;
    }
  }
}

}  // namespace
