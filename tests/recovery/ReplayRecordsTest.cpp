#include <gtest/gtest.h>

#include "recovery/ReplayRecords.h"
#include "shared/ByteDigest.h"
#include "shared/DiskFile.h"
#include "shared/MemoryStream.h"
#include "tests/support/TempFolder.h"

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

// Counts the bytes both ways, from a stream in memory and from a file on disk, which must agree
// on the outcome and on the counts; counts is what the stream gave.
bool CountBothWays(const std::string& bytes, HitCounts& counts) {
  const HitCounts before = counts;
  MemoryReader reader(bytes);
  const bool fromStream = CountHitRecords(reader, counts);

  TempFolder folder;
  const std::string path = folder.File("replay.urf");
  EXPECT_TRUE(WriteFileBytes(path, bytes));
  DiskFile file;
  EXPECT_TRUE(file.OpenRead(path));
  HitCounts fromFileCounts = before;
  std::uint64_t digest = 7;
  const bool fromFile = CountHitRecords(file, file.GetSize(), fromFileCounts, &digest);
  EXPECT_EQ(fromFile, fromStream) << bytes.size() << " bytes";
  // The digest of the whole file when one read held it (a real replay), else none.
  EXPECT_EQ(digest, bytes.size() <= 64 * 1024 ? SampledDigest(bytes.data(), bytes.size()) : 0u)
      << bytes.size() << " bytes";
  EXPECT_EQ(fromFileCounts.near, counts.near);
  EXPECT_EQ(fromFileCounts.crit, counts.crit);
  EXPECT_EQ(fromFileCounts.hitScore, counts.hitScore);
  return fromStream;
}

TEST(ReplayRecords, CountsNearCritAndHitScore) {
  const std::string bytes = ReplayBytes(7, {2, 2, 1, 0, 3, 7, -1});
  HitCounts counts;
  ASSERT_TRUE(CountBothWays(bytes, counts));
  EXPECT_EQ(counts.crit, 2u);
  EXPECT_EQ(counts.near, 1u);
  // 2 + 2 + 1 + 0, ratings 3 and above ignored, the negative rating lowers the sum.
  EXPECT_EQ(counts.hitScore, 4u);
}

TEST(ReplayRecords, EmptyListTrailingBytesAndManyReads) {
  HitCounts counts;
  ASSERT_TRUE(CountBothWays(ReplayBytes(0, {}), counts));
  EXPECT_EQ(counts.crit + counts.near + counts.hitScore, 0u);
  ASSERT_TRUE(CountBothWays(ReplayBytes(1, {2}) + "trailing", counts));
  EXPECT_EQ(counts.crit, 1u);
  // Far more records than one read takes, so that records straddle the reads, with every rating
  // byte: the counts are those taken record by record (the sum wraps modulo 2^32).
  std::vector<std::int8_t> many(200'003);
  HitCounts expected;
  for (std::size_t i = 0; i < many.size(); ++i) {
    many[i] = static_cast<std::int8_t>(i % 5 == 0 ? i * 7 : 2 - (i % 3));
    if (many[i] < 3) expected.hitScore += static_cast<std::uint32_t>(std::int32_t{many[i]});
    expected.near += many[i] == 1;
    expected.crit += many[i] == 2;
  }
  ASSERT_TRUE(CountBothWays(ReplayBytes(static_cast<std::uint32_t>(many.size()), many), counts));
  EXPECT_EQ(counts.near, expected.near);
  EXPECT_EQ(counts.crit, expected.crit);
  EXPECT_EQ(counts.hitScore, expected.hitScore);
}

TEST(ReplayRecords, DamagedFilesAreRefused) {
  const std::string bytes = ReplayBytes(3, {2, 2, 2});
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    HitCounts counts;
    EXPECT_FALSE(CountBothWays(bytes.substr(0, length), counts)) << length;
    EXPECT_EQ(counts.crit, 0u) << length;
  }
  // Cut inside a later read, after a whole first read of records.
  const std::string large = ReplayBytes(5'000, std::vector<std::int8_t>(5'000, 2));
  HitCounts counts;
  EXPECT_FALSE(CountBothWays(large.substr(0, large.size() - 1), counts));
  EXPECT_FALSE(CountBothWays(ReplayBytes(0xFFFFFFFFu, {2, 2}), counts));
  EXPECT_EQ(counts.crit, 0u);
}

TEST(ReplayRecords, FileThatShrankSinceItsSizeWasTakenIsDamaged) {
  // The size taken before holds all 5,000 records; the file now ends inside the last.
  const std::string bytes = ReplayBytes(5'000, std::vector<std::int8_t>(5'000, 2));
  TempFolder folder;
  const std::string path = folder.File("replay.urf");
  ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, bytes.size() - 7)));
  DiskFile file;
  ASSERT_TRUE(file.OpenRead(path));
  HitCounts counts;
  EXPECT_FALSE(CountHitRecords(file, bytes.size(), counts));
  EXPECT_EQ(counts.crit, 0u);
}

}  // namespace
