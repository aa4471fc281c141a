#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "database/ChartHash.h"
#include "shared/DiskFile.h"
#include "tests/support/TempFolder.h"

namespace {

// The reference digest: the system's sha1sum. Windows has none, so there it is the in-memory hash
// of the file's bytes, which the standard vectors check.
std::string Sha1sum(const std::string& path) {
#ifdef _WIN32
  const std::string bytes = ReadFileBytes(path);
  return HashBytes(bytes.data(), bytes.size());
#else
  std::string command = "sha1sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char digest[41] = {0};
  const size_t read = fread(digest, 1, 40, pipe);
  pclose(pipe);
  return std::string(digest, read);
#endif
}

std::string HashFile(const std::string& path) {
  DiskFile file;
  if (!file.OpenRead(path)) return "cannot open";
  return HashChartFile(file);
}

TEST(ChartHashTest, StandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    EXPECT_EQ(HashBytes(c.input.data(), c.input.size()), c.digest);
    sha1::SHA1 bytewise;
    for (char byte : c.input) bytewise.ProcessByte(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(FormatDigest(bytewise.Finish()), c.digest);
  }
}

TEST(ChartHashTest, FilesAroundBlockBoundariesMatchSha1sum) {
  TempFolder folder;
  std::mt19937 random(12345);
  const size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 129, 3 * 1024 * 1024 + 17};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    const std::string path = folder.File("chart_" + std::to_string(size) + ".ksh");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    const std::string digest = HashFile(path);
    EXPECT_EQ(digest, Sha1sum(path));
    EXPECT_EQ(digest.size(), 40u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(ChartHashTest, SplitFeedingMatchesOneCall) {
  std::string bytes(300, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string whole = HashBytes(bytes.data(), bytes.size());
  for (size_t split : {1, 63, 64, 65, 200}) {
    SCOPED_TRACE(split);
    sha1::SHA1 hasher;
    hasher.ProcessBytes(bytes.data(), split);
    hasher.ProcessByte(static_cast<std::uint8_t>(bytes[split]));
    hasher.ProcessBytes(bytes.data() + split + 1, bytes.size() - split - 1);
    EXPECT_EQ(FormatDigest(hasher.Finish()), whole);
  }
}

// The SHA instructions, where the processor has them, give the state of the portable code for any
// run of blocks and any state to start from.
TEST(ChartHashTest, InstructionCompressionMatchesThePortableOne) {
  const sha1::CompressFunction instructions = sha1::InstructionCompress();
  if (!instructions) GTEST_SKIP() << "the processor has no SHA instructions";
  std::mt19937 random(777);
  std::vector<std::uint8_t> blocks(64 * 40);
  for (std::uint8_t& byte : blocks) byte = static_cast<std::uint8_t>(random());
  for (std::size_t count : {1, 2, 3, 40}) {
    SCOPED_TRACE(count);
    std::uint32_t start[5];
    for (std::uint32_t& word : start) word = static_cast<std::uint32_t>(random());
    std::uint32_t portable[5], fast[5];
    std::copy(start, start + 5, portable);
    std::copy(start, start + 5, fast);
    sha1::PortableCompress()(portable, blocks.data(), count);
    instructions(fast, blocks.data(), count);
    EXPECT_TRUE(std::equal(portable, portable + 5, fast));
  }
}

#ifndef _WIN32  // against our own hash, as Windows has to, this would prove nothing
// The length field is a 64-bit bit count: past 512 MiB its upper half is no longer zero.
TEST(ChartHashTest, FileLargerThan512MiBMatchesSha1sum) {
  TempFolder folder;
  const std::string path = folder.File("large.bin");
  ASSERT_TRUE(WriteFileBytes(path, "x"));
  std::error_code error;
  std::filesystem::resize_file(path, (std::uint64_t(1) << 29) + 3, error);  // sparse
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(HashFile(path), Sha1sum(path));
}
#endif  // sha1sum

}  // namespace
