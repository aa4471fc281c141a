#include <gtest/gtest.h>

#include "recovery/ReplayRecords.h"
#include "shared/MemoryStream.h"

namespace {

std::string ReplayBytes(std::uint32_t count, const std::vector<std::int8_t>& ratings) {
  std::string bytes(reinterpret_cast<const char*>(&count), 4);
  for (std::int8_t rating : ratings) {
    std::string record(20, '\0');
    record[0] = static_cast<char>(rating);
    bytes += record;
  }
  return bytes;
}

TEST(ReplayRecords, CountsNearCritAndHitScore) {
  const std::string bytes = ReplayBytes(7, {2, 2, 1, 0, 3, 7, -1});
  MemoryReader reader(bytes);
  HitCounts counts;
  ASSERT_TRUE(CountHitRecords(reader, counts));
  EXPECT_EQ(counts.crit, 2u);
  EXPECT_EQ(counts.near, 1u);
  // 2 + 2 + 1 + 0, ratings 3 and above ignored, the negative rating lowers the sum.
  EXPECT_EQ(counts.hitScore, 4u);
}

TEST(ReplayRecords, EmptyListTrailingBytesAndManyReads) {
  HitCounts counts;
  const std::string none = ReplayBytes(0, {});
  MemoryReader empty(none);
  ASSERT_TRUE(CountHitRecords(empty, counts));
  EXPECT_EQ(counts.crit + counts.near + counts.hitScore, 0u);
  const std::string withTail = ReplayBytes(1, {2}) + "trailing";
  MemoryReader tail(withTail);
  ASSERT_TRUE(CountHitRecords(tail, counts));
  EXPECT_EQ(counts.crit, 1u);
  // More records than one read of the buffer takes: every read is counted.
  const std::vector<std::int8_t> many(200'003, 1);
  const std::string large = ReplayBytes(static_cast<std::uint32_t>(many.size()), many);
  MemoryReader reader(large);
  ASSERT_TRUE(CountHitRecords(reader, counts));
  EXPECT_EQ(counts.near, many.size());
  EXPECT_EQ(counts.hitScore, many.size());
}

TEST(ReplayRecords, DamagedFilesAreRefused) {
  const std::string bytes = ReplayBytes(3, {2, 2, 2});
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    MemoryReader reader(bytes.data(), length);
    HitCounts counts;
    EXPECT_FALSE(CountHitRecords(reader, counts)) << length;
    EXPECT_EQ(counts.crit, 0u) << length;
  }
  const std::string hugeCount = ReplayBytes(0xFFFFFFFFu, {2, 2});
  MemoryReader huge(hugeCount);
  HitCounts counts;
  EXPECT_FALSE(CountHitRecords(huge, counts));
}

}  // namespace
