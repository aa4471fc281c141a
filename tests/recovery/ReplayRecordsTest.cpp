#include "recovery/ReplayRecords.h"

#include <gtest/gtest.h>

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
  std::vector<HitRecord> records;
  ASSERT_TRUE(ReadHitRecords(reader, records));
  ASSERT_EQ(records.size(), 7u);
  const HitCounts counts = CountHits(records);
  EXPECT_EQ(counts.crit, 2u);
  EXPECT_EQ(counts.near, 1u);
  // 2 + 2 + 1 + 0, ratings 3 and above ignored, the negative rating lowers the sum.
  EXPECT_EQ(counts.hitScore, 4u);
}

TEST(ReplayRecords, EmptyListAndTrailingBytes) {
  const std::string none = ReplayBytes(0, {});
  MemoryReader empty(none);
  std::vector<HitRecord> records;
  ASSERT_TRUE(ReadHitRecords(empty, records));
  EXPECT_TRUE(records.empty());
  const std::string withTail = ReplayBytes(1, {2}) + "trailing";
  MemoryReader tail(withTail);
  ASSERT_TRUE(ReadHitRecords(tail, records));
  EXPECT_EQ(CountHits(records).crit, 1u);
}

TEST(ReplayRecords, DamagedFilesAreRefused) {
  std::vector<HitRecord> records;
  const std::string bytes = ReplayBytes(3, {2, 2, 2});
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    MemoryReader reader(bytes.data(), length);
    EXPECT_FALSE(ReadHitRecords(reader, records)) << length;
    EXPECT_TRUE(records.empty());
  }
  const std::string hugeCount = ReplayBytes(0xFFFFFFFFu, {2, 2});
  MemoryReader huge(hugeCount);
  EXPECT_FALSE(ReadHitRecords(huge, records));
}

}  // namespace
